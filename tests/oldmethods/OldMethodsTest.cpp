// The shrunk, reduced and imploded methods: streams from the test encoders (checked by
// unzip and 7-Zip where they decode the method), hand-worked bit vectors, a genuine
// imploded archive, and damaged streams that must fail cleanly.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "AbExcept.h"
#include "AbOldMethods.h"
#include "AbUnZPrc.h"
#include "MemoryIo.h"
#include "OldEncoders.h"
#include "PeerTools.h"
#include "ZipWriter.h"

namespace fs = std::filesystem;
using testio::BitWriter;
using testio::Bytes;
using testio::MemorySink;
using testio::MemorySource;

namespace {

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Sample inputs that exercise the methods: text with repeats, long runs, bytes of 144,
// far repeats and noise.
Bytes Corpus(const std::string& kind, size_t n) {
  Bytes b;
  std::mt19937 rng(static_cast<unsigned>(n * 31 + kind.size()));
  if (kind == "text") {
    const char* words[] = {"the ", "quick ", "brown ", "fox ", "jumps ", "over ", "lazy ", "dog ", "\r\n", "screen ", "saver "};
    while (b.size() < n)
      for (char c : std::string(words[rng() % 11])) b.push_back(static_cast<uint8_t>(c));
  } else if (kind == "runs") {
    while (b.size() < n) b.insert(b.end(), 1 + rng() % 700, static_cast<uint8_t>("a\x90z"[rng() % 3]));
  } else if (kind == "dle") {
    while (b.size() < n) b.push_back(rng() % 3 ? 144 : static_cast<uint8_t>(rng() % 4));
  } else if (kind == "far") {
    Bytes block(3000);
    for (auto& x : block) x = static_cast<uint8_t>(rng());
    while (b.size() < n) {
      b.insert(b.end(), block.begin(), block.end());
      for (int i = 0; i < 5000; ++i) b.push_back(static_cast<uint8_t>(rng() % 16));
    }
  } else {
    while (b.size() < n) b.push_back(static_cast<uint8_t>(rng()));
  }
  b.resize(n);
  return b;
}

Bytes RunUnshrink(const Bytes& c, uint64_t size, size_t block = 4096) {
  MemorySource in(c, block);
  MemorySink out(size);
  Unshrink(in, out, size);
  return out.bytes;
}
Bytes RunUnreduce(const Bytes& c, int factor, uint64_t size, size_t block = 4096) {
  MemorySource in(c, block);
  MemorySink out(size);
  Unreduce(in, out, factor, size);
  return out.bytes;
}
Bytes RunExplode(const Bytes& c, uint16_t flags, uint64_t size, TAbTreeDecoding how, size_t block = 4096) {
  MemorySource in(c, block);
  MemorySink out(size);
  Explode(in, out, flags, size, how);
  return out.bytes;
}

// ---- Shrink ------------------------------------------------------------------------

TEST(Unshrink, DecodesWhatTheEncoderShrankInAnyBlockSize) {
  struct Case {
    const char* kind;
    size_t n;
    testenc::ShrinkOptions opt;
  } cases[] = {
      {"text", 1, {}},          {"text", 5000, {}},        {"runs", 30000, {}},
      {"noise", 20000, {}},     {"text", 300000, {}},      {"noise", 120000, {}},
      {"text", 60000, {300, true}}, {"far", 90000, {1000, true}}, {"text", 200000, {0, false}},
  };
  for (const auto& c : cases) {
    Bytes plain = Corpus(c.kind, c.n);
    Bytes packed = testenc::Shrink(plain, c.opt);
    for (size_t block : {size_t(1), size_t(7), size_t(4096)}) {
      if (block == 1 && c.n > 60000) continue;
      EXPECT_EQ(RunUnshrink(packed, plain.size(), block), plain) << c.kind << " " << c.n << " block " << block;
    }
  }
}

TEST(Unshrink, EncoderStreamsReachThirteenBitsClearsAndKwKwK) {
  testenc::ShrinkStats st;
  Bytes plain = Corpus("noise", 120000);
  testenc::Shrink(plain, {}, &st);
  EXPECT_EQ(st.raises, 4);
  EXPECT_GT(st.clears, 0);
  testenc::Shrink(Bytes(5000, 'a'), {}, &st);
  EXPECT_GT(st.kwkwk, 0);
  testenc::Shrink(Corpus("text", 60000), {300, true}, &st);
  EXPECT_GT(st.clears, 10);
}

// Hand-worked streams: each a list of (code, bits) and the bytes it must give.
struct CodeVector {
  const char* what;
  std::vector<std::pair<uint32_t, unsigned>> codes;
  std::string expected;
};

Bytes Pack(const std::vector<std::pair<uint32_t, unsigned>>& codes) {
  BitWriter w;
  for (auto [v, n] : codes) w.Put(v, n);
  return w.bytes();
}

TEST(Unshrink, HandWorkedStreams) {
  const CodeVector vectors[] = {
      {"single byte codes", {{'h', 9}, {'i', 9}}, "hi"},
      // 257 is not defined yet when read: the previous string plus its own first byte.
      {"KwKwK", {{'a', 9}, {257, 9}}, "aaa"},
      {"KwKwK twice", {{'a', 9}, {'b', 9}, {258, 9}, {259, 9}}, "abbbbbb"},
      {"defined code", {{'a', 9}, {'b', 9}, {257, 9}}, "abab"},
      // After 256,2 every leaf is free again: 257 and 258 are reused from the lowest.
      {"partial clear", {{'a', 9}, {'b', 9}, {'c', 9}, {256, 9}, {2, 9}, {'d', 9}, {257, 9}}, "abcdcd"},
      // 259 (aba) extends 257 (ab) and 260 (abay) extends 259: both stay; 258 and
      // 260 are freed, and 258 then 260 are defined again.
      {"partial clear keeps extended codes",
       {{'a', 9}, {'b', 9}, {257, 9}, {259, 9}, {'y', 9}, {256, 9}, {2, 9}, {'x', 9}, {258, 9}, {259, 9}},
       "abababayxyxaba"},
      // Four raises to 13 bits; the last code straddles two byte boundaries.
      {"code size 13",
       {{'x', 9}, {256, 9}, {1, 9}, {256, 10}, {1, 10}, {256, 11}, {1, 11}, {256, 12}, {1, 12}, {'y', 13}, {257, 13}},
       "xyxy"},
      {"unknown control code is ignored", {{'p', 9}, {256, 9}, {7, 9}, {'q', 9}}, "pq"},
  };
  for (const auto& v : vectors) {
    Bytes packed = Pack(v.codes);
    EXPECT_EQ(RunUnshrink(packed, v.expected.size() + 10), Text(v.expected)) << v.what;
  }
}

TEST(Unshrink, OutputStopsAtTheDeclaredSize) {
  Bytes plain = Corpus("text", 20000);
  Bytes packed = testenc::Shrink(plain);
  Bytes got = RunUnshrink(packed, 12345);
  EXPECT_EQ(got, Bytes(plain.begin(), plain.begin() + 12345));
  EXPECT_TRUE(RunUnshrink({}, 0).empty());
}

TEST(Unshrink, ImpossibleStreamsFailWithTheCrcError) {
  const CodeVector bad[] = {
      {"a fifth raise", {{'x', 9}, {256, 9}, {1, 9}, {256, 10}, {1, 10}, {256, 11}, {1, 11}, {256, 12}, {1, 12}, {256, 13}, {1, 13}}, ""},
      // The first code is free, and so is the next: the chain never reaches a byte.
      {"looping chain", {{300, 9}, {301, 9}}, ""},
  };
  for (const auto& v : bad) EXPECT_THROW(RunUnshrink(Pack(v.codes), 100000), EAbZipBadCRC) << v.what;
}

// Damaged shrunk and reduced streams: wrong bytes or the CRC error, within the size.
TEST(OldMethods, DamagedStreamsEndCleanly) {
  std::mt19937 rng(9);
  Bytes plain = Corpus("text", 8000);
  const Bytes shrunk = testenc::Shrink(plain, {200, true});
  const Bytes reduced[4] = {testenc::Reduce(plain, 1), testenc::Reduce(plain, 2), testenc::Reduce(plain, 3),
                            testenc::Reduce(plain, 4)};
  for (int round = 0; round < 400; ++round) {
    const int factor = 1 + round % 4;
    Bytes packed = round % 2 ? shrunk : reduced[factor - 1];
    for (int k = 0; k < 1 + round % 5; ++k) packed[rng() % packed.size()] ^= static_cast<uint8_t>(1 << (rng() % 8));
    if (round % 7 == 0) packed.resize(rng() % packed.size());
    try {
      Bytes got = round % 2 ? RunUnshrink(packed, plain.size()) : RunUnreduce(packed, factor, plain.size());
      EXPECT_LE(got.size(), plain.size());
    } catch (const EAbZipBadCRC&) {
    }
  }
}

// ---- Reduce ------------------------------------------------------------------------

TEST(Unreduce, DecodesWhatTheEncoderReducedForEveryFactor) {
  for (int factor = 1; factor <= 4; ++factor) {
    for (const char* kind : {"text", "runs", "dle", "far", "noise"}) {
      Bytes plain = Corpus(kind, 15000);
      Bytes symbols = testenc::ReduceStage1(plain, factor);
      for (unsigned followers : {0u, 5u, 32u}) {
        Bytes packed = testenc::ReduceStage2(symbols, {followers});
        EXPECT_EQ(RunUnreduce(packed, factor, plain.size()), plain) << factor << " " << kind << " " << followers;
      }
    }
  }
  Bytes plain = Corpus("text", 3000);
  EXPECT_EQ(RunUnreduce(testenc::Reduce(plain, 2), 2, plain.size(), 1), plain) << "one-byte blocks";
}

// Follower sets for the hand-worked vectors: all empty, except the ones given.
void PutSets(BitWriter& w, const std::vector<std::pair<int, std::string>>& sets = {}) {
  for (int s = 255; s >= 0; --s) {
    std::string f;
    for (auto& [n, bytes] : sets)
      if (n == s) f = bytes;
    w.Put(static_cast<uint32_t>(f.size()), 6);
    for (char c : f) w.Put(static_cast<uint8_t>(c), 8);
  }
}

TEST(Unreduce, HandWorkedStreams) {
  struct Vector {
    const char* what;
    int factor;
    std::vector<std::pair<int, std::string>> sets;
    std::vector<std::pair<uint32_t, unsigned>> bits;  // after the follower sets
    Bytes expected;
  };
  const Vector vectors[] = {
      {"plain bytes", 4, {}, {{'A', 8}, {'B', 8}}, Text("AB")},
      {"DLE then 0 is the byte 144", 4, {}, {{'A', 8}, {144, 8}, {0, 8}, {'B', 8}}, Bytes{'A', 144, 'B'}},
      // V = 0x12: Len 2, distance 1 * 256 + 0x05 + 1 = 262 back: all before the start.
      {"reference before the start gives zeros", 4, {}, {{'Q', 8}, {144, 8}, {0x12, 8}, {0x05, 8}}, Bytes{'Q', 0, 0, 0, 0, 0}},
      // V = 0x0F: Len 15 is the mask, so one more byte adds 2; distance 2 + 1 = 3.
      {"factor 4, Len 15 reads a length byte", 4, {}, {{'A', 8}, {'B', 8}, {'C', 8}, {144, 8}, {0x0F, 8}, {2, 8}, {2, 8}},
       Text("ABC" "ABCABCABCABCABCABCAB")},
      // V = 0x81, factor 1: Len 1, one high distance bit: 256 + 1 + 1 back.
      {"factor 1, high distance bit", 1, {}, {{'Z', 8}, {144, 8}, {0x81, 8}, {1, 8}}, Bytes{'Z', 0, 0, 0, 0}},
      // V = 0x7F, factor 1: Len 127 + 1 = 128, distance 1: 131 copies of 'k'.
      {"factor 1, long run", 1, {}, {{'k', 8}, {144, 8}, {0x7F, 8}, {1, 8}, {0, 8}}, Bytes(132, 'k')},
      // V = 0x43, factor 2: Len 3, high bits 01: distance 256 + 0 + 1.
      {"factor 2, high distance bits", 2, {}, {{'m', 8}, {144, 8}, {0x43, 8}, {0, 8}}, Bytes{'m', 0, 0, 0, 0, 0, 0}},
      // V = 0x03, factor 3: Len 3, distance 2 + 1 = 3: six bytes that repeat themselves.
      {"factor 3, distance inside the output", 3, {},
       {{'1', 8}, {'2', 8}, {'3', 8}, {144, 8}, {0x03, 8}, {2, 8}}, Text("123123123")},
      // Set 0 (the symbol before the first) holds x, y: index bit 1 picks y; set y is empty.
      {"follower index", 4, {{0, "xy"}}, {{0, 1}, {1, 1}, {'z', 8}}, Text("yz")},
      // Set 0 holds five bytes: B(5) = 3 index bits; a 1 bit escapes to a plain byte.
      {"three index bits and an escape", 4, {{0, "abcde"}, {'e', "q"}},
       {{0, 1}, {4, 3}, {1, 1}, {'!', 8}}, Text("e!")},
  };
  for (const auto& v : vectors) {
    BitWriter w;
    PutSets(w, v.sets);
    for (auto [value, n] : v.bits) w.Put(value, n);
    EXPECT_EQ(RunUnreduce(w.bytes(), v.factor, v.expected.size()), v.expected) << v.what;
  }
}

TEST(Unreduce, ImpossibleStreamsFail) {
  {
    BitWriter w;
    w.Put(33, 6);  // set 255 claims 33 followers
    EXPECT_THROW(RunUnreduce(w.bytes(), 2, 100), EAbZipBadCRC);
  }
  {
    BitWriter w;
    PutSets(w, {{0, "abc"}});
    w.Put(0, 1);
    w.Put(3, 2);  // index 3 of a set of three
    EXPECT_THROW(RunUnreduce(w.bytes(), 2, 100), EAbZipBadCRC);
  }
  for (int factor : {0, 5}) EXPECT_THROW(RunUnreduce(Bytes(300, 0), factor, 10), EAbZipInvalidFactor);
}

// ---- Implode -----------------------------------------------------------------------

struct ImplodeCase {
  const char* kind;
  size_t n;
};
const ImplodeCase kImplodeCases[] = {{"text", 1}, {"text", 40000}, {"runs", 60000}, {"far", 100000}, {"noise", 9000}, {"dle", 30000}};

TEST(Explode, DecodesAllFourFlagCombinationsWithBothTreeDecodings) {
  for (bool dict8k : {false, true}) {
    for (bool literalTree : {false, true}) {
      testenc::ImplodeOptions opt{dict8k, literalTree, 0};
      for (const auto& c : kImplodeCases) {
        Bytes plain = Corpus(c.kind, c.n);
        Bytes packed = testenc::Implode(plain, opt);
        for (auto how : {TAbTreeDecoding::LookupTable, TAbTreeDecoding::BitWalk})
          EXPECT_EQ(RunExplode(packed, opt.Flags(), plain.size(), how), plain)
              << c.kind << " flags " << opt.Flags() << (how == TAbTreeDecoding::BitWalk ? " walk" : " table");
      }
    }
  }
}

TEST(Explode, EncoderStreamsCoverLongLengthsOverlapsAndFarDistances) {
  testenc::ImplodeStats st;
  testenc::Implode(Corpus("runs", 60000), {}, &st);
  EXPECT_GT(st.longLengths, 0);
  EXPECT_GT(st.overlaps, 0);
  Bytes far = Corpus("far", 100000);
  Bytes packed = testenc::Implode(far, {.dict8k = true, .literalTree = true}, &st);
  // Decoded as a 4K stream the 8K distances go wrong: the flag really picks 7 low bits.
  EXPECT_NE(RunExplode(packed, 4, far.size(), TAbTreeDecoding::LookupTable), far);
  EXPECT_EQ(RunExplode(packed, 6, far.size(), TAbTreeDecoding::LookupTable), far);
}

TEST(Explode, OneByteBlocksAndShortOutput) {
  Bytes plain = Corpus("text", 5000);
  Bytes packed = testenc::Implode(plain, {.literalTree = true});
  EXPECT_EQ(RunExplode(packed, 4, plain.size(), TAbTreeDecoding::LookupTable, 1), plain);
  EXPECT_EQ(RunExplode(packed, 4, 1000, TAbTreeDecoding::LookupTable), Bytes(plain.begin(), plain.begin() + 1000));
}

// A hand-made stream: length and distance trees of 64 six-bit codes, no literal tree.
TEST(Explode, HandWorkedStreamWithAMatchBeforeTheStart) {
  std::vector<int> six(64, 6);
  auto codes = testenc::AssignCodes(six);
  // Sorted by symbol, the longest-first assignment gives symbol v the code 63 - v.
  for (int v = 0; v < 64; ++v) ASSERT_EQ(codes[v].code >> 10, 63 - v);
  BitWriter w;
  testenc::PutTree(w, six);
  testenc::PutTree(w, six);
  w.Put(1, 1);
  w.Put('A', 8);
  // A match: low distance bits 4, high symbol 0 (distance 4 + 1), length symbol 1 (+ 2).
  w.Put(0, 1);
  w.Put(4, 6);
  testenc::PutCode(w, codes[0]);
  testenc::PutCode(w, codes[1]);
  // Then a match of the 'A' four back, length symbol 0: the minimum of 2.
  w.Put(0, 1);
  w.Put(3, 6);
  testenc::PutCode(w, codes[0]);
  testenc::PutCode(w, codes[0]);
  Bytes expected{'A', 0, 0, 0, 'A', 0};
  for (auto how : {TAbTreeDecoding::LookupTable, TAbTreeDecoding::BitWalk})
    EXPECT_EQ(RunExplode(w.bytes(), 0, expected.size(), how), expected);
}

TEST(Explode, TreeLengthsForTooManySymbolsFail) {
  BitWriter w;
  w.Put(4, 8);  // five run bytes of 16 symbols: 80 entries for a tree of 64
  for (int i = 0; i < 5; ++i) w.Put(0xF5, 8);
  for (auto how : {TAbTreeDecoding::LookupTable, TAbTreeDecoding::BitWalk})
    EXPECT_THROW(RunExplode(w.bytes(), 0, 100, how), EAbZipBadCRC);
}

// Damaged streams: the two decodings agree byte for byte, and nothing overruns.
TEST(Explode, DamagedStreamsDecodeAlikeOnBothPaths) {
  std::mt19937 rng(5);
  Bytes plain = Corpus("text", 6000);
  Bytes good[4];
  for (int f = 0; f < 4; ++f) good[f] = testenc::Implode(plain, {.dict8k = (f & 1) != 0, .literalTree = (f & 2) != 0});
  for (int round = 0; round < 300; ++round) {
    uint16_t flags = static_cast<uint16_t>((round & 3) << 1);
    Bytes packed = good[round & 3];
    for (int k = 0; k < 1 + round % 4; ++k) packed[rng() % packed.size()] ^= static_cast<uint8_t>(1 << (rng() % 8));
    if (round % 5 == 0) packed.resize(rng() % packed.size());
    Bytes a, b;
    bool failA = false, failB = false;
    try {
      a = RunExplode(packed, flags, plain.size(), TAbTreeDecoding::LookupTable);
    } catch (const EAbZipBadCRC&) {
      failA = true;
    }
    try {
      b = RunExplode(packed, flags, plain.size(), TAbTreeDecoding::BitWalk);
    } catch (const EAbZipBadCRC&) {
      failB = true;
    }
    EXPECT_EQ(failA, failB) << round;
    EXPECT_EQ(a, b) << round;
    EXPECT_LE(a.size(), plain.size());
  }
}

// ---- Through the engine: encrypted entries of every old method ------------------

// Decodes one entry's data (encryption header first) as extraction does.
Bytes ThroughEngine(const Bytes& data, uint8_t method, uint8_t dictionary, uint8_t trees, uint64_t size,
                    uint32_t crc, const std::string& password, uint32_t* crcOut) {
  TMemoryStream archive(data);
  TStream* stream = &archive;
  TMemoryStream out;
  TAbZDecoder decoder(password, 1, crc, stream);
  TAbUnzipHelper helper(stream, out, &decoder,
                        {.CompressedSize = static_cast<int64_t>(data.size()),
                         .UncompressedSize = static_cast<int64_t>(size),
                         .Method = method,
                         .DictionaryCode = dictionary,
                         .TreeCount = trees});
  *crcOut = helper.Execute();
  return out.Bytes();
}

TEST(OldMethodsEngine, EncryptedEntriesOfEveryMethodDecodeWithTheirCrc) {
  Bytes plain = Corpus("text", 70000);
  const uint32_t crc = testcrypto::Crc32(plain);
  struct Case {
    const char* what;
    uint8_t method, dictionary, trees;
    Bytes packed;
  } cases[] = {
      {"shrunk", 1, 0, 0, testenc::Shrink(plain)},
      {"reduced 1", 2, 0, 0, testenc::Reduce(plain, 1)},
      {"reduced 4", 5, 0, 0, testenc::Reduce(plain, 4)},
      {"imploded 4K 2 trees", 6, 1, 2, testenc::Implode(plain, {})},
      {"imploded 8K 3 trees", 6, 2, 3, testenc::Implode(plain, {.dict8k = true, .literalTree = true})},
  };
  for (const auto& c : cases) {
    Bytes data = testcrypto::EncryptEntry("quetzal\\", static_cast<uint16_t>(crc >> 16), c.packed);
    uint32_t got = 0;
    EXPECT_EQ(ThroughEngine(data, c.method, c.dictionary, c.trees, plain.size(), crc, "quetzal\\", &got), plain)
        << c.what;
    EXPECT_EQ(got, crc) << c.what;
    EXPECT_THROW(ThroughEngine(data, c.method, c.dictionary, c.trees, plain.size(), crc, "quetzal", &got),
                 EAbZipInvalidPassword)
        << c.what;
  }
}

// ---- Archives: peers check the encoders, and a genuine imploded archive -----------

using peers::Capture;

TEST(Explode, GenuineImplodedArchiveMatchesUnzip) {
  const fs::path zip = "/usr/share/clamav-testfiles/clam.impl.zip";
  ASSERT_TRUE(fs::exists(zip)) << zip << " is missing: install clamav-testfiles (tools/setup-debian.sh)";
  peers::FirstEntry e(peers::ReadFile(zip.string()));
  ASSERT_EQ(e.method, 6);
  ASSERT_EQ(e.flags & 6, 0) << "4K dictionary, two trees";
  for (auto how : {TAbTreeDecoding::LookupTable, TAbTreeDecoding::BitWalk}) {
    Bytes got = RunExplode(e.data, e.flags, e.usize, how);
    EXPECT_EQ(testcrypto::Crc32(got), e.crc);
    std::string peer = Capture("unzip -p '" + zip.string() + "'");
    EXPECT_EQ(got, Bytes(peer.begin(), peer.end()));
  }
}

class PeerCheck : public ::testing::Test {
protected:
  // Both peers test every entry; each entry is also decoded here.
  void CheckWithPeers(const std::string& name, const std::vector<testzip::Entry>& entries) {
    const std::string path = (dir / name).string();
    testzip::WriteFile(path, testzip::Archive(entries));
    // Both are always installed (tools/setup-debian.sh): a missing one fails here.
    std::string s = Capture("unzip -t '" + path + "' 2>&1; echo rc=$?");
    EXPECT_NE(s.find("No errors detected"), std::string::npos) << s;
    EXPECT_NE(s.find("rc=0"), std::string::npos) << s;
    s = Capture("7zz t '" + path + "' 2>&1; echo rc=$?");
    EXPECT_NE(s.find("Everything is Ok"), std::string::npos) << s;
    EXPECT_NE(s.find("rc=0"), std::string::npos) << s;
  }
  peers::ScratchDir scratch{"tests_oldmethods_peers"};
  const fs::path& dir = scratch.path;
};

TEST_F(PeerCheck, ShrunkArchivesPassUnzipAnd7Zip) {
  std::vector<testzip::Entry> entries;
  int i = 0;
  for (auto [kind, n, opt] : {std::tuple{"text", size_t(3), testenc::ShrinkOptions{}},
                              std::tuple{"text", size_t(300000), testenc::ShrinkOptions{}},
                              std::tuple{"noise", size_t(150000), testenc::ShrinkOptions{}},
                              std::tuple{"runs", size_t(50000), testenc::ShrinkOptions{}},
                              std::tuple{"text", size_t(80000), testenc::ShrinkOptions{400, true}},
                              std::tuple{"far", size_t(100000), testenc::ShrinkOptions{2000, true}}}) {
    Bytes plain = Corpus(kind, n);
    Bytes packed = testenc::Shrink(plain, opt);
    ASSERT_EQ(RunUnshrink(packed, plain.size()), plain);
    entries.push_back({"SHRUNK" + std::to_string(i++) + ".BIN", 1, 0, packed, plain});
  }
  CheckWithPeers("shrunk.zip", entries);
}

TEST_F(PeerCheck, ImplodedArchivesOfAllFourKindsPassUnzipAnd7Zip) {
  std::vector<testzip::Entry> entries;
  int i = 0;
  for (bool dict8k : {false, true})
    for (bool literalTree : {false, true})
      for (const auto& c : kImplodeCases) {
        testenc::ImplodeOptions opt{dict8k, literalTree, 0};
        Bytes plain = Corpus(c.kind, c.n);
        Bytes packed = testenc::Implode(plain, opt);
        entries.push_back({"IMPL" + std::to_string(i++) + ".BIN", 6, opt.Flags(), packed, plain});
      }
  CheckWithPeers("imploded.zip", entries);
}

}  // namespace
