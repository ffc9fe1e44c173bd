// A source that hands out a byte string in blocks of a chosen size and a sink
// that gathers the output, refusing output past a limit as the engine does.
#pragma once

#include "AbInflate.h"
#include "SysUtils.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// Feeds the stream to the engine in pieces of blockSize bytes, one per NextBlock call. Once the
// data is used up, every further call returns an empty span. For example, 10 bytes with block 4
// come out as 4, 4, 2 and then 0. A block size of 1 puts a block boundary after every byte.
class TBlockSource : public TAbDecompSource {
public:
  TBlockSource(const Bytes& data, size_t blockSize) : data_(data), blockSize_(blockSize) {}
  std::span<const uint8_t> NextBlock() override {
    const size_t n = std::min(blockSize_, data_.size() - pos_);
    std::span<const uint8_t> block(data_.data() + pos_, n);
    pos_ += n;
    ++calls_;
    return block;
  }
  // Counts every NextBlock call, including the empty ones made after the end.
  size_t Calls() const { return calls_; }

private:
  // Held by reference, so the byte string must outlive the source. InflateBytes keeps both inside
  // one call.
  const Bytes& data_;
  size_t blockSize_;
  size_t pos_ = 0;
  size_t calls_ = 0;
};

class TOutputTooLong : public Exception {
public:
  TOutputTooLong() : Exception("output past the declared size") {}
};

class TGatherSink : public TAbDecompSink {
public:
  explicit TGatherSink(size_t limit = SIZE_MAX) : limit_(limit) {}
  void Write(const uint8_t* data, size_t n) override {
    // Compares n with the room left rather than adding it to the size, so a huge n cannot wrap
    // around. With limit 10 and 8 bytes gathered, a write of 3 throws and none of its bytes are
    // stored.
    if (n > limit_ - bytes.size()) throw TOutputTooLong();
    bytes.insert(bytes.end(), data, data + n);
  }
  Bytes bytes;

private:
  size_t limit_;
};

// Decodes a whole stream in one call. Anything Inflate throws reaches the caller unchanged. With
// the default limit, no amount of output is refused.
inline Bytes InflateBytes(const Bytes& stream, TAbInflatePath path, size_t blockSize = 4096,
                          size_t limit = SIZE_MAX) {
  TBlockSource source(stream, blockSize);
  TGatherSink sink(limit);
  Inflate(source, sink, path);
  return sink.bytes;
}

inline Bytes ReadFileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  // Throws rather than returning no bytes, so a missing stream file cannot pass for a stream that
  // decodes to nothing.
  if (!f) throw std::runtime_error("cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Every decoding loop; each must give the same bytes and errors.
constexpr TAbInflatePath kInflatePaths[] = {TAbInflatePath::ipFast, TAbInflatePath::ipFastBaseline,
                                            TAbInflatePath::ipPlain};

inline const char* PathName(TAbInflatePath path) {
  switch (path) {
    case TAbInflatePath::ipFast: return "fast";
    case TAbInflatePath::ipFastBaseline: return "fast, baseline";
    case TAbInflatePath::ipPlain: return "plain";
  }
  // Reached only for a value outside the three listed paths.
  return "?";
}
