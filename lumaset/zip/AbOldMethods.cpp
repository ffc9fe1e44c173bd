#include "AbOldMethods.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "AbExcept.h"
#include "AbUtils.h"

namespace {

// Data that no encoder writes: the entry is damaged, as its CRC would show.
[[noreturn]] void Corrupt() { throw EAbZipBadCRC(); }

// Bits of the compressed data, least significant bit of each byte first.
// need(n) makes n bits (n <= 32) available, bits(n) looks at them, drop(n) uses them.
// Past the last compressed byte the reader hands out zero bits; AtEnd() tells once
// such a bit has been used, so every loop that tests it ends.
class TBitReader {
public:
  explicit TBitReader(TAbDecompSource& src) : src_(src) {}

  void need(unsigned n) {
    if (count_ < n) Fill(n);
  }
  uint32_t bits(unsigned n) const { return static_cast<uint32_t>(buf_ & ((uint64_t{1} << n) - 1)); }
  void drop(unsigned n) {
    buf_ >>= n;
    count_ -= n;
  }
  uint32_t Read(unsigned n) {
    need(n);
    uint32_t v = bits(n);
    drop(n);
    return v;
  }
  // A bit beyond the data has been used: the phantom bits sit above all real ones.
  bool AtEnd() const { return count_ < phantom_; }

private:
  void Fill(unsigned n) {
    while (count_ < n) {
      if (end_ - p_ >= 8) {
        // Eight bytes are in the block: take as many whole bytes as fit in buf_.
        uint64_t v;
        std::memcpy(&v, p_, 8);
        buf_ |= v << count_;
        p_ += (63 - count_) >> 3;
        count_ |= 56;
        buf_ &= (uint64_t{1} << count_) - 1;
      } else if (p_ != end_) {
        buf_ |= uint64_t{*p_++} << count_;
        count_ += 8;
      } else if (!Refill()) {
        count_ += 8;
        if (phantom_ < (uint64_t{1} << 40)) phantom_ += 8;
      }
    }
  }
  bool Refill() {
    if (ended_) return false;
    std::span<const uint8_t> block = src_.NextBlock();
    if (block.empty()) {
      ended_ = true;
      return false;
    }
    p_ = block.data();
    end_ = p_ + block.size();
    return true;
  }

  TAbDecompSource& src_;
  const uint8_t* p_ = nullptr;
  const uint8_t* end_ = nullptr;
  bool ended_ = false;
  uint64_t buf_ = 0;
  unsigned count_ = 0;
  uint64_t phantom_ = 0;
};

// The entry's output with the last 64 KB kept for back-references, which reach at most
// 8 KB back. Bytes before the start read as zeros: the ring starts zero-filled, and a
// position before the start falls on a slot that nothing has written yet.
// Output beyond the entry's size is dropped, so the sink never refuses it.
class TOutWindow {
public:
  TOutWindow(TAbDecompSink& sink, uint64_t size) : sink_(sink), size_(size), ring_(kSize, 0) {}

  bool Full() const { return pos_ >= size_; }
  uint64_t Position() const { return pos_; }

