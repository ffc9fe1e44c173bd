// Deflate decoder (RFC 1951), read top to bottom in the order of the format:
// a stream is blocks; a block is a header, then stored bytes or codes; a code
// block is literal/length and distance symbols until the end-of-block symbol.
//
// Huffman codes are decoded through tables: a root table indexed by the next
// LookupBits input bits, whose slots either hold a whole code or link to a
// sub-table indexed by the bits after the root's. BuildHuffmanTables makes them.
//
// The output goes into a buffer of our own that keeps the last 32 KiB as the
// window for matches; it is handed to the sink in chunks.

#include "AbInflate.h"

#include "AbExcept.h"

#include <algorithm>
#include <cassert>
#include <bit>
#include <cstring>
#include <memory>

namespace {

// ---------------------------------------------------------------------------
// The format's limits (RFC 1951 sections 3.2.5 to 3.2.7)

constexpr unsigned kMaxCodeBits = 15;       // the longest Huffman code
constexpr unsigned kLitLenCodes = 286;      // literal/length symbols a block may define (HLIT)
constexpr unsigned kDistCodes = 30;         // distance symbols a block may define (HDIST)
constexpr unsigned kLitTableSymbols = 288;  // the fixed code's literal/length symbols: 286 and 287 unused
constexpr unsigned kDistTableSymbols = 32;  // the 32 five-bit fixed distance codes: 30 and 31 unused
constexpr unsigned kCodeLengthCodes = 19;   // symbols of the code-length code (HCLEN)
constexpr unsigned kMaxMatchLength = 258;
constexpr unsigned kMaxLengthExtraBits = 5;
constexpr unsigned kMaxDistExtraBits = 13;
constexpr size_t kWindowSize = 32768;       // the farthest a match reaches back

// ---------------------------------------------------------------------------
// Constant tables (RFC 1951 section 3.2.5 and 3.2.7)

// Base lengths of length symbols 257 to 285; 286 and 287 have no length.
constexpr uint16_t kLengthBase[kLitTableSymbols - 257] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27, 31,
                                      35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258, 0,  0};
// Extra bits of length symbols 257 to 285; 99 (kInvalidSymbol) marks 286 and 287 as invalid codes.
constexpr uint8_t kLengthExtra[kLitTableSymbols - 257] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
                                      3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 99, 99};
// Base distances of distance codes 0 to 29.
constexpr uint16_t kDistBase[kDistCodes] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
// Extra bits of distance codes 0 to 29.
constexpr uint8_t kDistExtra[kDistCodes] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which a dynamic block gives the lengths of the code-length code.
constexpr uint8_t kCodeLengthOrder[kCodeLengthCodes] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
static_assert(*std::max_element(std::begin(kLengthExtra), std::begin(kLengthExtra) + (kLitLenCodes - 257)) ==
              kMaxLengthExtraBits);
static_assert(*std::max_element(std::begin(kDistExtra), std::end(kDistExtra)) == kMaxDistExtraBits);
static_assert(kLengthBase[kLitLenCodes - 1 - 257] == kMaxMatchLength);
static_assert(kDistBase[kDistCodes - 1] + (1u << kMaxDistExtraBits) - 1 == kWindowSize);

// ---------------------------------------------------------------------------
// Decoding tables

// A slot, one 32-bit word laid out so that the fast loop tests and consumes it
// with single instructions:
//   bit 31       a literal (the word is negative): bits 16-23 hold the byte
//   bits 16-30   the value: the byte, a length or distance base, or for a link
//                the sub-table's first slot
//   bit 14       an invalid code; bit 13 the end of block; bit 12 a link to a
//                sub-table indexed by the next (bits 8-11) bits
//   bits 8-11    the code's bits at this table level (a link: the sub-table's index bits)
//   bits 0-7     the bits this level consumes: the code's bits plus the extra bits
//                of a length or distance (a link: the root's bits)
// A length or distance is then base + (the consumed bits above the code's):
// one shift takes code and extra bits together.
using THuffmanEntry = uint32_t;

constexpr THuffmanEntry kLiteralFlag = 1u << 31;
constexpr THuffmanEntry kInvalidFlag = 1u << 14;
constexpr THuffmanEntry kEndFlag = 1u << 13;
constexpr THuffmanEntry kLinkFlag = 1u << 12;
constexpr THuffmanEntry kExceptionalFlags = kInvalidFlag | kEndFlag | kLinkFlag;

constexpr THuffmanEntry MakeEntry(unsigned value, THuffmanEntry flags, unsigned codeBits, unsigned extraBits) {
  return THuffmanEntry(value << 16 | flags | codeBits << 8 | (codeBits + extraBits));
}
constexpr unsigned EntryBits(THuffmanEntry e) { return e & 0xFF; }            // code and extra bits
constexpr unsigned EntryCodeBits(THuffmanEntry e) { return (e >> 8) & 0xF; }  // code bits alone
constexpr unsigned EntryValue(THuffmanEntry e) { return (e >> 16) & 0x7FFF; }
constexpr bool IsLiteral(THuffmanEntry e) { return int32_t(e) < 0; }
constexpr bool IsLink(THuffmanEntry e) { return (e & kLinkFlag) != 0; }
constexpr bool IsEnd(THuffmanEntry e) { return (e & kEndFlag) != 0; }
constexpr bool IsInvalid(THuffmanEntry e) { return (e & kInvalidFlag) != 0; }
constexpr THuffmanEntry kInvalidEntry = MakeEntry(0, kInvalidFlag, 1, 0);
// An extra-bits count that marks a symbol as an invalid code.
constexpr uint8_t kInvalidSymbol = 99;

