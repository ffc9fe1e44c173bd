/*
 * Implements the class library's streams over host descriptors and over memory. TStream builds
 * whole-count reads and writes, copying and a default size on the virtual Read, Write and Seek.
 * THandleStream keeps its own record of the position and, for a read-only stream whose position is
 * known, serves reads from a read-ahead window filled by pread. TFileStream opens a Windows-form
 * name through the drive map, takes an advisory lock for the locking share modes and clips writes
 * to the drive's room. The memory streams keep their bytes in a vector, and a position past the
 * end is allowed.
 */
#include "Streams.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "DriveMap.h"
#include "Volumes.h"

// Finds the end by seeking there and then puts the position back, so a stream that only implements
// Seek gets Size for nothing.
int64_t TStream::Size() {
  int64_t pos = Seek(0, soCurrent);
  int64_t end = Seek(0, soEnd);
  Seek(pos, soBeginning);
  return end;
}

void TStream::ReadBuffer(void* buffer, int64_t count) {
  auto* p = static_cast<uint8_t*>(buffer);
  // Read may return fewer bytes than asked, so this loops; a return of 0 (the end, or a failed
  // read in THandleStream) ends the loop with EReadError.
  while (count > 0) {
    int64_t n = Read(p, count);
    if (n <= 0) throw EReadError();
    p += n;
    count -= n;
  }
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
  auto* p = static_cast<const uint8_t*>(buffer);
  while (count > 0) {
    int64_t n = Write(p, count);
    if (n <= 0) throw EWriteError();
    p += n;
    count -= n;
  }
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  // Count 0 means the whole source: it is rewound first, so the copy starts at byte 0 whatever its
  // position was.
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  int64_t total = count;
  // The buffer is at most 64 KiB: a copy of 10 bytes takes 10, a copy of 1 MiB goes in 16 rounds
  // of 65536.
  std::vector<uint8_t> buf(static_cast<size_t>(std::min<int64_t>(count, 65536)));
  while (count > 0) {
    int64_t n = std::min<int64_t>(count, static_cast<int64_t>(buf.size()));
    source.ReadBuffer(buf.data(), n);
    WriteBuffer(buf.data(), n);
    count -= n;
  }
  return total;
}

void THandleStream::ReadAhead() {
  // Does nothing while the position is unknown (-1), since every buffered read and seek works from
  // position_; the stream then keeps using read and lseek.
  if (position_ >= 0) ahead_.reset(new uint8_t[kReadAhead]);
}

int64_t THandleStream::readBuffered(uint8_t* buffer, int64_t count) {
  int64_t done = 0;
  while (done < count) {
    // Bytes at position_ are in the window when 0 <= inside < aheadCount_. With the window at [0,
    // 262144), position 262000 and a read of 1000, 144 bytes come from it, then the window is
    // refilled at 262144 for the other 856.
    const int64_t inside = position_ - aheadStart_;
    if (inside >= 0 && inside < aheadCount_) {
      const int64_t n = std::min(count - done, aheadCount_ - inside);
      std::memcpy(buffer + done, ahead_.get() + inside, static_cast<size_t>(n));
      done += n;
      position_ += n;
      continue;
    }
    // A read of a whole block or more goes straight to the caller's memory.
    const bool direct = count - done >= kReadAhead;
    uint8_t* into = direct ? buffer + done : ahead_.get();
    const int64_t want = direct ? count - done : kReadAhead;
    ssize_t n;
    do {
      n = ::pread(handle_, into, static_cast<size_t>(want), static_cast<off_t>(position_));
    } while (n < 0 && errno == EINTR);
    // 0 is the end of the file and a negative value a failed read; either way the bytes got so far
    // are returned, and a caller that wanted them all gets EReadError from ReadBuffer.
    if (n <= 0) break;
    if (direct) {
      done += n;
      position_ += n;
    } else {
      aheadStart_ = position_;
      aheadCount_ = n;
    }
  }
  return done;
}