  void Put(uint8_t b) {
    if (pos_ < size_) ring_[pos_++ & kMask] = b;
  }
  // Copies length bytes from distance bytes back; a distance below the length repeats
  // the bytes being produced, which is why the copy goes one byte at a time.
  void Copy(uint64_t distance, uint32_t length) {
    uint64_t n = std::min<uint64_t>(length, size_ - pos_);
    uint8_t* r = ring_.data();
    for (uint64_t end = pos_ + n; pos_ != end; ++pos_) r[pos_ & kMask] = r[(pos_ - distance) & kMask];
  }
  // Called after every literal, match or string: at most half the ring plus one
  // string (8 KB) waits, so no unwritten byte is overwritten.
  void MaybeFlush() {
    if (pos_ - flushed_ >= kSize / 2) Flush();
  }
  void Flush() {
    while (flushed_ != pos_) {
      size_t at = flushed_ & kMask;
      size_t n = static_cast<size_t>(std::min<uint64_t>(pos_ - flushed_, kSize - at));
      sink_.Write(ring_.data() + at, n);
      flushed_ += n;
    }
  }

private:
  static constexpr size_t kSize = 65536;
  static constexpr size_t kMask = kSize - 1;
  TAbDecompSink& sink_;
  uint64_t size_;
  uint64_t pos_ = 0;
  uint64_t flushed_ = 0;
  std::vector<uint8_t> ring_;
};

// ---- Method 1: shrunk (LZW with 9- to 13-bit codes and partial clearing) ----------

constexpr int kShrinkCodes = 8193;     // table slots for codes 0 to 8192
constexpr int kShrinkFirstFree = 257;  // 256 is the control code
constexpr int kShrinkLimit = 8192;     // no code reaches this
constexpr unsigned kShrinkMaxBits = 13;
constexpr int16_t kFree = -1;

struct TShrinkTables {
  int16_t prefix[kShrinkCodes];  // prefix code; -1 for a free code; bit 15 marks during a clear
  uint8_t suffix[kShrinkCodes];  // the code's last byte
  uint8_t stack[kShrinkCodes];   // one string, gathered last byte first
};

// Frees every code from 257 up to the next free code that no other code extends, and
// returns the lowest free code.
int PartialClear(TShrinkTables& t, int nextFree) {
  for (int c = kShrinkFirstFree; c < nextFree; ++c) t.prefix[c] = static_cast<int16_t>(t.prefix[c] | 0x8000);
  for (int c = kShrinkFirstFree; c < nextFree; ++c) {
    if (t.prefix[c] == kFree) continue;  // was free before the marking
    int p = t.prefix[c] & 0x7FFF;
    if (p >= kShrinkFirstFree && t.prefix[p] != kFree) t.prefix[p] = static_cast<int16_t>(t.prefix[p] & 0x7FFF);
  }
  for (int c = kShrinkFirstFree; c < nextFree; ++c)
    if (t.prefix[c] < 0) t.prefix[c] = kFree;
  int lowest = kShrinkFirstFree;
  while (lowest < kShrinkLimit && t.prefix[lowest] != kFree) ++lowest;
  return lowest;
}

// ---- Methods 2 to 5: reduced (follower sets, then DLE-coded back-references) ------

constexpr uint8_t kDle = 144;
constexpr unsigned kMaxFollowers = 32;

// B(N): the bits of an index into a follower set of N bytes.
unsigned FollowerIndexBits(unsigned n) {
  unsigned v = n - 1, bits = 0;
  while (v) {
    ++bits;
    v >>= 1;
  }
  return bits ? bits : 1;
}

// ---- Method 6: imploded (Shannon-Fano trees, 4 or 8 KB dictionary) ----------------

struct TAbSfEntry {
  uint16_t Code;      // bit-reversed: the first bit read is bit 0
  uint8_t Value;      // the symbol
  uint8_t BitLength;  // 1 to 16; 0 for a symbol the tree gave no length
};

constexpr unsigned kTableBits = 12;

class TAbSfTree {
public:
  // Reads the lengths, sorts, gives every entry its code and builds the lookup table.
  void Load(TBitReader& in, int count) {
    count_ = count;
    ReadTreeLengths(in);
    SortTree();
    GenerateTreeCodes();
    BuildTable();
  }

  uint8_t Decode(TBitReader& in, TAbTreeDecoding how) const {
    if (how == TAbTreeDecoding::LookupTable) {
      in.need(tableBits_);
      uint16_t e = table_[in.bits(tableBits_)];
      if (e != 0) {
        in.drop(e >> 8);
        return static_cast<uint8_t>(e);
      }
    }
    return Walk(in);
  }

private:
  // A byte per run: low nibble the bit length less 1, high nibble the run length less 1.
  void ReadTreeLengths(TBitReader& in) {
    int n = static_cast<int>(in.Read(8)) + 1;
    int symbol = 0;
    for (int i = 0; i < n; ++i) {
      uint32_t b = in.Read(8);
      int length = static_cast<int>(b & 0x0F) + 1;
      int repeat = static_cast<int>(b >> 4) + 1;
      if (symbol + repeat > count_) Corrupt();
      for (; repeat > 0; --repeat, ++symbol) entries_[symbol] = {0, static_cast<uint8_t>(symbol), static_cast<uint8_t>(length)};
    }
    for (; symbol < count_; ++symbol) entries_[symbol] = {0, static_cast<uint8_t>(symbol), 0};
  }
  // By bit length, and equal lengths by symbol (the stable order by length).
  void SortTree() {
    std::sort(entries_.begin(), entries_.begin() + count_, [](const TAbSfEntry& a, const TAbSfEntry& b) {
      return a.BitLength != b.BitLength ? a.BitLength < b.BitLength : a.Value < b.Value;
    });
  }
  // From the longest code to the shortest, each code the last plus 2^(16 - length).
  void GenerateTreeCodes() {
    uint16_t code = 0;
    uint32_t increment = 0;
    unsigned lastLength = 0;
    for (int i = count_ - 1; i >= 0; --i) {
      code = static_cast<uint16_t>(code + increment);
      if (entries_[i].BitLength != lastLength) {
        lastLength = entries_[i].BitLength;
        increment = uint32_t{1} << (16 - lastLength);
      }
      int32_t reversed = code;
      ReverseBits16(reversed);
      entries_[i].Code = static_cast<uint16_t>(reversed);
    }
    maxLength_ = entries_[count_ - 1].BitLength;
  }