// Root sizes. A complete code has at most one sub-table per root slot, each of
// at most 2^(15 - root) slots, and at most one per symbol whose code is longer
// than the root; incomplete codes are only built when they fit the root. The
// root always has all its 2^root slots, so that the fast loop indexes it with a
// constant mask.
constexpr unsigned kLitRootBits = 11;
constexpr unsigned kDistRootBits = 8;
constexpr unsigned kCodeLengthRootBits = 7;
constexpr size_t TableCapacity(unsigned rootBits, unsigned symbols) {
  return (size_t(1) << rootBits) + std::min<size_t>(size_t(1) << rootBits, symbols) * (size_t(1) << (kMaxCodeBits - rootBits));
}
constexpr size_t kLitCapacity = TableCapacity(kLitRootBits, kLitTableSymbols);
constexpr size_t kDistCapacity = TableCapacity(kDistRootBits, kDistTableSymbols);
constexpr size_t kCodeLengthCapacity = size_t(1) << kCodeLengthRootBits;  // code lengths have at most 7 bits
// A block's two tables go in one array, the distance table kLitCapacity slots
// after the literal/length one, so that the fast loop reaches both from one register.
constexpr size_t kCodeCapacity = kLitCapacity + kDistCapacity;
static_assert(kLitCapacity < (size_t(1) << 15) && kDistBase[kDistCodes - 1] < (1u << 15));  // values fit bits 16-30
static_assert(kMaxCodeBits + kMaxDistExtraBits < 64);  // a level's bits fit a shift count, bits 6-7 stay clear

struct THuffmanTable {
  THuffmanEntry* Slots = nullptr;  // the root table, then the sub-tables
  size_t Capacity = 0;
  unsigned LookupBits = 0;
};

// A code that is one code of one bit leaves half its codes unused; deflate
// allows that for the literal/length and distance codes, not for the code-length code.
enum TBuildResult { brComplete, brOneCodeOfOneBit, brIncomplete, brOverSubscribed };

// The next code of len bits in the reversed bit order the codes arrive in (bit 0
// first): the canonical code plus one, its bits reversed back. The run of ones
// at the top clears and the highest zero below it is set; all ones wrap to 0.
inline unsigned NextReversedCode(unsigned code, unsigned len) {
  const unsigned zeros = ~code & ((1u << len) - 1);
  if (zeros == 0) return 0;
  const unsigned bit = std::bit_floor(zeros);
  return (code & (bit - 1)) | bit;
}

