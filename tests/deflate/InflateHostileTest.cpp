// Streams made by hand, one per rule of the format: the valid ones decode to the
// bytes they say, and every invalid or cut-short one ends with
// EAbZipInflateBlock ("Cannot inflate block") on both decoding paths, naming the
// rule it broke as zlib does. Each is also run with bytes after it, which puts
// it within reach of the fast loop.

#include "InflateTestIo.h"

#include "AbExcept.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <optional>

namespace {

// Writes bits least significant first; Huffman codes go most significant first.
class TBitWriter {
public:
  TBitWriter& Bits(uint64_t value, unsigned n) {
    for (unsigned i = 0; i < n; ++i) {
      if (count_ % 8 == 0) bytes_.push_back(0);
      if (value >> i & 1) bytes_.back() |= uint8_t(1u << (count_ % 8));
      ++count_;
    }
    return *this;
  }
  TBitWriter& Code(unsigned code, unsigned len) {
    for (unsigned i = len; i-- > 0;) Bits(code >> i & 1, 1);
    return *this;
  }
  TBitWriter& AlignedBytes(const Bytes& b) {
    count_ = (count_ + 7) / 8 * 8;
    bytes_.insert(bytes_.end(), b.begin(), b.end());
    count_ += unsigned(b.size() * 8);
    return *this;
  }
  Bytes Done() const { return bytes_; }

private:
  Bytes bytes_;
  unsigned count_ = 0;
};

// Canonical codes of RFC 1951 section 3.2.2 for the given lengths.
std::vector<unsigned> CanonicalCodes(const std::vector<unsigned>& lengths) {
  unsigned count[16] = {}, next[16] = {};
  for (unsigned l : lengths) ++count[l];
  count[0] = 0;
  unsigned code = 0;
  for (unsigned bits = 1; bits < 16; ++bits) next[bits] = code = (code + count[bits - 1]) << 1;
  std::vector<unsigned> codes(lengths.size());
  for (size_t i = 0; i < lengths.size(); ++i)
    if (lengths[i]) codes[i] = next[lengths[i]]++;
  return codes;
}

// Fixed-block symbols.
void FixedLiteral(TBitWriter& w, unsigned v) {
  if (v < 144) w.Code(0x30 + v, 8);
  else if (v < 256) w.Code(0x190 + v - 144, 9);
  else if (v < 280) w.Code(v - 256, 7);
  else w.Code(0xC0 + v - 280, 8);
}

// A dynamic block: header, code-length code (lengths written plainly, except
// for the given raw code-length symbols), then the caller's symbols.
struct TDynamicBlock {
  std::vector<unsigned> Lit, Dist;  // code lengths
  std::vector<unsigned> LitCodes, DistCodes;
};

// The code-length code used by these streams: all 19 symbols, 13 of 4 bits and 6 of 5.
const std::vector<unsigned>& CodeLengthLengths() {
  static const std::vector<unsigned> lengths = {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5};
  return lengths;
}

const unsigned kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Writes the header of a dynamic block; lengthSymbols are (symbol, extra bits
// value) pairs of the code-length sequence, or empty to write lit + dist plainly.
TDynamicBlock WriteDynamicHeader(TBitWriter& w, bool final, std::vector<unsigned> lit, std::vector<unsigned> dist,
                                 std::vector<std::pair<unsigned, unsigned>> lengthSymbols = {},
                                 std::optional<unsigned> hlit = {}, std::optional<unsigned> hdist = {}) {
  w.Bits(final, 1).Bits(2, 2);
  w.Bits(hlit.value_or(unsigned(lit.size())) - 257, 5).Bits(hdist.value_or(unsigned(dist.size())) - 1, 5).Bits(15, 4);
  const std::vector<unsigned>& cl = CodeLengthLengths();
  for (unsigned j = 0; j < 19; ++j) w.Bits(cl[kOrder[j]], 3);
  const std::vector<unsigned> clCodes = CanonicalCodes(cl);
  if (lengthSymbols.empty()) {
    for (unsigned l : lit) lengthSymbols.push_back({l, 0});
    for (unsigned l : dist) lengthSymbols.push_back({l, 0});
  }
  for (auto [symbol, extra] : lengthSymbols) {
    w.Code(clCodes[symbol], cl[symbol]);
    if (symbol == 16) w.Bits(extra, 2);
    if (symbol == 17) w.Bits(extra, 3);
    if (symbol == 18) w.Bits(extra, 7);
  }
  return {lit, dist, CanonicalCodes(lit), CanonicalCodes(dist)};
}

// A complete literal/length code: every byte 9 bits (half the code space), 256
// and 257 five bits (1/16), 258 to 285 six bits (7/16).
std::vector<unsigned> ByteAndLengthLengths() {
  std::vector<unsigned> lit(286, 0);
  // 256 literals of 9 bits use half the code space; 256 + 29 length symbols share the rest.
  for (unsigned v = 0; v < 256; ++v) lit[v] = 9;
  for (unsigned v = 256; v < 286; ++v) lit[v] = v < 258 ? 5 : 6;
  return lit;
}

void Symbol(TBitWriter& w, const TDynamicBlock& b, unsigned v) { w.Code(b.LitCodes[v], b.Lit[v]); }
void Distance(TBitWriter& w, const TDynamicBlock& b, unsigned d) { w.Code(b.DistCodes[d], b.Dist[d]); }

// zlib has no message for data that end too soon (inflate answers Z_BUF_ERROR);
// these are the words of python's zlib module for it.
constexpr const char* kTruncated = "incomplete or truncated stream";

struct THostileCase {
  const char* Name;
  std::function<Bytes()> Make;
  std::optional<std::string> Output;  // the decoded bytes of a valid stream; none: the stream fails
  const char* Reason = nullptr;       // why a failing stream fails, in zlib's words
};

std::string Repeat(char c, size_t n) { return std::string(n, c); }

// A final fixed block: the literals, one match (length symbol, 5-bit distance
// code without extra bits), end of block.
Bytes FixedMatch(const std::string& literals, unsigned lengthSymbol, unsigned distanceCode) {
  TBitWriter w;
  w.Bits(1, 1).Bits(1, 2);
  for (char c : literals) FixedLiteral(w, uint8_t(c));
  FixedLiteral(w, lengthSymbol);
  w.Code(distanceCode, 5);
  FixedLiteral(w, 256);
  return w.Done();
}

// A final dynamic block whose code-length code gives the symbols their
// lengths as listed (the others none), followed by zero bits: enough for every
// length to be read with the shortest code.
Bytes CodeLengthCodeOf(std::vector<std::pair<unsigned, unsigned>> symbolLengths) {
  unsigned lengths[19] = {};
  for (auto [symbol, length] : symbolLengths) lengths[symbol] = length;
  TBitWriter w;
  w.Bits(1, 1).Bits(2, 2).Bits(0, 5).Bits(0, 5).Bits(15, 4);
  for (unsigned j = 0; j < 19; ++j) w.Bits(lengths[kOrder[j]], 3);
  return w.Bits(0, 64).Bits(0, 64).Bits(0, 64).Bits(0, 64).Bits(0, 64).Done();
}

Bytes StoredThenFixed() {
  TBitWriter w;
  w.Bits(0, 1).Bits(0, 2).AlignedBytes({0, 0, 0xFF, 0xFF});  // an empty stored block
  w.Bits(1, 1).Bits(1, 2);
  FixedLiteral(w, 'o');
  FixedLiteral(w, 'k');
  FixedLiteral(w, 256);
  return w.Done();
}

const std::vector<THostileCase>& HostileCases() {
  static const std::vector<THostileCase> cases = {
      {"EmptyStreamFails", [] { return Bytes{}; }, std::nullopt, kTruncated},
      {"BlockType3Fails", [] { return TBitWriter().Bits(1, 1).Bits(3, 2).Bits(0, 13).Done(); }, std::nullopt, "invalid block type"},
      {"EmptyStoredBlockThenFixedBlock", StoredThenFixed, "ok"},
      {"StoredBlockStartsOnTheNextByte",
       [] {
         TBitWriter w;
         w.Bits(1, 1).Bits(0, 2).Bits(0x1F, 5);  // the rest of the header byte is skipped, whatever it holds
         return w.AlignedBytes({3, 0, 0xFC, 0xFF, 'a', 'b', 'c'}).Done();
       },
       "abc"},
      {"StoredBlockWithWrongNlenFails",
       [] { return TBitWriter().Bits(1, 1).Bits(0, 2).AlignedBytes({3, 0, 0xFC, 0xFE, 'a', 'b', 'c'}).Done(); },
       std::nullopt, "invalid stored block lengths"},
      {"StoredBlockCutShortFails",
       [] { return TBitWriter().Bits(1, 1).Bits(0, 2).AlignedBytes({4, 0, 0xFB, 0xFF, 'a', 'b', 'c'}).Done(); },
       std::nullopt, kTruncated},
      {"NonFinalLastBlockFails",
       [] {
         TBitWriter w;
         w.Bits(0, 1).Bits(1, 2);
         FixedLiteral(w, 'x');
         FixedLiteral(w, 256);
         return w.Done();
       },
       std::nullopt, kTruncated},
      {"FixedMatchOfLength258AtDistance1",
       [] {
         TBitWriter w;
         w.Bits(1, 1).Bits(1, 2);
         FixedLiteral(w, 'z');
         FixedLiteral(w, 285);
         w.Code(0, 5);
         FixedLiteral(w, 284);  // 227 + 31 = 258 as well
         w.Bits(31, 5).Code(0, 5);
         FixedLiteral(w, 256);
         return w.Done();
       },
       "z" + Repeat('z', 516)},
      {"FixedDistancePastTheStartFails", [] { return FixedMatch("a", 257, 1); }, std::nullopt, "invalid distance too far back"},  // distance 2
      // Far enough into the data for the fast loop to meet it, with data after it.
      {"FixedDistanceTooFarBackAfterThirtyLiterals",
       [] {
         TBitWriter w;
         w.Bits(1, 1).Bits(1, 2);
         for (int i = 0; i < 30; ++i) FixedLiteral(w, 'a' + i % 26);
         FixedLiteral(w, 257);    // length 3
         w.Code(10, 5).Bits(0, 4);  // distance 33
         for (int i = 0; i < 200; ++i) FixedLiteral(w, 'a' + i % 26);
         FixedLiteral(w, 256);
         return w.Done();
       },
       std::nullopt, "invalid distance too far back"},
      {"FixedLengthSymbol286Fails", [] { return FixedMatch("a", 286, 0); }, std::nullopt, "invalid literal/length code"},
      {"FixedLengthSymbol287Fails", [] { return FixedMatch("a", 287, 0); }, std::nullopt, "invalid literal/length code"},
      {"FixedDistanceCode30Fails", [] { return FixedMatch("abcd", 257, 30); }, std::nullopt, "invalid distance code"},
      {"FixedDistanceCode31Fails", [] { return FixedMatch("abcd", 257, 31); }, std::nullopt, "invalid distance code"},
      {"FixedMatchAtDistance4", [] { return FixedMatch("abcd", 258, 3); }, "abcdabcd"},
      {"MatchReachesBackIntoAnEarlierBlock",
       [] {
         TBitWriter w;
         w.Bits(0, 1).Bits(0, 2).AlignedBytes({4, 0, 0xFB, 0xFF, 'w', 'x', 'y', 'z'});
         w.Bits(1, 1).Bits(1, 2);
         FixedLiteral(w, 260);  // length 6
         w.Code(3, 5);          // distance 4
         FixedLiteral(w, 256);
         return w.Done();
       },
       "wxyzwxyzwx"},
      {"DynamicBlockWithOneOneBitDistanceCode",
       [] {
         TBitWriter w;
         std::vector<unsigned> dist(1, 1);
         TDynamicBlock b = WriteDynamicHeader(w, true, ByteAndLengthLengths(), dist);
         Symbol(w, b, 'q');
         Symbol(w, b, 257);  // length 3
         Distance(w, b, 0);  // distance 1
         Symbol(w, b, 256);
         return w.Done();
       },
       "qqqq"},
      {"DynamicBlockWithNoDistanceCodeAndOnlyLiterals",
       [] {
         TBitWriter w;
         TDynamicBlock b = WriteDynamicHeader(w, true, ByteAndLengthLengths(), {0});
         for (char c : std::string("literal")) Symbol(w, b, unsigned(c));
         Symbol(w, b, 256);
         return w.Done();
       },
       "literal"},
      {"DynamicBlockWithNoDistanceCodeAndALengthFails",
       [] {
         TBitWriter w;
         TDynamicBlock b = WriteDynamicHeader(w, true, ByteAndLengthLengths(), {0});
         Symbol(w, b, 'l');
         Symbol(w, b, 257);
         w.Bits(0, 8);
         Symbol(w, b, 256);
         return w.Done();
       },
       std::nullopt, "invalid distance code"},
      {"DynamicLiteralCodeOverSubscribedFails",
       [] {
         TBitWriter w;
         std::vector<unsigned> lit = ByteAndLengthLengths();
         lit[285] = 5;
         TDynamicBlock b = WriteDynamicHeader(w, true, lit, {1});
         Symbol(w, b, 256);
         return w.Done();
       },
       std::nullopt, "invalid literal/lengths set"},
      {"DynamicDistanceCodeOfThreeOneBitCodesFails",  // over-subscribed, with a longest length of 1
       [] {
         TBitWriter w;
         TDynamicBlock b = WriteDynamicHeader(w, true, ByteAndLengthLengths(), {1, 1, 1});
         Symbol(w, b, 256);
         return w.Done();
       },
       std::nullopt, "invalid distances set"},
      {"DynamicLiteralCodeIncompleteFails",
       [] {
         TBitWriter w;
         std::vector<unsigned> lit = ByteAndLengthLengths();
         lit[285] = 0;
         TDynamicBlock b = WriteDynamicHeader(w, true, lit, {1});
         Symbol(w, b, 256);
         return w.Done();
       },
       std::nullopt, "invalid literal/lengths set"},
      {"DynamicDistanceCodeIncompleteFails",
       [] {
         TBitWriter w;
         TDynamicBlock b = WriteDynamicHeader(w, true, ByteAndLengthLengths(), {1, 2});
         Symbol(w, b, 256);
         return w.Done();
       },
       std::nullopt, "invalid distances set"},
      {"DynamicWithoutEndOfBlockCodeFails",
       [] {
         TBitWriter w;
         std::vector<unsigned> lit = ByteAndLengthLengths();
         lit[257] = 4;  // takes 256's place in the code space
         lit[256] = 0;
         WriteDynamicHeader(w, true, lit, {1});
         w.Bits(0, 32);
         return w.Done();
       },
       std::nullopt, "invalid code -- missing end-of-block"},
      {"DynamicHlit287Fails",
       [] {
         TBitWriter w;
         std::vector<unsigned> lit = ByteAndLengthLengths();
         lit.push_back(0);
         WriteDynamicHeader(w, true, lit, {1}, {}, 287);
         return w.Done();
       },
       std::nullopt, "too many length or distance symbols"},
      {"DynamicHdist31Fails",
       [] {
         TBitWriter w;
         WriteDynamicHeader(w, true, ByteAndLengthLengths(), std::vector<unsigned>(31, 5), {}, {}, 31);
         return w.Done();
       },
       std::nullopt, "too many length or distance symbols"},
      {"CodeLengthRepeatBeforeAnyLengthFails",
       [] {
         TBitWriter w;
         std::vector<std::pair<unsigned, unsigned>> seq = {{16, 0}};  // would repeat "nothing" 3 times
         WriteDynamicHeader(w, true, ByteAndLengthLengths(), {1}, seq);
         w.Bits(0, 64);
         return w.Done();
       },
       std::nullopt, "invalid bit length repeat"},
      {"CodeLengthRepeatPastTheLastLengthFails",
       [] {
         TBitWriter w;
         std::vector<std::pair<unsigned, unsigned>> seq;
         for (unsigned l : ByteAndLengthLengths()) seq.push_back({l, 0});
         seq.push_back({18, 0});  // 11 zeros where 1 distance length is left
         WriteDynamicHeader(w, true, ByteAndLengthLengths(), {1}, seq);
         w.Bits(0, 64);
         return w.Done();
       },
       std::nullopt, "invalid bit length repeat"},
      {"CodeLengthRepeatRunsOnIntoTheDistanceLengths",
       [] {
         TBitWriter w;
         std::vector<unsigned> lit = ByteAndLengthLengths();
         std::vector<std::pair<unsigned, unsigned>> seq;
         for (unsigned l : lit) seq.push_back({l, 0});  // the last literal/length length is 6
         seq.push_back({16, 0});                        // three more 6s: the first distance lengths
         for (unsigned l : {6, 1, 2, 3, 4}) seq.push_back({l, 0});
         TDynamicBlock b = WriteDynamicHeader(w, true, lit, {6, 6, 6, 6, 1, 2, 3, 4}, seq);
         Symbol(w, b, 'r');
         Symbol(w, b, 257);  // length 3
         Distance(w, b, 0);  // distance 1, a 6-bit code
         Symbol(w, b, 256);
         return w.Done();
       },
       "rrrr"},
      {"CodeLengthCodeOfOneOneBitCodeFails", [] { return CodeLengthCodeOf({{0, 1}}); }, std::nullopt,
       "invalid code lengths set"},
      {"CodeLengthCodeIncompleteFails", [] { return CodeLengthCodeOf({{0, 1}, {8, 2}}); }, std::nullopt,
       "invalid code lengths set"},
      {"CodeLengthCodeOverSubscribedFails", [] { return CodeLengthCodeOf({{0, 1}, {8, 1}, {18, 1}}); }, std::nullopt,
       "invalid code lengths set"},
  };
  return cases;
}

class InflateHostile : public ::testing::TestWithParam<THostileCase> {};

INSTANTIATE_TEST_SUITE_P(Streams, InflateHostile, ::testing::ValuesIn(HostileCases()),
                         [](const ::testing::TestParamInfo<THostileCase>& info) { return std::string(info.param.Name); });

// Bytes after the final block are not read as data. A case's stream is also run
// with this many of them after it, so that its every symbol lies far enough from
// the end of the input for the fast loop, which leaves the last bytes to the
// plain one, to decode it. A stream that fails for ending too soon fails at its
// end and is run as it is only.
constexpr size_t kFastLoopTail = 64;

std::vector<std::pair<std::string, Bytes>> Variants(const THostileCase& c) {
  std::vector<std::pair<std::string, Bytes>> variants = {{"as it is", c.Make()}};
  if (!c.Reason || std::string(c.Reason) != kTruncated) {
    Bytes tailed = variants[0].second;
    tailed.resize(tailed.size() + kFastLoopTail, 0);
    variants.push_back({"with bytes after it", std::move(tailed)});
  }
  return variants;
}

TEST_P(InflateHostile, DecodesOrFailsWithItsReasonOnBothPaths) {
  const THostileCase& c = GetParam();
  for (const auto& [variant, stream] : Variants(c)) {
    for (TAbInflatePath path : kInflatePaths) {
      for (size_t block : {size_t(4096), size_t(1)}) {
        SCOPED_TRACE(variant + ", " + PathName(path) + " path, block " + std::to_string(block));
        try {
          const Bytes out = InflateBytes(stream, path, block);
          if (c.Output) EXPECT_EQ(std::string(out.begin(), out.end()), *c.Output);
          else ADD_FAILURE() << "decoded";
        } catch (const EAbZipInflateBlock& e) {
          if (!c.Output) {
            EXPECT_EQ(e.Message(), "Cannot inflate block");
            EXPECT_EQ(e.ErrorCode, 20);
            EXPECT_STREQ(e.Reason, c.Reason);
          } else {
            ADD_FAILURE() << "refused: " << e.Reason;
          }
        }
      }
    }
  }
}

// zlib is the oracle: the valid hand-made streams are valid for it, and the
// invalid ones fail there for the reason we give.
TEST_P(InflateHostile, ZlibAgrees) {
  const THostileCase& c = GetParam();
  for (auto [variant, stream] : Variants(c)) {
    SCOPED_TRACE(variant);
    z_stream z{};
    ASSERT_EQ(inflateInit2(&z, -15), Z_OK);
    Bytes out(1 << 20);
    z.next_in = stream.data();
    z.avail_in = uInt(stream.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    const int rc = inflate(&z, Z_FINISH);
    out.resize(z.total_out);
    const std::string message = z.msg ? z.msg : rc == Z_BUF_ERROR ? kTruncated : "";
    inflateEnd(&z);
    if (c.Output) {
      EXPECT_EQ(rc, Z_STREAM_END);
      EXPECT_EQ(std::string(out.begin(), out.end()), *c.Output);
    } else {
      EXPECT_NE(rc, Z_STREAM_END);
      EXPECT_EQ(message, c.Reason);
    }
  }
}

Bytes PeerStream(const std::string& name) {
  return ReadFileBytes(std::string(TEST_BINARY_DIR) + "/tests/deflate/streams/" + name);
}

// Every proper prefix of a valid stream loses at least one bit of its final
// end-of-block code, so it fails; nothing is decoded from bits past the end.
TEST(InflateHostileStreams, TruncationAtEveryByteFails) {
  for (const char* name : {"zlib-mixed-l6.deflate", "zlib-text-fixed.deflate", "zlib-text-sync-tiny-steps.deflate",
                           "zlib-tiny-l6.deflate", "zlib-runs-rle.deflate", "zlib-exact32k-l0.deflate"}) {
    const Bytes full = PeerStream(name);
    const size_t step = full.size() > 3000 ? full.size() / 700 + 1 : 1;
    for (size_t len = 0; len < full.size(); len += (full.size() - len < 64 ? 1 : step)) {
      const Bytes prefix(full.begin(), full.begin() + ptrdiff_t(len));
      for (TAbInflatePath path : kInflatePaths) {
        SCOPED_TRACE(std::string(name) + " cut at " + std::to_string(len) + " " + PathName(path));
        try {
          InflateBytes(prefix, path);
          ADD_FAILURE() << "decoded";
        } catch (const EAbZipInflateBlock& e) {
          EXPECT_STREQ(e.Reason, kTruncated);
        }
      }
    }
  }
}

// A stream whose last code ends exactly at the data's last bit decodes in full,
// however short its final codes are against the lookup bits.
TEST(InflateHostileStreams, ShortLastCodesAreNotCutOff) {
  for (int n = 1; n <= 40; ++n) {
    TBitWriter w;
    w.Bits(1, 1).Bits(1, 2);
    std::string text;
    for (int i = 0; i < n; ++i) {
      text += char('A' + i % 7);
      FixedLiteral(w, unsigned(text.back()));
    }
    FixedLiteral(w, 256);  // 7 bits, shorter than every root table
    const Bytes stream = w.Done();
    for (TAbInflatePath path : kInflatePaths) {
      const Bytes out = InflateBytes(stream, path, 1);
      EXPECT_EQ(std::string(out.begin(), out.end()), text) << n;
    }
  }
}

// The sink's refusal (the declared size passed) and its writes pass unchanged.
TEST(InflateOutput, SinkErrorsPassThroughAndOutputComesInChunks) {
  const Bytes stream = PeerStream("zlib-runs-l9.deflate");
  const Bytes raw = ReadFileBytes(std::string(TEST_BINARY_DIR) + "/tests/deflate/streams/zlib-runs-l9.raw");
  for (TAbInflatePath path : kInflatePaths) {
    EXPECT_THROW(InflateBytes(stream, path, 4096, raw.size() - 1), TOutputTooLong);
    EXPECT_EQ(InflateBytes(stream, path, 4096, raw.size()).size(), raw.size());
  }
}

// A sink that decodes another stream while it takes output: each decoding keeps its own state.
TEST(InflateOutput, NestedDecodingsKeepTheirOwnState) {
  const Bytes outer = PeerStream("zlib-text-l6.deflate");
  const Bytes inner = PeerStream("zlib-binary-l9.deflate");
  struct TNestingSink : TAbDecompSink {
    const Bytes* Inner;
    Bytes Out;
    size_t InnerSize = 0;
    void Write(const uint8_t* data, size_t n) override {
      Out.insert(Out.end(), data, data + n);
      InnerSize = InflateBytes(*Inner, TAbInflatePath::ipFast).size();
    }
  } sink;
  sink.Inner = &inner;
  TBlockSource source(outer, 4096);
  Inflate(source, sink);
  EXPECT_TRUE(sink.Out == ReadFileBytes(std::string(TEST_BINARY_DIR) + "/tests/deflate/streams/zlib-text-l6.raw"));
  EXPECT_EQ(sink.InnerSize, ReadFileBytes(std::string(TEST_BINARY_DIR) + "/tests/deflate/streams/zlib-binary-l9.raw").size());
}

}  // namespace
