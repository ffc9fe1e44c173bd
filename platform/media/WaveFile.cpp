/*
 * Decodes a RIFF WAVE file held in memory into its PCM format and a span over its whole sample
 * frames, or into a sentence saying why it cannot be played. parseWave walks the chunks from byte
 * 12. It hands the "fmt " body to readFormat, which checks and normalizes it, and it returns at
 * the first "data" chunk. The samples point into the caller's bytes, so those bytes must outlive
 * the result. looksLikeWave is a separate, looser test of the header alone.
 */
#include "WaveFile.h"

#include <algorithm>
#include <string_view>

namespace winhost::media {
namespace {

// The caller must make sure at+1 lies inside the span.
uint16_t le16(std::span<const uint8_t> b, std::size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

uint32_t le32(std::span<const uint8_t> b, std::size_t at) {
  return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
         (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// Callers only ask where at least four bytes remain: offsets 0 and 8 after the 12-byte size check,
// or a chunk start with at+8 <= end.
bool tagIs(std::span<const uint8_t> b, std::size_t at, std::string_view tag) {
  return std::equal(tag.begin(), tag.end(), b.begin() + static_cast<std::ptrdiff_t>(at),
                    [](char c, uint8_t u) { return static_cast<uint8_t>(c) == u; });
}

// Every failing result comes from here, so ok() is false exactly when a reason is set, and the
// samples then stay empty.
WaveData failure(std::string why) {
  WaveData d;
  d.error = std::move(why);
  return d;
}

// The sub-format GUID of PCM in an extensible header: 00000001-0000-0010-8000-00AA00389B71.
constexpr uint8_t kPcmGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                      0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Reads the "fmt " chunk body into the format; returns an error text or "".
std::string readFormat(std::span<const uint8_t> body, WaveFormat& f) {
  if (body.size() < 16) return "The sound's format description is too short";
  f.formatTag = le16(body, 0);
  f.channels = le16(body, 2);
  f.sampleRate = le32(body, 4);
  f.blockAlign = le16(body, 12);
  f.bitsPerSample = le16(body, 14);
  // The extensible header is accepted only when bytes 24..25 read 1 and the sub-format tail
  // matches. It is then treated as plain PCM, tag 1.
  if (f.formatTag == 0xFFFE) {
    if (body.size() < 40) return "The sound's extended format description is too short";
    if (le16(body, 24) != 1 || !std::equal(std::begin(kPcmGuidTail), std::end(kPcmGuidTail), body.begin() + 26))
      return "The sound is compressed in a format that cannot be played";
    f.formatTag = 1;
  }
  if (f.formatTag != 1)
    return "The sound is compressed (format " + std::to_string(f.formatTag) + ") and cannot be played";
  if (f.bitsPerSample != 8 && f.bitsPerSample != 16 && f.bitsPerSample != 24 && f.bitsPerSample != 32)
    return "The sound has " + std::to_string(f.bitsPerSample) + "-bit samples, which cannot be played";
  if (f.channels < 1 || f.channels > 8)
    return "The sound has " + std::to_string(f.channels) + " channels, which cannot be played";
  if (f.sampleRate < 1 || f.sampleRate > 768000)
    return "The sound's sample rate of " + std::to_string(f.sampleRate) + " Hz cannot be played";
  // The frame size is rebuilt from channels and sample width; for example, 2 channels of 24-bit
  // samples give 6. Channels are at least 1 and bits at least 8, so it is never 0, which the
  // modulus in parseWave relies on.
  const unsigned frame = static_cast<unsigned>(f.channels) * (f.bitsPerSample / 8u);
  if (f.blockAlign != frame) f.blockAlign = static_cast<uint16_t>(frame);  // trust the sample layout
  return {};
}

}  // namespace

int64_t WaveData::durationMs() const {
  // For example, 88200 sample bytes of 16-bit stereo (blockAlign 4) at 44100 Hz give 22050 frames
  // and 500 ms. The division rounds down.
  if (!ok() || format.blockAlign == 0 || format.sampleRate == 0) return 0;
  const int64_t frames = static_cast<int64_t>(samples.size() / format.blockAlign);
  return frames * 1000 / format.sampleRate;
}

WaveData parseWave(std::span<const uint8_t> bytes) {
  if (bytes.size() < 12 || !tagIs(bytes, 0, "RIFF") || !tagIs(bytes, 8, "WAVE"))
    return failure("The sound is not a RIFF WAVE file");
  // The RIFF size may claim more than there is; the chunks end at the bytes' end.
  const std::size_t end = bytes.size();
  std::size_t at = 12;
  bool haveFormat = false;
  WaveData d;
  // Each chunk needs an 8-byte header of tag and size; a trailing scrap shorter than that ends the
  // walk.
  while (at + 8 <= end) {
    const uint32_t size = le32(bytes, at + 4);
    const std::size_t body = at + 8;
    const std::size_t available = end - body;
    if (tagIs(bytes, at, "fmt ")) {
      // A format chunk that is cut short is an error, unlike a data chunk, which is trimmed below.
      if (size > available) return failure("The sound's format description is cut short");
      std::string why = readFormat(bytes.subspan(body, size), d.format);
      if (!why.empty()) return failure(why);
      haveFormat = true;
    } else if (tagIs(bytes, at, "data")) {
      // The walk stops at the first data chunk, so the format chunk must come before it.
      if (!haveFormat) return failure("The sound's data comes before its format description");
      std::size_t length = std::min<std::size_t>(size, available);
      // The length is trimmed to whole frames: a stated size of 1001 with blockAlign 4 keeps 1000
      // bytes.
      length -= length % d.format.blockAlign;
      d.samples = bytes.subspan(body, length);
      if (d.samples.empty()) return failure("The sound holds no samples");
      return d;
    }
    // A chunk that claims more bytes than remain ends the walk, since no further chunk could
    // follow it.
    if (size > available) break;
    // Chunks are padded to an even length.
    at = body + size + (size & 1u);
  }
  // This is reached when the chunks run out before any data chunk.
  return failure(haveFormat ? "The sound holds no samples" : "The sound has no format description");
}

bool looksLikeWave(std::span<const uint8_t> bytes) {
  // Only the first 45 bytes are looked at, or fewer when the input is shorter. The two texts may
  // stand anywhere among them, so this test passes files that parseWave can still reject.
  std::string head(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(45, bytes.size())));
  std::replace(head.begin(), head.end(), '\0', ' ');
  return head.find("RIFF") != std::string::npos && head.find("WAV") != std::string::npos;
}

}  // namespace winhost::media