// Builds the tables of the code whose symbol v has a code of lengths[v] bits
// (0: none). A symbol below s decodes as itself (literal, or end of block for
// 256 and up); a symbol v of s or more as bases[v - s] with extra[v - s] extra
// bits. A code that leaves codes unused is only built when it fits the root.
//
// The root is filled by doubling: the codes of the shortest length go into a
// table of 2^length slots, which is then copied after itself to make the table
// one bit wider, where the codes one bit longer go, and so on up to the root.
// Each code is stored once and the copies go a vector at a time, where storing
// each code in its every 2^(root - length)-th slot would take a store a slot.
// Every dynamic block builds its tables (bench_inflate counts them).
TBuildResult BuildHuffmanTables(const uint8_t* lengths, unsigned n, unsigned s, const uint16_t* bases,
                                const uint8_t* extra, unsigned rootBits, THuffmanTable& table) {
  // Counting and sorting go over the four quarters of the symbols at once: a
  // run of equal lengths then makes four chains of increments through memory
  // instead of one, each waiting on the store before it.
  const unsigned q = n / 4;
  unsigned quarterCount[4][kMaxCodeBits + 1] = {};
  for (unsigned i = 0; i < q; ++i)
    for (unsigned k = 0; k < 4; ++k) ++quarterCount[k][lengths[k * q + i]];
  for (unsigned v = 4 * q; v < n; ++v) ++quarterCount[3][lengths[v]];
  unsigned count[kMaxCodeBits + 1];
  for (unsigned len = 0; len <= kMaxCodeBits; ++len)
    count[len] = quarterCount[0][len] + quarterCount[1][len] + quarterCount[2][len] + quarterCount[3][len];

  THuffmanEntry* slots = table.Slots;
  const size_t rootSize = size_t(1) << rootBits;
  table.LookupBits = rootBits;
  if (count[0] == n) {  // no symbol has a code: every lookup is an invalid code
    std::fill(slots, slots + rootSize, kInvalidEntry);
    return brComplete;
  }
  unsigned maxLen = kMaxCodeBits;
  while (count[maxLen] == 0) --maxLen;
  unsigned minLen = 1;
  while (count[minLen] == 0) ++minLen;

  int left = 1;  // codes still free at the current length
  for (unsigned len = 1; len <= maxLen; ++len) {
    left = 2 * left - int(count[len]);
    if (left < 0) return brOverSubscribed;
  }
  if (left > 0 && maxLen > rootBits) return brIncomplete;
  const TBuildResult result = left == 0 ? brComplete : maxLen == 1 ? brOneCodeOfOneBit : brIncomplete;

  // The symbols by code length and, within a length, by symbol number; the
  // symbols without a code go first, out of the way.
  // Each quarter's symbols of a length follow those of the quarters before it.
  unsigned start[4][kMaxCodeBits + 1];
  for (unsigned len = 0, at = 0; len <= kMaxCodeBits; ++len)
    for (unsigned k = 0; k < 4; ++k) {
      start[k][len] = at;
      at += quarterCount[k][len];
    }
  uint16_t sorted[kLitTableSymbols];
  for (unsigned i = 0; i < q; ++i)
    for (unsigned k = 0; k < 4; ++k) {
      const unsigned v = k * q + i;
      sorted[start[k][lengths[v]]++] = uint16_t(v);
    }
  for (unsigned v = 4 * q; v < n; ++v) sorted[start[3][lengths[v]]++] = uint16_t(v);

  auto entryOf = [&](unsigned v, unsigned codeBits) {
    if (v < s) return MakeEntry(v, v < 256 ? kLiteralFlag : kEndFlag, codeBits, 0);
    if (extra[v - s] == kInvalidSymbol) return MakeEntry(0, kInvalidFlag, codeBits, 0);
    return MakeEntry(bases[v - s], 0, codeBits, extra[v - s]);
  };

  unsigned code = 0;  // the current code with its bits reversed: bit 0 arrives first
  unsigned index = count[0];
  const unsigned rootLen = std::min(rootBits, maxLen);
  size_t size = size_t(1) << minLen;  // the slots made so far
  if (left > 0) std::fill(slots, slots + size, kInvalidEntry);
  for (unsigned len = minLen;; ++len) {
    for (unsigned c = 0; c < count[len]; ++c) {
      slots[code] = entryOf(sorted[index++], len);
      code = NextReversedCode(code, len);
    }
    if (len == rootLen) break;
    std::memcpy(slots + size, slots, size * sizeof(THuffmanEntry));
    size *= 2;
  }
  for (; size < rootSize; size *= 2) std::memcpy(slots + size, slots, size * sizeof(THuffmanEntry));

  // The codes longer than the root, each sub-table just wide enough for the
  // codes that share its root prefix.
  unsigned remaining[kMaxCodeBits + 1];
  std::copy(std::begin(count), std::end(count), remaining);
  size_t next = rootSize;  // where the next sub-table goes
  size_t sub = 0;
  unsigned subBits = 0;
  unsigned subPrefix = ~0u;
  for (unsigned len = rootBits + 1; len <= maxLen; ++len) {
    for (unsigned c = 0; c < count[len]; ++c) {
      const unsigned prefix = code & unsigned(rootSize - 1);
      if (prefix != subPrefix) {
        unsigned width = len;
        int space = 1 << (len - rootBits);
        while (space > int(remaining[width])) {
          space = 2 * (space - int(remaining[width]));
          ++width;
        }
        subBits = width - rootBits;
        sub = next;
        next += size_t(1) << subBits;
        if (next > table.Capacity) return brOverSubscribed;  // cannot happen for a complete code
        slots[prefix] = THuffmanEntry(sub << 16 | kLinkFlag | subBits << 8 | rootBits);
        subPrefix = prefix;
      }
      const THuffmanEntry e = entryOf(sorted[index++], len - rootBits);
      for (size_t i = code >> rootBits; i < (size_t(1) << subBits); i += size_t(1) << (len - rootBits)) slots[sub + i] = e;
      --remaining[len];
      code = NextReversedCode(code, len);
    }
  }
  return result;
}

// The two codes of fixed blocks never change: built once.
struct TFixedTables {
  std::unique_ptr<THuffmanEntry[]> CodeSlots{new THuffmanEntry[kCodeCapacity]};
  THuffmanTable Lit{CodeSlots.get(), kLitCapacity, 0};
  THuffmanTable Dist{CodeSlots.get() + kLitCapacity, kDistCapacity, 0};

  TFixedTables() {
    uint8_t lengths[kLitTableSymbols];
    std::fill(lengths, lengths + 144, 8);
    std::fill(lengths + 144, lengths + 256, 9);
    std::fill(lengths + 256, lengths + 280, 7);
    std::fill(lengths + 280, lengths + kLitTableSymbols, 8);
    BuildHuffmanTables(lengths, kLitTableSymbols, 257, kLengthBase, kLengthExtra, kLitRootBits, Lit);
    // 30 of the 32 five-bit codes: codes 30 and 31 decode as invalid.
    std::fill(lengths, lengths + kDistCodes, 5);
    BuildHuffmanTables(lengths, kDistCodes, 0, kDistBase, kDistExtra, kDistRootBits, Dist);
  }
};