  // The plain path: one bit at a time; at each length the entries of that length in
  // sorted order. A pattern that matches no entry gives symbol 0.
  uint8_t Walk(TBitReader& in) const {
    uint32_t code = 0;
    unsigned bits = 0;
    int i = 0;
    for (;;) {
      code |= in.Read(1) << bits;
      ++bits;
      while (i < count_ && entries_[i].BitLength < bits) ++i;
      for (; i < count_ && entries_[i].BitLength == bits; ++i)
        if (entries_[i].Code == code) return entries_[i].Value;
      if (i >= count_) return 0;
    }
  }

  // Slot = the next tableBits_ bits; value = symbol | length << 8, 0 = walk the tree.
  // Filled shortest code first and never overwritten, so that each slot answers as the
  // walk does: the first entry in sorted order that matches, or symbol 0 after all of
  // the longest length when none does and every code fits the table.
  void BuildTable() {
    tableBits_ = std::min<unsigned>(std::max<unsigned>(maxLength_, 1), kTableBits);
    const uint32_t slots = uint32_t{1} << tableBits_;
    std::fill(table_.begin(), table_.begin() + slots, uint16_t{0});
    for (int i = 0; i < count_; ++i) {
      const TAbSfEntry& e = entries_[i];
      if (e.BitLength == 0 || e.BitLength > tableBits_) continue;
      if ((e.Code >> e.BitLength) != 0) continue;  // a code no bit pattern reaches
      const uint16_t v = static_cast<uint16_t>(e.Value | e.BitLength << 8);
      for (uint32_t s = e.Code; s < slots; s += uint32_t{1} << e.BitLength)
        if (table_[s] == 0) table_[s] = v;
    }
    if (maxLength_ <= tableBits_) {
      const uint16_t none = static_cast<uint16_t>(maxLength_ << 8);
      for (uint32_t s = 0; s < slots; ++s)
        if (table_[s] == 0) table_[s] = none;
    }
  }

  int count_ = 0;
  unsigned maxLength_ = 0;
  unsigned tableBits_ = 1;
  std::array<TAbSfEntry, 256> entries_{};
  std::array<uint16_t, 1u << kTableBits> table_{};
};

}  // namespace

void Unshrink(TAbDecompSource& src, TAbDecompSink& sink, uint64_t uncompressedSize) {
  TBitReader in(src);
  TOutWindow out(sink, uncompressedSize);
  auto t = std::make_unique<TShrinkTables>();
  std::fill(std::begin(t->prefix), std::end(t->prefix), kFree);
  for (int c = 0; c < 256; ++c) {
    t->prefix[c] = 0;
    t->suffix[c] = static_cast<uint8_t>(c);
  }
  std::fill(std::begin(t->suffix) + 256, std::end(t->suffix), uint8_t{0});
  unsigned codeSize = 9;
  int nextFree = kShrinkFirstFree;

  int oldCode = static_cast<int>(in.Read(codeSize));
  if (in.AtEnd()) return;
  uint8_t lastByte = static_cast<uint8_t>(oldCode);
  out.Put(lastByte);

  while (!in.AtEnd() && !out.Full()) {
    int code = static_cast<int>(in.Read(codeSize));
    while (code == 256 && !in.AtEnd()) {
      uint32_t sub = in.Read(codeSize);
      if (sub == 1) {
        if (++codeSize > kShrinkMaxBits) Corrupt();
      } else if (sub == 2) {
        nextFree = PartialClear(*t, nextFree);
      }
      code = static_cast<int>(in.Read(codeSize));
    }
    if (in.AtEnd()) break;
    const int newCode = code;

    // The string, last byte first. A free code stands for the previous string
    // followed by its own first byte (the code the encoder defined one step ahead).
    int sp = 0;
    auto push = [&](uint8_t b) {
      if (sp == kShrinkCodes) Corrupt();  // a chain that loops
      t->stack[sp++] = b;
    };
    if (t->prefix[code] == kFree) {
      push(lastByte);
      code = oldCode;
    }
    while (code >= kShrinkFirstFree) {
      if (t->prefix[code] == kFree) {
        push(lastByte);
        code = oldCode;
      } else {
        push(t->suffix[code]);
        code = t->prefix[code];
      }
    }
    lastByte = t->suffix[code];
    out.Put(lastByte);
    while (sp > 0) out.Put(t->stack[--sp]);
    out.MaybeFlush();

    if (nextFree < kShrinkLimit) {
      t->prefix[nextFree] = static_cast<int16_t>(oldCode);
      t->suffix[nextFree] = lastByte;
      while (nextFree < kShrinkLimit && t->prefix[nextFree] != kFree) ++nextFree;
    }
    oldCode = newCode;
  }
  out.Flush();
}

