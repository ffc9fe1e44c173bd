// The ways the chunk decryption runs (the portable loop and the vector forms
// for AVX2 and AVX-512 VBMI): each one this processor runs gives the portable
// loop's bytes on the same input.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ParadoxFile.h"

namespace {

using pdx::DecryptPath;

std::vector<DecryptPath> pathsThisProcessorRuns() {
  std::vector<DecryptPath> paths;
  for (auto path : {DecryptPath::Portable, DecryptPath::Avx2, DecryptPath::Vbmi})
    if (pdx::DecryptPathRuns(path)) paths.push_back(path);
  return paths;
}

// `chunks` chunks of ciphertext at `offset` bytes into a buffer that ends
// where they do (a read past the last chunk leaves the buffer), byte i of
// chunk k being uint8_t(i * 5 + k * 3 + seed): over 256 seeds every byte
// value stands at every place of a chunk.
struct Cipher {
  std::vector<uint8_t> bytes;
  size_t offset;
  Cipher(size_t chunks, size_t offset, unsigned seed) : bytes(offset + chunks * 256), offset(offset) {
    for (size_t k = 0; k < chunks; ++k)
      for (size_t i = 0; i < 256; ++i) bytes[offset + k * 256 + i] = uint8_t(i * 5 + k * 3 + seed);
  }
  const uint8_t* data() const { return bytes.data() + offset; }
};

// The plaintext of a run as `path` gives it, written at `offset` into a
// buffer that ends where the run does, with its bytes before the run left 0xEE.
std::vector<uint8_t> decrypted(DecryptPath path, const Cipher& in, size_t chunks, size_t offset, bool blobFile,
                               uint32_t block, uint32_t firstChunk, uint32_t key) {
  std::vector<uint8_t> out(offset + chunks * 256, 0xEE);
  if (blobFile) pdx::DecryptMbChunks(in.data(), out.data() + offset, chunks, key, path);
  else pdx::DecryptDbChunks(in.data(), out.data() + offset, chunks, block, firstChunk, key, path);
  return out;
}

class CipherPath : public ::testing::TestWithParam<DecryptPath> {};

// Every block number's low byte d, with key bytes and first chunks that
// move with it, three chunks at a time.
TEST_P(CipherPath, EveryBlockNumberAndByteValue) {
  for (unsigned d = 0; d < 256; ++d) {
    const Cipher in(3, 0, d);
    const uint32_t key = 0x0A250000u | uint32_t(uint8_t(d * 37 + 11) << 8) | uint8_t(d * 91 + 5);
    const uint32_t block = 256 * (d % 3) + d;   // only the low byte counts
    EXPECT_EQ(decrypted(GetParam(), in, 3, 0, false, block, d, key),
              decrypted(DecryptPath::Portable, in, 3, 0, false, block, d, key))
        << "block " << block << " key " << std::hex << key;
  }
}

// The blob file's chunks (c = a + 1 and d = b + 1 for all of them), for
// every value of each key byte.
TEST_P(CipherPath, EveryKeyOfTheBlobFile) {
  for (unsigned a = 0; a < 256; ++a) {
    const Cipher in(2, 0, a * 7);
    const uint32_t key = 0xEF070000u | uint32_t(uint8_t(255 - a) << 8) | a;
    EXPECT_EQ(decrypted(GetParam(), in, 2, 0, true, 0, 0, key), decrypted(DecryptPath::Portable, in, 2, 0, true, 0, 0, key))
        << "key " << std::hex << key;
  }
}

// Runs of chunks of every length around the vector widths and a block's
// edges, from first chunks that make c wrap past 255 inside the run.
TEST_P(CipherPath, RunsOfChunks) {
  const struct {
    size_t chunks;
    uint32_t firstChunk;
  } cases[] = {{0, 0},    {1, 0},   {1, 255}, {2, 0},    {2, 255},   {3, 254},  {4, 0},   {7, 250},
               {8, 0},    {9, 251}, {15, 0},  {16, 248}, {17, 247},  {31, 230}, {32, 0},  {33, 240},
               {127, 0},  {128, 0}, {128, 200}, {129, 255}, {256, 0}, {257, 1}};
  for (const auto& c : cases) {
    const Cipher in(c.chunks, 0, unsigned(c.chunks));
    for (uint32_t block : {1u, 17u, 200u}) {
      EXPECT_EQ(decrypted(GetParam(), in, c.chunks, 0, false, block, c.firstChunk, 0x31A1D519u),
                decrypted(DecryptPath::Portable, in, c.chunks, 0, false, block, c.firstChunk, 0x31A1D519u))
          << c.chunks << " chunks from chunk " << c.firstChunk << " of block " << block;
    }
    EXPECT_EQ(decrypted(GetParam(), in, c.chunks, 0, true, 0, 0, 0x31A1D519u),
              decrypted(DecryptPath::Portable, in, c.chunks, 0, true, 0, 0, 0x31A1D519u))
        << c.chunks << " chunks of the blob file";
  }
}

// Ciphertext and plaintext at every offset from a 64-byte boundary.
TEST_P(CipherPath, UnalignedStarts) {
  for (size_t from = 0; from < 64; ++from) {
    const size_t to = (from * 29 + 3) % 64;
    const Cipher in(5, from, unsigned(from));
    EXPECT_EQ(decrypted(GetParam(), in, 5, to, false, 77, 3, 0xEF074959u),
              decrypted(DecryptPath::Portable, in, 5, to, false, 77, 3, 0xEF074959u))
        << "ciphertext at +" << from << ", plaintext at +" << to;
  }
}

INSTANTIATE_TEST_SUITE_P(ThisProcessor, CipherPath, ::testing::ValuesIn(pathsThisProcessorRuns()),
                         [](const auto& info) { return std::string(pdx::DecryptPathKey(info.param)); });

// The portable loop itself against the plain statement of the transform.
TEST(CipherPaths, PortableLoopAgreesWithTheTransform) {
  for (unsigned d = 0; d < 256; d += 5) {
    const Cipher in(4, 0, d);
    const uint32_t key = 0x0A25E09Au ^ (d << 8) ^ (d * 3);
    std::vector<uint8_t> expected(in.bytes);
    pdx::CryptDbBlock(expected.data(), 4 * 256, d + 1, key, false);
    EXPECT_EQ(decrypted(DecryptPath::Portable, in, 4, 0, false, d + 1, 0, key), expected) << "block " << d + 1;
    expected = in.bytes;
    pdx::CryptMbFile(expected, key, false);
    EXPECT_EQ(decrypted(DecryptPath::Portable, in, 4, 0, true, 0, 0, key), expected) << "blob file, key " << key;
  }
}

}  // namespace

namespace {

// A setting picks the path it names, or the fastest slower one where the
// processor does not run it; no setting, or one that names none, the fastest.
TEST(CipherPaths, SettingPicksAPathTheProcessorRuns) {
  const DecryptPath fastest = pathsThisProcessorRuns().back();
  const DecryptPath avx2 = pdx::DecryptPathRuns(DecryptPath::Avx2) ? DecryptPath::Avx2 : DecryptPath::Portable;
  const struct {
    const char* setting;
    DecryptPath expected;
  } cases[] = {{nullptr, fastest},  {"", fastest},         {"portable", DecryptPath::Portable},
               {"avx2", avx2},      {"vbmi", fastest},     {"AVX2", fastest},
               {"portable ", fastest}, {"sse", fastest}};
  for (const auto& c : cases)
    EXPECT_EQ(pdx::DecryptPathKey(pdx::DecryptPathFor(c.setting)), std::string(pdx::DecryptPathKey(c.expected)))
        << "setting " << (c.setting ? c.setting : "(none)");
}

}  // namespace
