#include "TempFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <random>
#include <vector>

#include "DriveMap.h"
#include "FileCopy.h"
#include "FileSys.h"

namespace fs = std::filesystem;

namespace winhost {
namespace {

// The host file behind a Windows-form name, links followed when it exists.
fs::path resolvedHost(const std::string& name) {
  fs::path host = ToHostPath(name);
  std::error_code ec;
  fs::path real = fs::canonical(host, ec);
  return ec ? host : real;
}

std::string randomLetters(size_t n) {
  static thread_local std::mt19937_64 gen{std::random_device{}()};
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string s;
  for (size_t i = 0; i < n; ++i) s += kLetters[gen() % (sizeof kLetters - 1)];
  return s;
}

std::string withSeparator(std::string folder) {
  if (!folder.empty() && folder.back() != '\\' && folder.back() != ':') folder += '\\';
  return folder;
}

// A name for a new scratch file: Prefix, random letters and ".tmp".
std::string scratchName(std::string_view prefix) { return std::string(prefix) + randomLetters(10) + ".tmp"; }

bool isScratchName(const std::string& name, const std::string& prefix) {
  return name.size() > prefix.size() + 4 && name.compare(0, prefix.size(), prefix) == 0 &&
         name.compare(name.size() - 4, 4, ".tmp") == 0;
}

// Removes this user's scratch files of Prefix in the folder open as Dir that no
// process holds locked: a killed process's. The caller holds the folder's lock.
void removeAbandoned(int dir, const fs::path& folder, const std::string& prefix) {
  const int scan = ::dup(dir);
  DIR* d = scan >= 0 ? ::fdopendir(scan) : nullptr;
  if (!d) {
    if (scan >= 0) ::close(scan);
    return;
  }
  std::vector<std::string> stale;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (!isScratchName(name, prefix)) continue;
    struct stat there {}, held {};
    if (::fstatat(dir, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(there.st_mode) ||
        there.st_uid != ::geteuid())
      continue;
    const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    if (::fstat(fd, &held) == 0 && held.st_ino == there.st_ino && held.st_dev == there.st_dev &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0)
      stale.push_back(name);
    ::close(fd);
  }
  ::closedir(d);
  for (const std::string& name : stale)
    if (::unlinkat(dir, name.c_str(), 0) == 0) NoteNameRemoved((folder / name).string());
}

}  // namespace

std::string TempFolder() {
  std::error_code ec;
  fs::path t = fs::temp_directory_path(ec);
  if (ec) t = "/tmp";
  return FromHostPath(t).value_or("Z:\\tmp");
}

std::string ResolvedFolder(const std::string& Name) {
  const fs::path real = resolvedHost(Name);
  if (real.empty()) return {};
  return FromHostPath(real.parent_path()).value_or(std::string());
}

std::unique_ptr<TFileStream> CreateUniqueFile(const std::string& Folder, std::string_view Prefix) {
  const std::string folder = withSeparator(Folder);
  const fs::path hostFolder = ToHostPath(folder.empty() ? std::string(".") : folder);
  for (int attempt = 0; !hostFolder.empty() && attempt < 100; ++attempt) {
    const std::string base = scratchName(Prefix);
    const fs::path host = hostFolder / base;
    const int fd = ::open(host.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return std::make_unique<TFileStream>(folder + base, TFileStream::TAdopted{fd, 0});
    if (errno != EEXIST) break;
  }
  throw EFCreateError::ForFile(folder + std::string(Prefix) + "*.tmp");
}

std::unique_ptr<TFileStream> CreateUnnamedFile(const std::string& Folder) {
  const std::string folder = withSeparator(Folder);
  const fs::path hostFolder = ToHostPath(folder.empty() ? std::string(".") : folder);
  if (hostFolder.empty() || !UnnamedTemporaries()) return nullptr;
  // O_EXCL: no link can ever give it a name.
  const int fd = ::open(hostFolder.c_str(), O_TMPFILE | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  return std::make_unique<TFileStream>(folder, TFileStream::TAdopted{fd, 0});
}

int ReplaceFile(const std::string& Source, const std::string& Target) {
  const fs::path from = ToHostPath(Source);
  const fs::path to = resolvedHost(Target);
  if (from.empty() || to.empty()) return ENOENT;
  struct stat st {};
  if (::stat(to.c_str(), &st) == 0) {
    // A file the user may not write is left as it is, as a write would leave it.
    if (::faccessat(AT_FDCWD, to.c_str(), W_OK, AT_EACCESS) != 0) return errno;
    if (::chmod(from.c_str(), st.st_mode & 07777) != 0) return errno;
  }
  if (::rename(from.c_str(), to.c_str()) != 0) return errno;
  return 0;
}

// ---- new versions of files ------------------------------------------------------

namespace {
bool unnamedAllowed = true;
}  // namespace

void SetUnnamedTemporaries(bool allowed) { unnamedAllowed = allowed; }
bool UnnamedTemporaries() { return unnamedAllowed; }

bool CanLinkDescriptors() {
  static const bool can = ::access("/proc/self/fd", X_OK) == 0;
  return can;
}

std::string DescriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

bool LinkDescriptor(int fd, int folder, const char* name) {
  // A process that may not link a descriptor itself (which takes the right to
  // search any folder) links it through /proc, which costs a longer look-up.
  static std::atomic<bool> direct{true};
  if (direct.load(std::memory_order_relaxed)) {
    if (::linkat(fd, "", folder, name, AT_EMPTY_PATH) == 0) return true;
    if (errno != ENOENT) return false;
    direct.store(false, std::memory_order_relaxed);
  }
  return ::linkat(AT_FDCWD, DescriptorPath(fd).c_str(), folder, name, AT_SYMLINK_FOLLOW) == 0;
}

TNewVersionFile::TNewVersionFile(const std::string& Folder, std::string_view Prefix) : prefix_(Prefix) {
  const std::string folder = withSeparator(Folder);
  const fs::path host = ToHostPath(folder.empty() ? std::string(".") : folder);
  if (host.empty()) throw EFCreateError::ForFile(folder);
  folder_ = ::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_ < 0) throw EFCreateError::ForFile(folder);
  ownsFolder_ = true;
  // The folder's lock keeps the sweep from taking a file being made.
  while (::flock(folder_, LOCK_EX) != 0 && errno == EINTR) {
  }
  removeAbandoned(folder_, host, prefix_);
  const bool made = MakeFile(folder_, host.string(), 0600, folder, folder);
  ::flock(folder_, LOCK_UN);
  if (!made) {
    Discard();
    throw EFCreateError::ForFile(folder);
  }
}

TNewVersionFile::~TNewVersionFile() { Discard(); }

std::string TNewVersionFile::TemporaryName(unsigned) const { return scratchName(prefix_); }

bool TNewVersionFile::MakeFile(int Folder, const std::string& HostFolder, mode_t Mode, const std::string& ShownName,
                               const std::string& ShownFolder, bool Unlimited) {
  if (!ownsFolder_) folder_ = Folder;
  hostFolder_ = HostFolder;
  shownFolder_ = ShownFolder;
  int fd = -1;
  if (unnamedAllowed && CanLinkDescriptors()) {
    fd = ::openat(Folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, Mode);
    // A file system without unnamed files says so in one of these ways.
    if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return false;
  }
  unnamed_ = fd >= 0;
  for (unsigned attempt = 0; fd < 0 && attempt < 1000; ++attempt) {
    const std::string name = TemporaryName(attempt);
    fd = ::openat(Folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, Mode);
    if (fd >= 0) {
      temporary_ = name;
      NoteNameMade((fs::path(hostFolder_) / temporary_).string());
    } else if (errno != EEXIST) {
      return false;
    }
  }
  if (fd < 0) return false;
  // A named file is held until it has its place, so that no one takes it for
  // abandoned; an unnamed one once it gets a name.
  if (!unnamed_) ::flock(fd, LOCK_EX | LOCK_NB);
  stream_ = std::make_unique<TFileStream>(unnamed_ ? ShownName : ShownFolder + temporary_,
                                          TFileStream::TAdopted{fd, 0, Unlimited});
  return true;
}

int TNewVersionFile::TakeTarget(int Folder, const char* Name, mode_t Bits) {
  struct stat st {};
  if (::fstatat(Folder, Name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return 0;
  // A file the user may not write is left as it is, as a write would leave it.
  if (::faccessat(Folder, Name, W_OK, AT_EACCESS) != 0) return errno;
  const int fd = stream_->Handle();
  // Its owner, else its group, where the process may give them; a change of owner
  // clears the set-id bits, so the bits come after.
  if (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) {
    if (::fchown(fd, st.st_uid, st.st_gid) != 0) (void)!::fchown(fd, static_cast<uid_t>(-1), st.st_gid);
  }
  return ::fchmod(fd, st.st_mode & Bits) == 0 ? 0 : errno;
}

int TNewVersionFile::nameUnnamed() {
  const int fd = stream_->Handle();
  // From here on it is held, so no one takes it for abandoned.
  ::flock(fd, LOCK_EX | LOCK_NB);
  int err = EEXIST;
  for (unsigned attempt = 0; attempt < 1000 && err == EEXIST; ++attempt) {
    const std::string name = TemporaryName(attempt);
    if (LinkDescriptor(fd, folder_, name.c_str())) {
      temporary_ = name;
      NoteNameMade((fs::path(hostFolder_) / temporary_).string());
      return 0;
    }
    err = errno;
  }
  if (err == EEXIST) return err;
  // A host that gives no unnamed file a name: its bytes, bits and owner go to a
  // named one.
  unnamed_ = false;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno;
  int copy = -1;
  for (unsigned attempt = 0; copy < 0 && attempt < 1000; ++attempt) {
    temporary_ = TemporaryName(attempt);
    copy = ::openat(folder_, temporary_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (copy < 0 && errno != EEXIST) break;
  }
  if (copy < 0) {
    temporary_.clear();
    return errno;
  }
  NoteNameMade((fs::path(hostFolder_) / temporary_).string());
  ::flock(copy, LOCK_EX | LOCK_NB);
  auto named = std::make_unique<TFileStream>(shownFolder_ + temporary_, TFileStream::TAdopted{copy, 0});
  try {
    stream_->SetPosition(0);
    CopyFileBytes(*stream_, *named, stream_->Size());
  } catch (const Exception&) {
    return EIO;
  }
  if (::fchown(copy, st.st_uid, st.st_gid) != 0) (void)!::fchown(copy, static_cast<uid_t>(-1), st.st_gid);
  if (::fchmod(copy, st.st_mode & 07777) != 0) return errno;
  stream_ = std::move(named);
  return 0;
}

int TNewVersionFile::PutInPlace(int Folder, const char* Name, bool NoReplace, bool KeepLock) {
  if (!stream_) return EBADF;
  if (unnamed_ && temporary_.empty()) {
    // A new file is linked to its name, which fails should the name be taken.
    if (NoReplace) return LinkDescriptor(stream_->Handle(), Folder, Name) ? 0 : errno;
    // Otherwise the file gets a name of its own first, as a link cannot
    // replace a name.
    if (int err = nameUnnamed(); err != 0) return err;
  }
  if (NoReplace) {
    if (::renameat2(folder_, temporary_.c_str(), Folder, Name, RENAME_NOREPLACE) != 0) return errno;
  } else if (::renameat(folder_, temporary_.c_str(), Folder, Name) != 0) {
    return errno;
  }
  NoteNameRemoved((fs::path(hostFolder_) / temporary_).string());
  temporary_.clear();
  // No temporary any more: the lock would stand in the way of the file's users,
  // but for the one that keeps it.
  if (!KeepLock) ::flock(stream_->Handle(), LOCK_UN);
  return 0;
}

void TNewVersionFile::Discard() {
  stream_.reset();
  if (!temporary_.empty() && folder_ >= 0 && ::unlinkat(folder_, temporary_.c_str(), 0) == 0)
    NoteNameRemoved((fs::path(hostFolder_) / temporary_).string());
  temporary_.clear();
  unnamed_ = false;
  if (ownsFolder_ && folder_ >= 0) ::close(folder_);
  folder_ = -1;
  ownsFolder_ = false;
}

int TNewVersionFile::Replace(const std::string& Target, std::unique_ptr<TFileStream>* Kept) {
  if (!stream_) return EBADF;
  const fs::path to = resolvedHost(Target);
  if (to.empty()) return ENOENT;
  const int folder = ::open(to.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return errno;
  const std::string name = to.filename().string();
  int err = TakeTarget(folder, name.c_str(), 07777);
  if (err == 0) {
    while (::flock(folder_, LOCK_EX) != 0 && errno == EINTR) {
    }
    err = PutInPlace(folder, name.c_str(), false, Kept != nullptr);
    ::flock(folder_, LOCK_UN);
  }
  ::close(folder);
  if (err == 0) {
    NoteNameMade(to.string());
    if (Kept) *Kept = std::move(stream_);
  }
  return err;
}

}  // namespace winhost
