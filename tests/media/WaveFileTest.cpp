/*
 * Tests the WAVE reader in two parts. The first is parseWave, which takes a file's bytes and gives
 * either the format, the samples and a duration, or an error text saying why the sound cannot be
 * played. The second is looksLikeWave, a quick check on a file's first bytes. Test files come from
 * WaveBuilder, some patched at offsets of its fixed layout: the RIFF header is 12 bytes, the fmt
 * chunk body runs from byte 20 to 35, and the data chunk starts at 36.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "WaveBuilder.h"
#include "WaveFile.h"
#include "Cases.h"

using winhost::media::looksLikeWave;
using winhost::media::parseWave;
using wavetest::makeWave;
using wavetest::Spec;

namespace {

// The stated size is 3 but a pad byte follows, so the reader must skip 4 bytes to reach the data
// chunk.
std::vector<uint8_t> oddListChunk() {
  std::vector<uint8_t> b;
  wavetest::putTag(b, "LIST");
  wavetest::put32(b, 3);
  b.insert(b.end(), {'a', 'b', 'c', 0});  // three bytes and the pad byte
  return b;
}

// Each duration is frames over rate. For example, 11025 / 22050 is 500 ms and 441 / 44100 is 10
// ms.
TEST(WaveReader, PlaysThePcmLayoutsItKnows) {
  struct Case {
    const char* name;
    Spec spec;
    int64_t ms;
  };
  const Case cases[] = {
      {"8-bit mono", wavetest::pcm(1, 1, 8000, 8, 800), 100},
      {"16-bit stereo", wavetest::pcm(1, 2, 22050, 16, 11025), 500},
      {"24-bit mono", wavetest::pcm(1, 1, 48000, 24, 4800), 100},
      {"32-bit stereo", wavetest::pcm(1, 2, 44100, 32, 441), 10},
      {"odd chunk before the data", wavetest::pcm(1, 1, 8000, 16, 80, oddListChunk()), 10},
      {"data size past the end is cut", wavetest::pcm(1, 1, 8000, 16, 80, {}, 1000), 10},
  };
  testsupport::ForEachCase(cases, [&](const Case& c) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = makeWave(c.spec);
    auto w = parseWave(bytes);
    ASSERT_TRUE(w.ok()) << w.error;
    EXPECT_EQ(w.format.channels, c.spec.channels);
    EXPECT_EQ(w.format.sampleRate, c.spec.rate);
    EXPECT_EQ(w.format.bitsPerSample, c.spec.bits);
    // Expected sample bytes are frames × channels × bytes per sample. For the row with an
    // oversized data size, that is still the 160 bytes really present.
    EXPECT_EQ(w.samples.size(), size_t(c.spec.frames) * c.spec.channels * c.spec.bits / 8);
    EXPECT_EQ(w.durationMs(), c.ms);
  });
}

// A stereo 16-bit sound of 80 frames whose format chunk is WAVE_FORMAT_EXTENSIBLE
// with the PCM sub-format, its 40 bytes cut to the first Size (and padded to an
// even length).
std::vector<uint8_t> extensibleWave(uint32_t size = 40) {
  // Builds on a plain stereo 16-bit file and swaps in a longer format chunk.
  std::vector<uint8_t> b = makeWave(wavetest::pcm(1, 2, 8000, 16, 80));
  std::vector<uint8_t> body;
  wavetest::put16(body, 0xFFFE);
  // Bytes 22 to 35 of the plain file are the 14 bytes from channels to bits per sample.
  body.insert(body.end(), b.begin() + 22, b.begin() + 36);  // channels .. bits
  // Then come the extension size of 22, 16 valid bits and the channel mask.
  wavetest::put16(body, 22);
  wavetest::put16(body, 16);
  wavetest::put32(body, 3);
  const uint8_t guid[16] = {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
  body.insert(body.end(), guid, guid + 16);
  // The body is 40 bytes. A size of 39 keeps all 40 bytes while the chunk states 39, and a size of
  // 16 cuts it to the plain layout.
  body.resize(size + (size & 1u));
  // Keeps the first 12 bytes of the plain file, its RIFF header, unchanged.
  std::vector<uint8_t> ext(b.begin(), b.begin() + 12);
  wavetest::putTag(ext, "fmt ");
  wavetest::put32(ext, size);
  ext.insert(ext.end(), body.begin(), body.end());
  // Appends the data chunk, which starts at byte 36 of the plain file.
  ext.insert(ext.end(), b.begin() + 36, b.end());
  return ext;
}

TEST(WaveReader, ExtensibleHeaderWithPcmIsPlayable) {
  auto w = parseWave(extensibleWave());
  ASSERT_TRUE(w.ok()) << w.error;
  EXPECT_EQ(w.format.formatTag, 1);
  // The reported tag is 1, and 80 frames × 2 channels × 2 bytes = 320 sample bytes.
  EXPECT_EQ(w.samples.size(), 320u);
}

TEST(WaveReader, GivesAReasonForWhatItCannotPlay) {
  auto withByte = [](std::vector<uint8_t> b, size_t at, uint8_t v) {
    b.at(at) = v;
    return b;
  };
  std::vector<uint8_t> good = makeWave({});
  // The RIFF header followed directly by the data chunk, with no fmt chunk.
  std::vector<uint8_t> noFmt(good.begin(), good.begin() + 12);
  noFmt.insert(noFmt.end(), good.begin() + 36, good.end());
  // Ends after the fmt chunk, with no data chunk.
  std::vector<uint8_t> noData(good.begin(), good.begin() + 36);
  std::vector<uint8_t> shortFmt = good;
  // Byte 19 is the top byte of the fmt chunk size, so the stated size becomes far larger than the
  // file.
  shortFmt[19] = 0x7f;  // the format chunk claims to run past the end
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* reason;
  };
  const Case cases[] = {
      {"empty", {}, "not a RIFF WAVE file"},
      {"not RIFF", withByte(good, 0, 'X'), "not a RIFF WAVE file"},
      {"not WAVE", withByte(good, 8, 'X'), "not a RIFF WAVE file"},
      {"ADPCM", makeWave(wavetest::pcm(2, 1, 8000, 16, 80)), "compressed (format 2)"},
      {"12-bit", makeWave(wavetest::pcm(1, 1, 8000, 16, 80)) /* patched below */, "12-bit"},
      {"no channels", makeWave(wavetest::pcm(1, 0, 8000, 16, 80)), "0 channels"},
      {"no rate", makeWave(wavetest::pcm(1, 1, 0, 16, 80)), "sample rate of 0 Hz"},
      {"no format chunk", noFmt, "data comes before its format"},
      {"no data chunk", noData, "holds no samples"},
      {"no samples", makeWave(wavetest::pcm(1, 1, 8000, 16, 0)), "holds no samples"},
      {"format cut short", shortFmt, "cut short"},
      {"extensible format one byte short", extensibleWave(39), "extended format description is too short"},
      {"extensible format of the plain size", extensibleWave(16), "extended format description is too short"},
  };
  // Each case is copied, so the patch below changes the copy, not the const table.
  for (Case c : cases) {
    SCOPED_TRACE(c.name);
    // Byte 34 is the low byte of bits per sample, so the 16-bit file now states 12 bits.
    if (std::string(c.name) == "12-bit") c.bytes[34] = 12;
    auto w = parseWave(c.bytes);
    EXPECT_FALSE(w.ok());
    EXPECT_NE(w.error.find(c.reason), std::string::npos) << w.error;
    // No samples are kept on any failure.
    EXPECT_TRUE(w.samples.empty());
  }
}

