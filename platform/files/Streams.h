// Streams of the class library: TStream, TFileStream over a Windows-form name
// (mapped by the drive map, see DriveMap.h) and TMemoryStream.
//
//   TFileStream in("D:\\DATA\\A.ZIP", fmOpenRead | fmShareDenyNone);  // EFOpenError if missing
//   TFileStream out("C:\\OUT.TXT", fmCreate);                        // EFCreateError on failure
//   in.ReadBuffer(buf, 30);                                          // EReadError when short
//
// Share modes: fmShareExclusive, fmShareDenyWrite and fmShareDenyRead, and fmCreate,
// take an exclusive advisory lock on the file (a second such open fails); fmShareDenyNone
// and fmShareCompat take none, so a read-only open with sharing always succeeds. A
// locking open holds the file that the name leads to once the lock is taken: when
// another process put a new file in its place meanwhile, the new one is opened.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "FileErrors.h"

enum TSeekOrigin { soBeginning = 0, soCurrent = 1, soEnd = 2 };

constexpr uint16_t fmCreate = 0xFFFF;
constexpr uint16_t fmOpenRead = 0x0000;
constexpr uint16_t fmOpenWrite = 0x0001;
constexpr uint16_t fmOpenReadWrite = 0x0002;
constexpr uint16_t fmShareCompat = 0x0000;
constexpr uint16_t fmShareExclusive = 0x0010;
constexpr uint16_t fmShareDenyWrite = 0x0020;
constexpr uint16_t fmShareDenyRead = 0x0030;
constexpr uint16_t fmShareDenyNone = 0x0040;

class TStream {
public:
  virtual ~TStream() = default;
  // Reads up to count bytes; returns how many were read (0 at the end).
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  // Writes up to count bytes; returns how many were written.
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  // Moves the position; returns the new one.
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
  virtual int64_t Size();
  virtual void SetSize(int64_t newSize) = 0;

  int64_t Position() { return Seek(0, soCurrent); }
  void SetPosition(int64_t pos) { Seek(pos, soBeginning); }
  // The whole count or EReadError / EWriteError.
  void ReadBuffer(void* buffer, int64_t count);
  void WriteBuffer(const void* buffer, int64_t count);
  // Copies count bytes from source's position (count 0: from its start, all of it).
  int64_t CopyFrom(TStream& source, int64_t count);
};

// A stream over an open file descriptor, which it does not own. It keeps its own
// record of the position, so asking for it costs no system call: while the stream
// is in use nothing else may move the descriptor's offset.
//
// A stream that only reads may read ahead: the host is then asked for blocks of
// kReadAhead bytes, whatever the sizes that callers read, and a seek costs nothing.
// Reads go by position (pread), so the descriptor's own offset is not used.
class THandleStream : public TStream {
public:
  static constexpr int64_t kReadAhead = 256 * 1024;

  explicit THandleStream(int handle) : handle_(handle) {}
  int Handle() const { return handle_; }
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override;
  void SetSize(int64_t newSize) override;

  bool ReadsAhead() const { return ahead_ != nullptr; }
  // A stream that reads ahead: up to count of the bytes from the position on, as
  // its buffer holds them (read now when it holds none), so that they need not
  // be copied; valid until the next read. The position stays where it is. Empty
  // at the end of the file, on a failed read, and where the stream does not read ahead.
  std::span<const uint8_t> Peek(int64_t count);

protected:
  // For a descriptor whose offset the owner knows (a file just opened: 0).
  void SetKnownPosition(int64_t position) { position_ = position; }
  // For a descriptor opened for reading only, whose position is known.
  void ReadAhead();
  int handle_;

private:
  int64_t readBuffered(uint8_t* buffer, int64_t count);

  int64_t position_ = -1;  // -1: not known yet
  std::unique_ptr<uint8_t[]> ahead_;  // when reading ahead: bytes [aheadStart_, aheadStart_ + aheadCount_)
  int64_t aheadStart_ = 0;
  int64_t aheadCount_ = 0;
};

// What a TFileStream may be opened on: any file but a folder, or only a regular
// file. Regular refuses a device, a pipe or a socket (a link to one too) with
// EFOpenError "Cannot open file %s: it is not a regular file", before anything is
// read and without waiting for a pipe's other end.
enum class TFileKind { Any, Regular };

class TFileStream : public THandleStream {
public:
  // name: Windows form. mode: fmCreate, or an fmOpen... value or'ed with an fmShare... value.
  TFileStream(const std::string& name, uint16_t mode, TFileKind kind = TFileKind::Any);
  // Takes over a descriptor opened for name (Windows form), which it closes; Position
  // is the descriptor's offset when the caller knows it. Unlimited tells that the
  // caller has found name's drive to have no capacity.
  struct TAdopted {
    int Handle;
    int64_t Position = -1;
    bool Unlimited = false;
  };
  TFileStream(const std::string& name, TAdopted adopted);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;
  const std::string& FileName() const { return fileName_; }
  // On a drive with a capacity (Volumes.h) no byte goes past the room the disk had.
  int64_t Write(const void* buffer, int64_t count) override;

private:
  std::string fileName_;
  int64_t sizeLimit_ = -1;  // -1: no capacity to keep to
};

// Base of the in-memory streams: code that treats memory differently tests for it.
class TCustomMemoryStream : public TStream {
public:
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return static_cast<int64_t>(data_.size()); }
  const uint8_t* Memory() const { return data_.data(); }
  uint8_t* Memory() { return data_.data(); }
  void SaveToFile(const std::string& name);

protected:
  std::vector<uint8_t> data_;
  int64_t pos_ = 0;
};

class TMemoryStream : public TCustomMemoryStream {
public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::vector<uint8_t> bytes) { data_ = std::move(bytes); }
  int64_t Write(const void* buffer, int64_t count) override;
  void SetSize(int64_t newSize) override;
  void Clear() { data_.clear(); pos_ = 0; }
  void LoadFromFile(const std::string& name);
  const std::vector<uint8_t>& Bytes() const { return data_; }
};