const TFixedTables& FixedTables() {
  static const TFixedTables tables;
  return tables;
}

// ---------------------------------------------------------------------------
// Working memory of one decoding, kept for the next entry on the same thread.

constexpr size_t kInCapacity = 32768;
constexpr size_t kOutChunk = 128 * 1024;  // output handed to the sink at a time
constexpr size_t kOutSlack = 512;         // room for the fast loop's last symbol and copy overrun
constexpr size_t kOutCapacity = kWindowSize + kOutChunk + kOutSlack;

// The fast loop's budgets (InflateCodesFast), from the format's maxima.
// Bits: a refill leaves at least kRefillBits valid bits in the 64-bit buffer, and
// between two refills the loop takes three root literal codes, or two root
// literals and a length code of up to kMaxCodeBits with its extra bits, or one
// distance code with its extra bits.
constexpr unsigned kRefillBits = 56;
constexpr unsigned kRefillBytes = 7;  // the most a refill moves the input on; it reads 8
static_assert(3 * kLitRootBits <= kRefillBits);
static_assert(2 * kLitRootBits + kMaxCodeBits + kMaxLengthExtraBits <= kRefillBits);
static_assert(kMaxCodeBits + kMaxDistExtraBits <= kRefillBits);
// A lookup may go before the refill that the consumption needs: after a refill
// all 64 bits are input bits, and up to a length after two literals, or up to a
// distance, leave enough of them for the next root lookup.
static_assert(64 - (2 * kLitRootBits + kMaxCodeBits + kMaxLengthExtraBits) >= kDistRootBits);
static_assert(64 - (kMaxCodeBits + kMaxDistExtraBits) >= kLitRootBits);
// Output: an iteration starts below outLimit_ and writes at most two literals and
// a longest match, whose word copies write up to kMatchHead - 1 bytes past its end
// (the first kMatchHead bytes of a match at a distance of 16 or more go
// unconditionally).
constexpr size_t kMatchHead = 32;
constexpr size_t kCopyOverrun = kMatchHead - 1;
static_assert(kOutSlack >= 2 + kMaxMatchLength + kCopyOverrun);
// Input: the loop's first refill, then an iteration's two at most, each move the
// input on by up to kRefillBytes and read 8 bytes: the room the first iteration
// needs, and more than the next ones do. The symbols in the last kFastInMargin
// bytes go one at a time, at the end of each entry: the margin is kept tight,
// so that as few symbols as may be are left to the plain loop.
constexpr ptrdiff_t kFastInMargin = 2 * kRefillBytes + 8;
// Distances 2 to 7: the smallest multiple of the distance of at least 8.
constexpr uint8_t kShortStride[8] = {0, 8, 8, 9, 8, 10, 12, 14};

struct TWorkArea {
  std::unique_ptr<uint8_t[]> In{new uint8_t[kInCapacity]};
  std::unique_ptr<uint8_t[]> Out{new uint8_t[kOutCapacity]};
  std::unique_ptr<THuffmanEntry[]> CodeSlots{new THuffmanEntry[kCodeCapacity]};
  std::unique_ptr<THuffmanEntry[]> CodeLengthSlots{new THuffmanEntry[kCodeLengthCapacity]};
  bool InUse = false;
};

thread_local std::unique_ptr<TWorkArea> tCachedWorkArea;

class TWorkAreaLease {
public:
  TWorkAreaLease() {
    if (tCachedWorkArea && !tCachedWorkArea->InUse) {
      area_ = tCachedWorkArea.get();
    } else if (!tCachedWorkArea) {
      tCachedWorkArea = std::make_unique<TWorkArea>();
      area_ = tCachedWorkArea.get();
    } else {  // a decoding inside a decoding (a sink that inflates): a private area
      own_ = std::make_unique<TWorkArea>();
      area_ = own_.get();
    }
    area_->InUse = true;
  }
  ~TWorkAreaLease() { area_->InUse = false; }
  TWorkAreaLease(const TWorkAreaLease&) = delete;
  TWorkAreaLease& operator=(const TWorkAreaLease&) = delete;
  TWorkArea& operator*() const { return *area_; }

private:
  std::unique_ptr<TWorkArea> own_;
  TWorkArea* area_ = nullptr;
};

inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}
inline void Copy8(uint8_t* dst, const uint8_t* src) { std::memcpy(dst, src, 8); }
inline void Copy16(uint8_t* dst, const uint8_t* src) { std::memcpy(dst, src, 16); }

// Why a stream is refused, in zlib's words where zlib has them.
constexpr const char* kTruncated = "incomplete or truncated stream";
constexpr const char* kBadBlockType = "invalid block type";
constexpr const char* kBadStoredLengths = "invalid stored block lengths";
constexpr const char* kTooManySymbols = "too many length or distance symbols";
constexpr const char* kBadCodeLengths = "invalid code lengths set";
constexpr const char* kBadRepeat = "invalid bit length repeat";
constexpr const char* kNoEndOfBlock = "invalid code -- missing end-of-block";
constexpr const char* kBadLitLenSet = "invalid literal/lengths set";
constexpr const char* kBadDistSet = "invalid distances set";
constexpr const char* kBadLitLenCode = "invalid literal/length code";
constexpr const char* kBadDistCode = "invalid distance code";
constexpr const char* kTooFarBack = "invalid distance too far back";

