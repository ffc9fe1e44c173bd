// The scratch stream for an entry's new data: bytes are kept in memory up to a
// limit, and once the stream grows past it they move to a swap file that only this
// process can reach: a file without a name where the host allows it, else one made
// with an exclusive create, owner-only, and unlinked at once. Its failures are the
// archive messages 200 to 206.
//
//   TAbVirtualMemoryStream s;          // 1 MiB in memory, then the swap file
//   s.WriteBuffer(data, n);
//   s.SetPosition(0); s.ReadBuffer(buf, n);
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Streams.h"

class TAbVirtualMemoryStream : public TStream {
public:
  static constexpr int64_t DefaultMemoryLimit = int64_t{1} << 20;
  // The largest stream: an entry's sizes are 32-bit and archive offsets signed.
  static constexpr int64_t MaxSize = INT32_MAX;

  explicit TAbVirtualMemoryStream(int64_t MemoryLimit = DefaultMemoryLimit, std::string SwapFolder = {});
  ~TAbVirtualMemoryStream() override;
  TAbVirtualMemoryStream(const TAbVirtualMemoryStream&) = delete;
  TAbVirtualMemoryStream& operator=(const TAbVirtualMemoryStream&) = delete;

  // 200 for a count above MaxSize; 203 or 204 when the swap file fails.
  int64_t Read(void* Buffer, int64_t Count) override;
  // 206 when the stream would grow past MaxSize; 202 when no swap file can be made;
  // 203 or 205 when it fails.
  int64_t Write(const void* Buffer, int64_t Count) override;
  // 201 for an origin other than 0, 1 and 2.
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t Size() override { return size_; }
  void SetSize(int64_t NewSize) override;

  bool Swapped() const { return swap_ != nullptr; }
  const std::string& SwapFileName() const { return swapName_; }

private:
  void growTo(int64_t newSize);
  void openSwap();

  int64_t limit_;
  std::string swapFolder_;
  std::vector<uint8_t> memory_;
  std::unique_ptr<TFileStream> swap_;
  std::string swapName_;
  int64_t size_ = 0;
  int64_t pos_ = 0;
};
