// A read-and-write buffer in front of a stream. Over an in-memory stream it passes
// every call straight through. Writes reach the stream when the buffer is full, on a
// seek outside the valid bytes, and at Finish (or destruction).
#pragma once

#include <cstdint>
#include <memory>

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

  // Buffered mode only: room for up to Count bytes (Count is cut to what fits) at
  // the logical position, for the caller to fill in place and then hand over with
  // Wrote, so that the bytes reach the buffer without being copied there.
  uint8_t* WriteSpace(int64_t& Count);
  void Wrote(int64_t Count);

  bool PassThrough() const { return passThrough_; }
  bool Dirty() const { return dirty_; }

private:
  bool outsideBuffer(int64_t P) const;
  void fillBuffer();
  void flushBuffer();
  void readFromBuffer(uint8_t* Buffer, int64_t Count);
  void writeToBuffer(const uint8_t* Buffer, int64_t Count);

  // Only the first dataCount_ bytes are ever read: the rest need no clearing.
  std::unique_ptr<uint8_t[]> buffer_;
  uint32_t dataCount_ = 0;
  uint32_t offset_ = 0;
  int64_t bufferStart_ = 0;
  uint32_t bufferSize_ = 0;
  bool dirty_ = false;
  bool passThrough_;
  bool finished_ = false;
  TStream& stream_;
};