[[noreturn]] void BadBlock(const char* reason) { throw EAbZipInflateBlock(reason); }

// ---------------------------------------------------------------------------
// The decoder

class TInflater {
public:
  TInflater(TAbDecompSource& source, TAbDecompSink& sink, TAbInflatePath path, TWorkArea& area)
      : source_(source), sink_(sink), path_(path), inBuf_(area.In.get()), in_(inBuf_), inEnd_(inBuf_),
        outBuf_(area.Out.get()), out_(outBuf_), flushed_(outBuf_), outLimit_(outBuf_ + kWindowSize + kOutChunk),
        lit_{area.CodeSlots.get(), kLitCapacity, 0}, dist_{area.CodeSlots.get() + kLitCapacity, kDistCapacity, 0},
        codeLengths_{area.CodeLengthSlots.get(), kCodeLengthCapacity, 0} {}

  // stream = block* final-block
  void InflateStream() {
    while (!InflateBlock()) {
    }
    FlushOutput();
  }

private:
  // ---- input: blocks of the source gathered in our buffer -----------------

  void RefillInput() {
    const size_t kept = size_t(inEnd_ - in_);
    std::memmove(inBuf_, in_, kept);
    in_ = inBuf_;
    inEnd_ = inBuf_ + kept;
    while (!sourceDone_ && inEnd_ < inBuf_ + kInCapacity) {
      if (pending_.empty()) {
        pending_ = source_.NextBlock();
        if (pending_.empty()) {
          sourceDone_ = true;
          break;
        }
      }
      const size_t n = std::min(pending_.size(), size_t(inBuf_ + kInCapacity - inEnd_));
      std::memcpy(inEnd_, pending_.data(), n);
      inEnd_ += n;
      pending_ = pending_.subspan(n);
    }
  }

  // The next input byte; past the end of the data a zero byte that the bit
  // reader remembers, so that consuming any of its bits fails the stream.
  uint8_t NextByte() {
    if (in_ == inEnd_) {
      RefillInput();
      if (in_ == inEnd_) {
        pastEndBits_ += 8;
        return 0;
      }
    }
    return *in_++;
  }

  // ---- the bit reader: least significant bit first -------------------------

  void need(unsigned n) {
    while (bitCount_ < n) {
      bitBuf_ |= uint64_t(NextByte()) << bitCount_;
      bitCount_ += 8;
    }
  }
  unsigned bits(unsigned n) const { return unsigned(bitBuf_ & ((uint64_t(1) << n) - 1)); }
  void drop(unsigned n) {
    bitBuf_ >>= n;
    bitCount_ -= n;
    if (bitCount_ < pastEndBits_) BadBlock(kTruncated);  // a consumed bit lies past the end of the data
  }
  unsigned take(unsigned n) {
    need(n);
    const unsigned v = bits(n);
    drop(n);
    return v;
  }

  // ---- output: our buffer, whose last 32 KiB are the window ----------------

  void FlushOutput() {
    if (out_ > flushed_) sink_.Write(flushed_, size_t(out_ - flushed_));
    flushed_ = out_;
  }
  // Hands the chunk to the sink and keeps only the window.
  void SlideWindow() {
    FlushOutput();
    if (size_t(out_ - outBuf_) > kWindowSize) {
      std::memmove(outBuf_, out_ - kWindowSize, kWindowSize);
      out_ = outBuf_ + kWindowSize;
      flushed_ = out_;
    }
  }
  void PutByte(unsigned b) {
    *out_++ = uint8_t(b);
    if (out_ >= outLimit_) SlideWindow();
  }
  // A match copies length bytes from distance bytes back, one at a time, so a
  // length above the distance repeats the last bytes. A distance before the
  // first byte of the data is not valid deflate data.
  void CopyMatch(unsigned distance, unsigned length) {
    if (distance > size_t(out_ - outBuf_)) BadBlock(kTooFarBack);
    for (; length > 0; --length) {
      *out_ = out_[-ptrdiff_t(distance)];
      ++out_;
      if (out_ >= outLimit_) SlideWindow();
    }
  }

  // ---- blocks --------------------------------------------------------------

  // block = BFINAL(1) BTYPE(2) body; true for the final block.
  bool InflateBlock() {
    const bool final = take(1) == 1;
    switch (take(2)) {
      case 0: InflateStored(); break;
      case 1: InflateFixed(); break;
      case 2: InflateDynamic(); break;
      default: BadBlock(kBadBlockType);  // block type 3 is reserved
    }
    return final;
  }

