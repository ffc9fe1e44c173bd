// Our own RIFF/WAVE reader: finds the format and the sample data of a WAVE
// file held in memory and says, in words, why a file cannot be played.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace winhost::media {

struct WaveFormat {
  uint16_t formatTag = 0;      // 1 = PCM (also given for PCM in an extensible header)
  uint16_t channels = 0;
  uint32_t sampleRate = 0;     // frames per second
  uint16_t bitsPerSample = 0;  // 8, 16, 24 or 32
  uint16_t blockAlign = 0;     // bytes per frame
};

struct WaveData {
  WaveFormat format;
  std::span<const uint8_t> samples;  // whole frames only, inside the parsed bytes
  std::string error;                 // empty when the file can be played
  bool ok() const { return error.empty(); }
  // Length of the sound in milliseconds.
  int64_t durationMs() const;
};

// Reads the chunks of a RIFF WAVE file. Plays PCM with 8, 16, 24 or 32 bits per
// sample, 1 to 8 channels, 1 Hz to 768 kHz. A data chunk whose stated size runs
// past the end of the bytes is cut to what is there; everything else that does
// not fit gives an error text and no samples. Reads nothing outside `bytes`.
WaveData parseWave(std::span<const uint8_t> bytes);

// The multimedia view's header rule: the first 45 bytes, with zero bytes read
// as blanks, contain "RIFF" and "WAV".
bool looksLikeWave(std::span<const uint8_t> bytes);

}  // namespace winhost::media
