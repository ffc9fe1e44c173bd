// Builds small RIFF WAVE files for the tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace wavetest {

// Little-endian, and only the low 16 bits of v are written.
inline void put16(std::vector<uint8_t>& b, unsigned v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
// Little-endian, lowest byte first.
inline void put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
// Copies exactly four characters, so the tag must have at least four.
inline void putTag(std::vector<uint8_t>& b, const char* tag) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(tag[i]));
}

// The defaults describe 16-bit mono PCM at 8 kHz, tag 1.
struct Spec {
  unsigned formatTag = 1;
  unsigned channels = 1;
  uint32_t rate = 8000;
  unsigned bits = 16;
  uint32_t frames = 800;           // 100 ms at 8 kHz
  std::vector<uint8_t> before;     // extra chunks between fmt and data
  long dataSizeDelta = 0;          // stated data size minus the real one
};

// Fills every field from the arguments, in the field order.
inline Spec pcm(unsigned tag, unsigned channels, uint32_t rate, unsigned bits, uint32_t frames,
                std::vector<uint8_t> before = {}, long dataSizeDelta = 0) {
  Spec s;
  s.formatTag = tag;
  s.channels = channels;
  s.rate = rate;
  s.bits = bits;
  s.frames = frames;
  s.before = std::move(before);
  s.dataSizeDelta = dataSizeDelta;
  return s;
}

// A sine tone of 440 Hz laid out as s describes.
inline std::vector<uint8_t> makeWave(const Spec& s) {
  std::vector<uint8_t> fmt;
  put16(fmt, s.formatTag);
  put16(fmt, s.channels);
  put32(fmt, s.rate);
  // Bytes per frame. For example, stereo 16-bit gives 2 × 2 = 4, and a byte rate at 8 kHz of
  // 32000.
  const unsigned block = s.channels * (s.bits / 8);
  put32(fmt, s.rate * block);
  put16(fmt, block);
  put16(fmt, s.bits);
  std::vector<uint8_t> data;
  for (uint32_t i = 0; i < s.frames; ++i) {
    // A rate of 0 gives silence instead of dividing by zero, and the tone is at half scale.
    double v = s.rate == 0 ? 0.0 : std::sin(2 * 3.14159265358979 * 440.0 * i / s.rate) * 0.5;
    for (unsigned c = 0; c < s.channels; ++c) {
      // 8-bit samples are unsigned around 128. Wider ones are signed at (2^(bits-1) - 1) × v,
      // written low byte first.
      if (s.bits == 8) data.push_back(uint8_t(128 + int(v * 127)));
      else {
        long sample = long(v * ((1L << (s.bits - 1)) - 1));
        for (unsigned k = 0; k < s.bits / 8; ++k) data.push_back(uint8_t(sample >> (8 * k)));
      }
    }
  }
  std::vector<uint8_t> out;
  putTag(out, "RIFF");
  // Counts "WAVE", both chunk headers and all bodies. The default spec gives 4 + 8 + 16 + 0 + 8 +
  // 1600 = 1636.
  put32(out, uint32_t(4 + 8 + fmt.size() + s.before.size() + 8 + data.size()));
  putTag(out, "WAVE");
  putTag(out, "fmt ");
  put32(out, uint32_t(fmt.size()));
  out.insert(out.end(), fmt.begin(), fmt.end());
  out.insert(out.end(), s.before.begin(), s.before.end());
  putTag(out, "data");
  // Only the stated data size is shifted by the delta. The RIFF size above still uses the real
  // size.
  put32(out, uint32_t(long(data.size()) + s.dataSizeDelta));
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

}  // namespace wavetest