  // stored = (to byte boundary) LEN(16) NLEN(16) LEN bytes
  void InflateStored() {
    drop(bitCount_ & 7);
    const unsigned len = take(16);
    const unsigned nlen = take(16);
    if (len != (~nlen & 0xFFFF)) BadBlock(kBadStoredLengths);
    CopyStored(len);
  }
  void CopyStored(unsigned len) {
    if (out_ >= outLimit_) SlideWindow();  // the fast loop may have stopped in the slack
    for (; len > 0 && bitCount_ >= 8; --len) PutByte(take(8));  // bytes already in the bit buffer
    while (len > 0) {
      if (in_ == inEnd_) {
        RefillInput();
        if (in_ == inEnd_) BadBlock(kTruncated);  // the data end inside the block
      }
      const size_t n = std::min({size_t(len), size_t(inEnd_ - in_), size_t(outLimit_ - out_)});
      std::memcpy(out_, in_, n);
      in_ += n;
      out_ += n;
      len -= unsigned(n);
      if (out_ >= outLimit_) SlideWindow();
    }
  }

  void InflateFixed() {
    const TFixedTables& fixed = FixedTables();
    InflateCodes(fixed.Lit, fixed.Dist);
  }

  // dynamic = HLIT(5) HDIST(5) HCLEN(4) code-length-code code-lengths codes
  void InflateDynamic() {
    const unsigned nlit = take(5) + 257;
    const unsigned ndist = take(5) + 1;
    const unsigned nclen = take(4) + 4;
    if (nlit > kLitLenCodes || ndist > kDistCodes) BadBlock(kTooManySymbols);
    ReadCodeLengthCode(nclen);
    uint8_t lengths[kLitLenCodes + kDistCodes];
    ReadCodeLengths(lengths, nlit + ndist);
    if (lengths[256] == 0) BadBlock(kNoEndOfBlock);  // the block could never end
    if (BuildHuffmanTables(lengths, nlit, 257, kLengthBase, kLengthExtra, kLitRootBits, lit_) > brOneCodeOfOneBit)
      BadBlock(kBadLitLenSet);
    if (BuildHuffmanTables(lengths + nlit, ndist, 0, kDistBase, kDistExtra, kDistRootBits, dist_) > brOneCodeOfOneBit)
      BadBlock(kBadDistSet);
    InflateCodes(lit_, dist_);
  }

  // The lengths of the code-length code, 3 bits each in kCodeLengthOrder. Its
  // code must be complete: one code of one bit is refused here, as zlib does.
  void ReadCodeLengthCode(unsigned nclen) {
    uint8_t lengths[kCodeLengthCodes] = {};
    for (unsigned j = 0; j < nclen; ++j) lengths[kCodeLengthOrder[j]] = uint8_t(take(3));
    if (BuildHuffmanTables(lengths, kCodeLengthCodes, kCodeLengthCodes, nullptr, nullptr, kCodeLengthRootBits,
                           codeLengths_) != brComplete)
      BadBlock(kBadCodeLengths);
  }

  // The n code lengths of the literal/length and distance codes, one sequence:
  // 0-15 a length, 16 repeats the previous length 3-6 times, 17 gives 3-10
  // zeros, 18 gives 11-138 zeros.
  void ReadCodeLengths(uint8_t* lengths, unsigned n) {
    unsigned i = 0;
    while (i < n) {
      const unsigned symbol = EntryValue(DecodeSymbol(codeLengths_, kBadCodeLengths));
      if (symbol < 16) {
        lengths[i++] = uint8_t(symbol);
        continue;
      }
      uint8_t repeated = 0;
      unsigned count;
      if (symbol == 16) {
        if (i == 0) BadBlock(kBadRepeat);  // nothing to repeat yet
        repeated = lengths[i - 1];
        count = 3 + take(2);
      } else if (symbol == 17) {
        count = 3 + take(3);
      } else {
        count = 11 + take(7);
      }
      if (i + count > n) BadBlock(kBadRepeat);
      std::fill(lengths + i, lengths + i + count, repeated);
      i += count;
    }
  }

  // ---- codes ---------------------------------------------------------------

  // One code of the table: the root slot, then the sub-table slot it links to.
  // An invalid code is one only when all its bits are data: bits looked at past
  // the end of the data say instead that the stream was cut short.
  THuffmanEntry DecodeSymbol(const THuffmanTable& table, const char* invalid) {
    need(table.LookupBits);
    THuffmanEntry e = table.Slots[bits(table.LookupBits)];
    if (IsLink(e)) {
      drop(EntryBits(e));
      const unsigned subBits = EntryCodeBits(e);
      need(subBits);
      e = table.Slots[EntryValue(e) + bits(subBits)];
    }
    if (IsInvalid(e)) BadBlock(EntryCodeBits(e) > bitCount_ - pastEndBits_ ? kTruncated : invalid);
    drop(EntryCodeBits(e));
    return e;
  }