std::span<const uint8_t> THandleStream::Peek(int64_t count) {
  // Peek never moves the position; it only refills the window when the position has left it.
  if (!ahead_ || count <= 0) return {};
  int64_t inside = position_ - aheadStart_;
  if (inside < 0 || inside >= aheadCount_) {
    ssize_t n;
    do {
      n = ::pread(handle_, ahead_.get(), static_cast<size_t>(kReadAhead), static_cast<off_t>(position_));
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return {};
    aheadStart_ = position_;
    aheadCount_ = n;
    inside = 0;
  }
  // The span can be shorter than count: it stops where the window's bytes stop, even when the file
  // has more.
  return {ahead_.get() + inside, static_cast<size_t>(std::min(count, aheadCount_ - inside))};
}

int64_t THandleStream::Read(void* buffer, int64_t count) {
  if (count <= 0) return 0;
  // Without read-ahead the descriptor's own offset is used, and position_ is moved along only when
  // it is known, so the shortcuts in Seek stay true.
  if (ahead_) return readBuffered(static_cast<uint8_t*>(buffer), count);
  for (;;) {
    ssize_t n = ::read(handle_, buffer, static_cast<size_t>(count));
    if (n < 0 && errno == EINTR) continue;
    if (n > 0 && position_ >= 0) position_ += n;
    // A failed read returns 0, which ReadBuffer treats as a short read.
    return n < 0 ? 0 : n;
  }
}

int64_t THandleStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  for (;;) {
    ssize_t n = ::write(handle_, buffer, static_cast<size_t>(count));
    if (n < 0 && errno == EINTR) continue;
    if (n > 0 && position_ >= 0) position_ += n;
    return n < 0 ? 0 : n;
  }
}

int64_t THandleStream::Seek(int64_t offset, TSeekOrigin origin) {
  if (ahead_) {  // reads go by position: moving it is arithmetic
    // soEnd asks Size(), which is -1 for a descriptor with no end; that and a target before 0
    // return -1 and leave the position where it was.
    const int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? position_ : Size();
    if (base < 0 || base + offset < 0) return -1;
    position_ = base + offset;
    return position_;
  }
  if (position_ >= 0) {
    if (origin == soCurrent) {
      // With a known position, asking for it or seeking to where it already is costs no lseek.
      if (offset == 0) return position_;
      offset += position_;
      origin = soBeginning;
    }
    if (origin == soBeginning && offset == position_) return position_;
  }
  int whence = origin == soBeginning ? SEEK_SET : origin == soCurrent ? SEEK_CUR : SEEK_END;
  off_t r = ::lseek(handle_, static_cast<off_t>(offset), whence);
  if (r < 0) return -1;
  position_ = r;
  return r;
}

int64_t THandleStream::Size() {
  struct stat st {};
  if (::fstat(handle_, &st) == 0 && S_ISREG(st.st_mode)) return st.st_size;
  // A device or a pipe: where the host puts its end, asked of the descriptor
  // itself, since a stream that reads ahead finds its end through Size(). -1 where
  // it has none.
  const off_t here = ::lseek(handle_, 0, SEEK_CUR);
  const off_t end = ::lseek(handle_, 0, SEEK_END);
  if (here >= 0) ::lseek(handle_, here, SEEK_SET);
  return end < 0 ? -1 : end;
}

void THandleStream::SetSize(int64_t newSize) {
  if (::ftruncate(handle_, static_cast<off_t>(newSize)) != 0) throw EWriteError();
  // A position past the new end is moved back to it.
  if (Position() > newSize) SetPosition(newSize);
}

