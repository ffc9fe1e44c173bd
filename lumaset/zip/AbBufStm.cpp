#include "AbBufStm.h"

#include <algorithm>
#include <cstring>

TAbBufferedStream::TAbBufferedStream(TStream& Stream, uint32_t BufSize)
    : passThrough_(dynamic_cast<TCustomMemoryStream*>(&Stream) != nullptr), stream_(Stream) {
  if (!passThrough_) {
    bufferSize_ = std::max<uint32_t>(BufSize, 1);
    buffer_.reset(new uint8_t[bufferSize_]);
    bufferStart_ = stream_.Position();
  }
}

TAbBufferedStream::~TAbBufferedStream() {
  try {
    Finish();
  } catch (...) {
  }
}

void TAbBufferedStream::Finish() {
  if (passThrough_ || finished_) return;
  finished_ = true;
  if (dirty_) flushBuffer();
  stream_.Seek(bufferStart_ + offset_, soBeginning);
}

int64_t TAbBufferedStream::Position() const {
  return passThrough_ ? stream_.Position() : bufferStart_ + offset_;
}

bool TAbBufferedStream::outsideBuffer(int64_t P) const {
  int64_t d = P - bufferStart_;
  return d < 0 || d > dataCount_;
}

void TAbBufferedStream::Seek(int64_t P) {
  if (passThrough_) {
    stream_.SetPosition(P);
    return;
  }
  if (outsideBuffer(P)) {
    if (dirty_) flushBuffer();
    stream_.SetPosition(P);
    offset_ = 0;
    dataCount_ = 0;
    bufferStart_ = P;
  } else {
    offset_ = static_cast<uint32_t>(P - bufferStart_);
  }
}

void TAbBufferedStream::Read(void* Buffer, int64_t Count) {
  if (passThrough_) {
    stream_.Read(Buffer, Count);
    return;
  }
  if (dirty_ && outsideBuffer(bufferStart_ + offset_ + Count)) {
    flushBuffer();
    fillBuffer();
  }
  readFromBuffer(static_cast<uint8_t*>(Buffer), Count);
}

void TAbBufferedStream::fillBuffer() {
  bufferStart_ = stream_.Position();
  dataCount_ = static_cast<uint32_t>(std::max<int64_t>(stream_.Read(buffer_.get(), bufferSize_), 0));
  if (dataCount_ == 0) throw EReadError();
  offset_ = 0;
}

void TAbBufferedStream::readFromBuffer(uint8_t* Buffer, int64_t Count) {
  while (Count > 0) {
    while (offset_ >= dataCount_) fillBuffer();
    uint32_t n = static_cast<uint32_t>(std::min<int64_t>(dataCount_ - offset_, Count));
    std::memcpy(Buffer, buffer_.get() + offset_, n);
    offset_ += n;
    Buffer += n;
    Count -= n;
  }
}

void TAbBufferedStream::Write(const void* Buffer, int64_t Count) {
  if (passThrough_) {
    stream_.WriteBuffer(Buffer, Count);
    return;
  }
  writeToBuffer(static_cast<const uint8_t*>(Buffer), Count);
}

uint8_t* TAbBufferedStream::WriteSpace(int64_t& Count) {
  if (offset_ >= bufferSize_) flushBuffer();
  Count = std::min<int64_t>(Count, bufferSize_ - offset_);
  return buffer_.get() + offset_;
}

void TAbBufferedStream::Wrote(int64_t Count) {
  if (Count <= 0) return;
  offset_ += static_cast<uint32_t>(Count);
  dirty_ = true;
  dataCount_ = std::max(dataCount_, offset_);
}

void TAbBufferedStream::writeToBuffer(const uint8_t* Buffer, int64_t Count) {
  // Whole buffers written while the buffer is empty go to the stream as they are,
  // in writes of the buffer's size: the stream then stands at bufferStart_.
  while (Count >= bufferSize_ && dataCount_ == 0 && !dirty_) {
    stream_.WriteBuffer(Buffer, bufferSize_);
    bufferStart_ += bufferSize_;
    Buffer += bufferSize_;
    Count -= bufferSize_;
  }
  while (Count > 0) {
    while (offset_ >= bufferSize_) flushBuffer();
    uint32_t n = static_cast<uint32_t>(std::min<int64_t>(bufferSize_ - offset_, Count));
    std::memcpy(buffer_.get() + offset_, Buffer, n);
    offset_ += n;
    Buffer += n;
    Count -= n;
    dirty_ = true;
    dataCount_ = std::max(dataCount_, offset_);
  }
}

void TAbBufferedStream::flushBuffer() {
  stream_.SetPosition(bufferStart_);
  stream_.WriteBuffer(buffer_.get(), dataCount_);
  dirty_ = false;
  stream_.SetPosition(bufferStart_ + offset_);
  offset_ = 0;
  dataCount_ = 0;
  bufferStart_ = stream_.Position();
}