  // symbol = literal | end-of-block | length distance; false at end of block.
  bool InflateSymbol(const THuffmanTable& lit, const THuffmanTable& dist) {
    const THuffmanEntry e = DecodeSymbol(lit, kBadLitLenCode);
    if (IsLiteral(e)) {
      PutByte(EntryValue(e));
      return true;
    }
    if (IsEnd(e)) return false;
    const unsigned length = EntryValue(e) + take(EntryBits(e) - EntryCodeBits(e));
    const THuffmanEntry d = DecodeSymbol(dist, kBadDistCode);
    const unsigned distance = EntryValue(d) + take(EntryBits(d) - EntryCodeBits(d));
    CopyMatch(distance, length);
    return true;
  }

  void InflateCodes(const THuffmanTable& lit, const THuffmanTable& dist) {
    if (path_ == TAbInflatePath::ipPlain) {
      while (InflateSymbol(lit, dist)) {
      }
      return;
    }
    // The fast loop runs while input and output room allow; the symbols near
    // the ends of the buffers go one at a time.
    const bool bmi2 = path_ == TAbInflatePath::ipFast && HaveBmi2();
    assert(dist.Slots == lit.Slots + kLitCapacity);
    for (;;) {
      if (PrepareFast() && (bmi2 ? InflateCodesFastBmi2(lit) : InflateCodesFast(lit))) return;
      if (!InflateSymbol(lit, dist)) return;
    }
  }

  // The fast loop is the same code twice: once for any x86-64 or other processor,
  // once with BMI2's shifts by a register count (shrx, shlx), which take one
  // micro-operation and leave the flags alone, for the processors that have them.
  // Bit reading is a chain of such shifts (bench_inflate prints the one copy
  // against the other).
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  static bool HaveBmi2() {
    static const bool have = __builtin_cpu_supports("bmi2");
    return have;
  }
  __attribute__((target("bmi2"))) bool InflateCodesFastBmi2(const THuffmanTable& lit) { return FastLoop(lit); }
#else
  static bool HaveBmi2() { return false; }
  bool InflateCodesFastBmi2(const THuffmanTable& lit) { return FastLoop(lit); }
#endif
  bool InflateCodesFast(const THuffmanTable& lit) { return FastLoop(lit); }

  bool PrepareFast() {
    if (inEnd_ - in_ < kFastInMargin && !sourceDone_) RefillInput();
    if (out_ >= outLimit_) SlideWindow();
    return inEnd_ - in_ >= kFastInMargin;
  }

