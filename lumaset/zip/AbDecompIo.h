// What one compression method sees of the decompression engine: a source of the
// entry's compressed bytes, already decrypted, and a sink for the entry's bytes.
// The engine owns both; a method only pulls blocks and pushes output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

class TAbDecompSource {
public:
  virtual ~TAbDecompSource() = default;
  // The next block of compressed data (up to the engine's 4096-byte input buffer),
  // valid until the next call. An empty span: the entry's data has ended.
  virtual std::span<const uint8_t> NextBlock() = 0;
};

class TAbDecompSink {
public:
  virtual ~TAbDecompSink() = default;
  // Takes the next n bytes of the entry. Raises when the output would pass the
  // entry's declared uncompressed size, or when the user aborted in progress.
  virtual void Write(const uint8_t* data, size_t n) = 0;
};