void Unreduce(TAbDecompSource& src, TAbDecompSink& sink, int factor, uint64_t uncompressedSize) {
  if (factor < 1 || factor > 4) throw EAbZipInvalidFactor();
  const unsigned lengthMask = 0xFFu >> factor;  // 0x7F, 0x3F, 0x1F, 0x0F
  const unsigned distanceShift = 8 - factor;    // V's top `factor` bits are distance bits

  TBitReader in(src);
  TOutWindow out(sink, uncompressedSize);

  struct TFollowers {
    uint8_t count;
    uint8_t bits;
    uint8_t bytes[kMaxFollowers];
  };
  auto sets = std::make_unique<TFollowers[]>(256);
  for (int s = 255; s >= 0; --s) {
    TFollowers& f = sets[s];
    f.count = static_cast<uint8_t>(in.Read(6));
    if (f.count > kMaxFollowers) Corrupt();
    f.bits = static_cast<uint8_t>(FollowerIndexBits(f.count));
    for (unsigned i = 0; i < f.count; ++i) f.bytes[i] = static_cast<uint8_t>(in.Read(8));
  }

  // What the next byte of the expanded stream is: a literal; the byte after a
  // DLE (0 for a literal DLE, else the match length and the distance's high
  // bits); the length's extra byte, when the length bits were all ones; or the
  // distance's low byte, which ends the match.
  enum class TExpect { Literal, AfterDle, LengthByte, DistanceByte };
  TExpect expect = TExpect::Literal;
  unsigned last = 0, v = 0, len = 0;
  while (!in.AtEnd() && !out.Full()) {
    const TFollowers& f = sets[last];
    unsigned c;
    if (f.count == 0 || in.Read(1) == 1) {
      c = in.Read(8);
    } else {
      unsigned index = in.Read(f.bits);
      if (index >= f.count) Corrupt();
      c = f.bytes[index];
    }
    last = c;
    if (in.AtEnd()) break;

    switch (expect) {
      case TExpect::Literal:
        if (c == kDle)
          expect = TExpect::AfterDle;
        else
          out.Put(static_cast<uint8_t>(c));
        break;
      case TExpect::AfterDle:
        if (c == 0) {
          out.Put(kDle);
          expect = TExpect::Literal;
        } else {
          v = c;
          len = v & lengthMask;
          expect = len == lengthMask ? TExpect::LengthByte : TExpect::DistanceByte;
        }
        break;
      case TExpect::LengthByte:
        len += c;
        expect = TExpect::DistanceByte;
        break;
      case TExpect::DistanceByte: {
        uint64_t distance = ((v >> distanceShift) << 8) + c + 1;
        out.Copy(distance, len + 3);
        expect = TExpect::Literal;
        break;
      }
    }
    out.MaybeFlush();
  }
  out.Flush();
}

void Explode(TAbDecompSource& src, TAbDecompSink& sink, uint16_t gpFlags, uint64_t uncompressedSize,
             TAbTreeDecoding decoding) {
  const unsigned lowDistanceBits = (gpFlags & 0x0002) ? 7 : 6;
  const bool literalTree = (gpFlags & 0x0004) != 0;
  const uint32_t minMatch = literalTree ? 3 : 2;

  TBitReader in(src);
  TOutWindow out(sink, uncompressedSize);
  auto literals = std::make_unique<TAbSfTree>();
  auto lengths = std::make_unique<TAbSfTree>();
  auto distances = std::make_unique<TAbSfTree>();
  if (literalTree) literals->Load(in, 256);
  lengths->Load(in, 64);
  distances->Load(in, 64);

  while (!in.AtEnd() && !out.Full()) {
    if (in.Read(1) == 1) {
      out.Put(literalTree ? literals->Decode(in, decoding) : static_cast<uint8_t>(in.Read(8)));
    } else {
      uint32_t distance = in.Read(lowDistanceBits);
      distance |= uint32_t{distances->Decode(in, decoding)} << lowDistanceBits;
      uint32_t length = lengths->Decode(in, decoding);
      if (length == 63) length += in.Read(8);
      out.Copy(uint64_t{distance} + 1, length + minMatch);
    }
    out.MaybeFlush();
  }
  out.Flush();
}

void Explode(TAbDecompSource& src, TAbDecompSink& sink, uint16_t gpFlags, uint64_t uncompressedSize) {
  Explode(src, sink, gpFlags, uncompressedSize, TAbTreeDecoding::LookupTable);
}