namespace {

// Whether the descriptor is the file that the host path leads to now.
bool stillNamed(int fd, const std::filesystem::path& host) {
  struct stat held {}, named {};
  return ::fstat(fd, &held) == 0 && ::stat(host.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

EFOpenError notRegular(const std::string& name) {
  // Format fills the file's name into the message.
  return EFOpenError(Format("Cannot open file %s: it is not a regular file", {name}));
}

}  // namespace

TFileStream::TFileStream(const std::string& name, uint16_t mode, TFileKind kind)
    : THandleStream(-1), fileName_(name) {
  std::filesystem::path host = winhost::ToHostPath(name);
  const bool create = mode == fmCreate;
  const bool regular = kind == TFileKind::Regular;
  int flags = O_CLOEXEC;
  if (create) {
    flags |= O_RDWR | O_CREAT;
  } else {
    switch (mode & 3) {
      case fmOpenWrite: flags |= O_WRONLY; break;
      case fmOpenReadWrite: flags |= O_RDWR; break;
      default: flags |= O_RDONLY; break;
    }
  }
  int fd = -1;
  // Closes what was opened and raises the open's failure.
  auto fail = [&] {
    if (fd >= 0) ::close(fd);
    if (create) throw EFCreateError::ForFile(name);
    throw EFOpenError::ForFile(name);
  };
  struct stat st {};
  // A pipe's open would wait for its other end: the name is looked at first, and
  // the open does not wait should a pipe take its place meanwhile.
  if (regular && !host.empty() && ::stat(host.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
    throw notRegular(name);
  // O_NONBLOCK keeps the open from waiting on a FIFO that took the name after the check; it is
  // cleared again once the file is known to be regular.
  if (regular) flags |= O_NONBLOCK;
  // fmCreate always locks exclusively, so two creates of one name cannot both hold it.
  const uint16_t share = create ? fmShareExclusive : (mode & 0xF0);
  const bool locks = share == fmShareExclusive || share == fmShareDenyWrite || share == fmShareDenyRead;
  // A locking open that finds a new file under the name once it holds the lock (a
  // save of another process replaced the one it opened) opens the name again.
  for (int attempt = 0;; ++attempt) {
    fd = host.empty() ? -1 : ::open(host.c_str(), flags, 0666);
    if (fd < 0 || ::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) fail();
    if (regular && !S_ISREG(st.st_mode)) {
      ::close(fd);
      throw notRegular(name);
    }
    if (!locks) break;
    // A lock held elsewhere fails the open at once; the attempt count ends a name that keeps being
    // replaced after 101 opens.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || attempt == 100) fail();
    // When the name now leads to another file, or to none, the descriptor is closed and the name
    // opened again.
    if (stillNamed(fd, host)) break;
    ::close(fd);
    fd = -1;
  }
  if (regular) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // The file is emptied only after the lock is held: O_CREAT is given without O_TRUNC, so a create
  // that fails on the lock leaves another holder's file whole.
  if (create && ::ftruncate(fd, 0) != 0) fail();
  if (create) winhost::NoteNameMade(host);
  handle_ = fd;
  SetKnownPosition(0);
  // Writable opens get a limit on the position writes may reach; where RoomForFile gives no value,
  // -1 leaves writes unlimited.
  if (create || (mode & 3) != fmOpenRead) sizeLimit_ = winhost::RoomForFile(name).value_or(-1);
  // Only read-only opens read ahead, as a write through the descriptor would leave the window
  // stale.
  if (!create && (mode & 3) == fmOpenRead) ReadAhead();
}

TFileStream::TFileStream(const std::string& name, TAdopted adopted) : THandleStream(adopted.Handle), fileName_(name) {
  // A position of -1 from the caller stays unknown, and this constructor never turns on
  // read-ahead.
  SetKnownPosition(adopted.Position);
  if (!adopted.Unlimited) sizeLimit_ = winhost::RoomForFile(name).value_or(-1);
}

int64_t TFileStream::Write(const void* buffer, int64_t count) {
  // With a limit of 1000 and the position at 900, a write of 300 writes at most 100; WriteBuffer's
  // next call then gets 0 and raises EWriteError.
  if (sizeLimit_ >= 0) count = std::min(count, sizeLimit_ - Position());
  return THandleStream::Write(buffer, count);
}

TFileStream::~TFileStream() {
  // Unlike THandleStream, a TFileStream owns its descriptor and closes it here.
  if (handle_ >= 0) ::close(handle_);
}

int64_t TCustomMemoryStream::Read(void* buffer, int64_t count) {
  int64_t size = Size();
  // A position at or past the end reads nothing.
  if (count <= 0 || pos_ >= size) return 0;
  int64_t n = std::min(count, size - pos_);
  std::memcpy(buffer, data_.data() + pos_, static_cast<size_t>(n));
  pos_ += n;
  return n;
}

int64_t TCustomMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? pos_ : Size();
  int64_t p = base + offset;
  // A target before 0 returns -1 and leaves the position where it was; a position past the end is
  // kept.
  if (p < 0) return -1;
  pos_ = p;
  return pos_;
}

void TCustomMemoryStream::SaveToFile(const std::string& name) {
  // fmCreate takes the exclusive lock and empties the file; it is closed when f goes out of scope.
  TFileStream f(name, fmCreate);
  f.WriteBuffer(data_.data(), Size());
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  // Writing past the end grows the bytes: with 10 bytes held and the position at 20, a write of 5
  // leaves 25, bytes 10 to 19 zero.
  if (pos_ + count > Size()) data_.resize(static_cast<size_t>(pos_ + count));
  std::memcpy(data_.data() + pos_, buffer, static_cast<size_t>(count));
  pos_ += count;
  return count;
}

void TMemoryStream::SetSize(int64_t newSize) {
  data_.resize(static_cast<size_t>(std::max<int64_t>(newSize, 0)));
  if (pos_ > newSize) pos_ = newSize;
}

void TMemoryStream::LoadFromFile(const std::string& name) {
  // A shared read that takes no lock; a file cut shorter after Size() was asked ends in EReadError
  // from ReadBuffer.
  TFileStream f(name, fmOpenRead | fmShareDenyNone);
  int64_t size = f.Size();
  data_.assign(static_cast<size_t>(size), 0);
  f.ReadBuffer(data_.data(), size);
  pos_ = 0;
}
