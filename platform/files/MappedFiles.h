// Whole files read through the memory: mapped read-only, at the size they had
// when opened, for readers that address a big file's bytes in place. Also the
// state of a file as one key, and large blocks of memory of their own.
//
//   auto map = winhost::MappedFile::Open("/data/sound.db");
//   if (map) Parse(map->bytes());   // ...; map->changed(): the file was cut meanwhile
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace winhost {

// A whole file mapped read-only, at the size it had when opened. Should the
// file be cut shorter while mapped, a read of a page that is gone gets a page
// of zeros in its place and changed() becomes true, so callers can tell and
// report it; a read of a page that is there is a plain memory read. The
// mapping lasts as long as the object.
class MappedFile {
public:
  // nullptr when no file has that host path; raises EFOpenError ("Cannot open
  // file %s" with the file's name) when it is no regular file or cannot be read.
  // A FIFO is refused without waiting for a writer.
  static std::shared_ptr<const MappedFile> Open(const std::string& hostPath);
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  std::span<const uint8_t> bytes() const { return {data_, size_}; }
  bool changed() const;

private:
  MappedFile() = default;
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t mapped_ = 0;
  int slot_ = -1;   // the guard that follows the mapping; -1: a copy in memory
};

// The first maxBytes bytes of the regular file at a host path (all of it when
// it is shorter) into head. False when no regular file stands there (none, a
// folder, a FIFO, a device): such a file is refused before it is opened, and
// the open itself never waits (a FIFO put there meanwhile is refused too).
bool ReadRegularFileHead(const std::string& hostPath, size_t maxBytes, std::vector<uint8_t>& head);

// The identity and state of the file at a host path (which file it is, its
// size and the time it was last written) as one key: the file replaced or
// written since has another. "" when there is no such file.
std::string FileVersion(const std::string& hostPath);

// n bytes of memory of their own (an empty block for 0), in huge pages where
// the system gives them for a large block, so that a pass that fills it
// meets few page faults. Raises std::bad_alloc.
struct FreeLargeBlock {
  void operator()(uint8_t* p) const;
};
using LargeBlock = std::unique_ptr<uint8_t[], FreeLargeBlock>;
LargeBlock AllocateLargeBlock(size_t n);

}  // namespace winhost
