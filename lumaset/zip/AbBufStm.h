// A read-and-write buffer in front of a stream. Over an in-memory stream it passes
// every call straight through. Writes reach the stream when the buffer is full, on a
// seek outside the valid bytes, and at Finish (or destruction).
#pragma once

#include <cstdint>
#include <vector>

#include "Streams.h"

class TAbBufferedStream {
public:
  TAbBufferedStream(TStream& Stream, uint32_t BufSize);
  // Delivers pending bytes and leaves the stream at the logical position; a failure
  // there is dropped (call Finish first to see it).
  ~TAbBufferedStream();
  TAbBufferedStream(const TAbBufferedStream&) = delete;
  TAbBufferedStream& operator=(const TAbBufferedStream&) = delete;

  int64_t Position() const;
  void Seek(int64_t P);
  void Read(void* Buffer, int64_t Count);
  void Write(const void* Buffer, int64_t Count);
  // What the destructor does, with its failures raised (EWriteError).
  void Finish();

  bool PassThrough() const { return passThrough_; }
  bool Dirty() const { return dirty_; }

private:
  bool outsideBuffer(int64_t P) const;
  void fillBuffer();
  void flushBuffer();
  void readFromBuffer(uint8_t* Buffer, int64_t Count);
  void writeToBuffer(const uint8_t* Buffer, int64_t Count);

  std::vector<uint8_t> buffer_;
  uint32_t dataCount_ = 0;
  uint32_t offset_ = 0;
  int64_t bufferStart_ = 0;
  uint32_t bufferSize_ = 0;
  bool dirty_ = false;
  bool passThrough_;
  bool finished_ = false;
  TStream& stream_;
};