  // The hot loop. At the top of each iteration at least kFastInMargin input
  // bytes are in the buffer and out_ is below outLimit_; the budgets asserted
  // with kRefillBits, kOutSlack and kFastInMargin keep one iteration's bits,
  // output and refills inside what it has. Bits above the count hold the next
  // input bits again (a refill loads 8 bytes and counts only whole bytes of
  // them), which lets a lookup go before the refill; they are masked on the way
  // out. Returns true at the end of the block.
  //
  // The slot layout (a sign test for a literal, one shift for a code and its
  // extra bits) saves instructions a symbol; the lookups ahead of the refills
  // keep the table loads off the refills' path; the constant root masks save a
  // register and a load. bench_inflate prints this loop against the plain one
  // and against libdeflate. The first 32 bytes of a match go unconditionally:
  // most matches are no longer, and copying 48 or 64 instead made no difference
  // the benchmark could show.
  // The distance table is the one kLitCapacity slots after lit's (kCodeCapacity).
  [[gnu::always_inline]] inline bool FastLoop(const THuffmanTable& lit) {
    uint64_t bitBuf = bitBuf_;
    // Only the low 6 bits of bitCount count: a slot is subtracted whole, its
    // bits 0-7 being the bits it consumes, which saves masking it first.
    unsigned bitCount = bitCount_;
    const uint8_t* in = in_;
    const uint8_t* const inEnd = inEnd_;
    uint8_t* out = out_;
    uint8_t* const outLimit = outLimit_;
    uint8_t* const outStart = outBuf_;
    const THuffmanEntry* const litSlots = lit.Slots;
    const THuffmanEntry* const distSlots = litSlots + kLitCapacity;
    constexpr uint64_t litMask = (uint64_t(1) << kLitRootBits) - 1;
    constexpr uint64_t distMask = (uint64_t(1) << kDistRootBits) - 1;
    bool endOfBlock = false;

    auto refill = [&] {
      bitBuf |= Load64(in) << (bitCount & 63);
      in += 7 - ((bitCount >> 3) & 7);
      bitCount |= kRefillBits;
    };
    auto consume = [&](THuffmanEntry e) {
      bitBuf >>= (e & 63);
      bitCount -= e;
    };
    // The extra bits of a length or distance slot: what it consumes above its code.
    auto extraOf = [](uint64_t saved, THuffmanEntry e) {
      return unsigned((saved & ((uint64_t(1) << (e & 0xFF)) - 1)) >> ((e >> 8) & 63));
    };
    auto subSlot = [&](THuffmanEntry e) { return EntryValue(e) + (bitBuf & ((uint64_t(1) << EntryCodeBits(e)) - 1)); };

    auto room = [&] { return inEnd - in >= kFastInMargin && out < outLimit; };
    if (room()) {
      // e is always the root entry of the next symbol, looked up ahead so that
      // the table load overlaps the previous match's copy.
      refill();
      THuffmanEntry e = litSlots[bitBuf & litMask];
      do {
        // Up to three literals between two refills, as the bit budget allows: a
        // refill after each literal would cost a load and shifts that the budget
        // shows to be unneeded.
        if (IsLiteral(e)) {
          consume(e);
          *out++ = uint8_t(e >> 16);
          e = litSlots[bitBuf & litMask];
          if (IsLiteral(e)) {
            consume(e);
            *out++ = uint8_t(e >> 16);
            e = litSlots[bitBuf & litMask];
            if (IsLiteral(e)) {
              consume(e);
              *out++ = uint8_t(e >> 16);
              refill();
              e = litSlots[bitBuf & litMask];
              continue;
            }
          }
        }
        if (e & kExceptionalFlags) [[unlikely]] {
          if (IsLink(e)) {
            consume(e);
            e = litSlots[subSlot(e)];
            if (IsLiteral(e)) {
              consume(e);
              *out++ = uint8_t(e >> 16);
              refill();
              e = litSlots[bitBuf & litMask];
              continue;
            }
          }
          if (IsEnd(e)) {
            consume(e);
            endOfBlock = true;
            break;
          }
          if (IsInvalid(e)) BadBlock(kBadLitLenCode);
        }
        // A length: its code and extra bits in one shift.
        uint64_t saved = bitBuf;
        consume(e);
        const unsigned length = (e >> 16) + extraOf(saved, e);  // bit 31, the literal flag, is clear

        // The distance's root slot is looked up before the refill, which its
        // consumption needs, so that the refill stays off the lookup's path.
        THuffmanEntry d = distSlots[bitBuf & distMask];
        refill();
        if (d & kExceptionalFlags) [[unlikely]] {
          if (IsLink(d)) {
            consume(d);
            d = distSlots[subSlot(d)];
          }
          if (IsInvalid(d)) BadBlock(kBadDistCode);
        }
        saved = bitBuf;
        consume(d);
        const size_t distance = (d >> 16) + extraOf(saved, d);
        if (distance > size_t(out - outStart)) BadBlock(kTooFarBack);
        e = litSlots[bitBuf & litMask];
        refill();

        // Word copies read only bytes written before them when the distance is
        // at least the word size; shorter distances repeat a pattern.
        const uint8_t* src = out - distance;
        uint8_t* const end = out + length;
        // Most matches are short: the first words go without a test of the
        // length, whose branch would often be mispredicted.
        if (distance >= 16) {
          for (size_t i = 0; i < kMatchHead; i += 16) Copy16(out + i, src + i);
          out += kMatchHead;
          src += kMatchHead;
          while (out < end) {
            Copy16(out, src);
            out += 16;
            src += 16;
          }
        } else if (distance >= 8) {
          Copy8(out, src);
          Copy8(out + 8, src + 8);
          Copy8(out + 16, src + 16);
          out += 24;
          src += 24;
          while (out < end) {
            Copy8(out, src);
            out += 8;
            src += 8;
          }
        } else if (distance == 1) {
          const uint64_t run = uint64_t(*src) * 0x0101010101010101ull;
          do {
            std::memcpy(out, &run, 8);
            out += 8;
          } while (out < end);
        } else {
          // Copy the first bytes one at a time until a multiple of the distance
          // of at least 8 reaches back only into bytes of this match's pattern.
          const size_t stride = kShortStride[distance];
          uint8_t* const patternEnd = out + (stride - distance);
          while (out < patternEnd && out < end) {
            *out = *src;
            ++out;
            ++src;
          }
          src = out - stride;
          while (out < end) {
            Copy8(out, src);
            out += 8;
            src += 8;
          }
        }
        out = end;
      } while (room());
    }

    bitCount &= 63;
    bitBuf_ = bitBuf & ((uint64_t(1) << bitCount) - 1);
    bitCount_ = bitCount;
    in_ = in;
    out_ = out;
    return endOfBlock;
  }

  TAbDecompSource& source_;
  TAbDecompSink& sink_;
  const TAbInflatePath path_;

  uint8_t* const inBuf_;
  const uint8_t* in_;
  uint8_t* inEnd_;
  std::span<const uint8_t> pending_;  // the rest of the source's last block
  bool sourceDone_ = false;

  uint64_t bitBuf_ = 0;
  unsigned bitCount_ = 0;
  unsigned pastEndBits_ = 0;  // the top bits of bitBuf_ that lie past the end of the data

  uint8_t* const outBuf_;
  uint8_t* out_;
  uint8_t* flushed_;
  uint8_t* const outLimit_;

  THuffmanTable lit_;
  THuffmanTable dist_;
  THuffmanTable codeLengths_;
};

}  // namespace

void Inflate(TAbDecompSource& in, TAbDecompSink& out, TAbInflatePath path) {
  TWorkAreaLease area;
  TInflater(in, out, path, *area).InflateStream();
}

void Inflate(TAbDecompSource& in, TAbDecompSink& out) { Inflate(in, out, TAbInflatePath::ipFast); }
