// In-memory ends for calling a method decoder directly: a source that hands out the
// compressed bytes in blocks of a chosen size, and a sink that collects the output
// and refuses bytes past the declared size, as the engine's does.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

#include "AbDecompIo.h"

namespace testio {

using Bytes = std::vector<uint8_t>;

class MemorySource : public TAbDecompSource {
public:
  explicit MemorySource(const uint8_t* data, size_t size, size_t block = 4096)
      : data_(data), size_(size), block_(block ? block : 1) {}
  explicit MemorySource(const Bytes& data, size_t block = 4096) : MemorySource(data.data(), data.size(), block) {}
  std::span<const uint8_t> NextBlock() override {
    size_t n = std::min(block_, size_ - at_);
    std::span<const uint8_t> s(data_ + at_, n);
    at_ += n;
    ++calls_;
    return s;
  }
  size_t Calls() const { return calls_; }

private:
  const uint8_t* data_;
  size_t size_, block_, at_ = 0, calls_ = 0;
};

struct SizeExceeded : std::runtime_error {
  SizeExceeded() : std::runtime_error("output past the declared size") {}
};

class MemorySink : public TAbDecompSink {
public:
  explicit MemorySink(uint64_t limit = UINT64_MAX) : limit_(limit) {}
  void Write(const uint8_t* data, size_t n) override {
    if (bytes.size() + n > limit_) throw SizeExceeded();
    bytes.insert(bytes.end(), data, data + n);
  }
  Bytes bytes;

private:
  uint64_t limit_;
};

// Bits least significant first, as the ZIP methods store them.
class BitWriter {
public:
  void Put(uint32_t value, unsigned n) {
    for (unsigned i = 0; i < n; ++i) {
      if (used_ == 0) bytes_.push_back(0);
      bytes_.back() = static_cast<uint8_t>(bytes_.back() | ((value >> i) & 1) << used_);
      used_ = (used_ + 1) & 7;
    }
  }
  const Bytes& bytes() const { return bytes_; }

private:
  Bytes bytes_;
  unsigned used_ = 0;
};

}  // namespace testio
