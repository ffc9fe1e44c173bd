/*
 * Keeps a stream's bytes in a memory buffer until its size would pass the memory limit, then moves
 * them once into a swap file in the swap folder (or the host's temporary folder) and serves every
 * later read, write and resize from that file. Write and SetSize grow through growTo, which checks
 * MaxSize, opens the swap file before the buffer would pass the limit, and otherwise resizes the
 * buffer. pos_ and size_ are kept by the stream itself in both modes. Nothing resets swap_, so a
 * stream that has swapped stays on its file even when shrunk.
 */
#include "AbVMStrm.h"

#include <algorithm>
#include <cstring>

#include "AbExcept.h"
#include "FileSys.h"
#include "TempFiles.h"

namespace {

[[noreturn]] void tooMany(int32_t code, int64_t count) {
  throw EAbException(Format(AbArchiveMessage(code), {count}), code);
}

}  // namespace

// A negative limit becomes 0, so with a limit of 0 the first growth already opens the swap file.
TAbVirtualMemoryStream::TAbVirtualMemoryStream(int64_t MemoryLimit, std::string SwapFolder)
    : limit_(std::max<int64_t>(MemoryLimit, 0)), swapFolder_(std::move(SwapFolder)) {}

TAbVirtualMemoryStream::~TAbVirtualMemoryStream() = default;

void TAbVirtualMemoryStream::openSwap() {
  const std::string folder = swapFolder_.empty() ? winhost::TempFolder() : swapFolder_;
  // A file without a name where the host has those, so that a killed process
  // leaves nothing behind; else a private named one, unlinked at once.
  swap_ = winhost::CreateUnnamedFile(folder);
  if (swap_) {
    swapName_ = swap_->FileName();
  } else {
    try {
      swap_ = winhost::CreateUniqueFile(folder, "abvms");
    } catch (const EFCreateError&) {
      throw EAbVMSErrorOpenSwap(folder);
    }
    swapName_ = swap_->FileName();
    // Nobody needs the name any more: the file goes when the stream closes it.
    DeleteFile(swapName_);
  }
  if (swap_->Seek(0, soBeginning) != 0) throw EAbVMSSeekFail(swapName_);
  try {
    swap_->WriteBuffer(memory_.data(), size_);
  } catch (const EWriteError&) {
    throw EAbVMSWriteFail(static_cast<int32_t>(size_), swapName_);
  }
  // Swapping with an empty vector frees the buffer's capacity, which clear would keep.
  std::vector<uint8_t>().swap(memory_);
}

void TAbVirtualMemoryStream::growTo(int64_t newSize) {
  if (newSize > MaxSize) tooMany(AbVMSWriteTooManyBytes, newSize - size_);
  // openSwap copies only the current size_ bytes; the growth itself comes from the caller's write
  // or SetSize.
  if (!swap_ && newSize > limit_) openSwap();
  if (!swap_) memory_.resize(static_cast<size_t>(newSize));
}

int64_t TAbVirtualMemoryStream::Read(void* Buffer, int64_t Count) {
  if (Count > MaxSize) tooMany(AbVMSReadTooManyBytes, Count);
  // A position past the end, which Seek allows, reads 0 bytes.
  const int64_t n = std::min(Count, size_ - pos_);
  if (n <= 0) return 0;
  if (swap_) {
    if (swap_->Seek(pos_, soBeginning) != pos_) throw EAbVMSSeekFail(swapName_);
    try {
      swap_->ReadBuffer(Buffer, n);
    } catch (const EReadError&) {
      throw EAbVMSReadFail(static_cast<int32_t>(n), swapName_);
    }
  } else {
    std::memcpy(Buffer, memory_.data() + pos_, static_cast<size_t>(n));
  }
  pos_ += n;
  return n;
}

int64_t TAbVirtualMemoryStream::Write(const void* Buffer, int64_t Count) {
  if (Count <= 0) return 0;
  // Checked as MaxSize - pos_ so that pos_ + Count cannot overflow.
  if (Count > MaxSize - pos_) tooMany(AbVMSWriteTooManyBytes, Count);
  const int64_t end = pos_ + Count;
  if (end > size_) growTo(end);  // a gap before pos_ reads as zero bytes
  if (swap_) {
    if (swap_->Seek(pos_, soBeginning) != pos_) throw EAbVMSSeekFail(swapName_);
    try {
      swap_->WriteBuffer(Buffer, Count);
    } catch (const EWriteError&) {
      throw EAbVMSWriteFail(static_cast<int32_t>(Count), swapName_);
    }
  } else {
    std::memcpy(memory_.data() + pos_, Buffer, static_cast<size_t>(Count));
  }
  pos_ = end;
  size_ = std::max(size_, end);
  return Count;
}

int64_t TAbVirtualMemoryStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  int64_t base;
  switch (Origin) {
    case soBeginning: base = 0; break;
    case soCurrent: base = pos_; break;
    case soEnd: base = size_; break;
    default: throw EAbVMSInvalidOrigin(static_cast<int32_t>(Origin));
  }
  // A negative target returns -1 and keeps pos_; a target past the end is kept and only grows the
  // stream on a later write.
  if (base + Offset < 0) return -1;
  pos_ = base + Offset;
  return pos_;
}

void TAbVirtualMemoryStream::SetSize(int64_t NewSize) {
  NewSize = std::max<int64_t>(NewSize, 0);
  if (NewSize > size_) {
    growTo(NewSize);
  } else if (!swap_) {
    memory_.resize(static_cast<size_t>(NewSize));
  }
  if (swap_) {
    try {
      swap_->SetSize(NewSize);
    } catch (const EWriteError&) {
      throw EAbVMSWriteFail(static_cast<int32_t>(NewSize - size_), swapName_);
    }
  }
  size_ = NewSize;
  // With size 100 and pos_ 80, SetSize(50) pulls pos_ back to 50.
  pos_ = std::min(pos_, size_);
}