TEST(WaveReader, HeaderRuleLooksForRiffAndWavInTheFirst45Bytes) {
  auto bytes = [](std::string s) { return std::vector<uint8_t>(s.begin(), s.end()); };
  std::string pad40(40, 'x');
  struct Case {
    const char* name;
    std::vector<uint8_t> head;
    bool wave;
  };
  // The explicit length keeps the embedded zero, which would otherwise end the string.
  std::string zeros("RI\0FF", 5);
  const Case cases[] = {
      {"a real WAVE file", makeWave({}), true},
      {"RIFF and WAV anywhere in the head", bytes("xxRIFFxxxxxxxxWAVxx"), true},
      {"zero bytes read as blanks", bytes(std::string("RIFF\0\0\0\0WAVE", 12)), true},
      {"WAV ends at byte 45", bytes("RIFF" + std::string(38, 'x') + "WAV"), true},
      {"WAV crosses byte 45", bytes("RIFF" + std::string(39, 'x') + "WAV"), false},
      {"RIFF only", bytes("RIFF" + pad40), false},
      {"WAV only", bytes("WAVE" + pad40), false},
      {"a zero inside the word", bytes(zeros + "WAV"), false},
      {"empty", {}, false},
      {"case matters", bytes("riff wave"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(looksLikeWave(c.head), c.wave);
  }
}

}  // namespace
