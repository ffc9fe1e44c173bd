#include "TempFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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

// A new private file of Prefix in the folder open as Dir, or -1 with errno.
int createNamed(int dir, std::string_view prefix, std::string& name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = scratchName(prefix);
    const int fd = ::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Holds a folder's lock for as long as it lives.
class TFolderLock {
public:
  explicit TFolderLock(const fs::path& folder) : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ >= 0)
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
  }
  ~TFolderLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  TFolderLock(const TFolderLock&) = delete;
  TFolderLock& operator=(const TFolderLock&) = delete;
  int Fd() const { return fd_; }

private:
  int fd_;
};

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
  if (::stat(to.c_str(), &st) == 0 && ::chmod(from.c_str(), st.st_mode & 07777) != 0) return errno;
  if (::rename(from.c_str(), to.c_str()) != 0) return errno;
  return 0;
}

// ---- new versions of files ------------------------------------------------------

TNewVersionFile::TNewVersionFile(const std::string& Folder, std::string_view Prefix) : prefix_(Prefix) {
  const std::string folder = withSeparator(Folder);
  folder_ = ToHostPath(folder.empty() ? std::string(".") : folder);
  const TFolderLock lock(folder_);
  if (folder_.empty() || lock.Fd() < 0) throw EFCreateError::ForFile(folder);
  removeAbandoned(lock.Fd(), folder_, prefix_);
  int fd = -1;
  if (UnnamedTemporaries()) {
    fd = ::openat(lock.Fd(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // A file system without unnamed files says so in one of these ways.
    if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) throw EFCreateError::ForFile(folder);
  }
  std::string name;
  if (fd < 0) {
    fd = createNamed(lock.Fd(), Prefix, name);
    if (fd < 0) throw EFCreateError::ForFile(folder);
    named_ = folder_ / name;
    NoteNameMade(named_.string());
  }
  // Held until the descriptor closes: the file is not abandoned while in use.
  ::flock(fd, LOCK_EX | LOCK_NB);
  stream_ = std::make_unique<TFileStream>(folder + name, TFileStream::TAdopted{fd, 0});
}

TNewVersionFile::~TNewVersionFile() {
  stream_.reset();
  if (!named_.empty() && ::unlink(named_.c_str()) == 0) NoteNameRemoved(named_.string());
}

int TNewVersionFile::Replace(const std::string& Target, std::unique_ptr<TFileStream>* Kept) {
  const fs::path to = resolvedHost(Target);
  if (to.empty()) return ENOENT;
  struct stat st {};
  const bool exists = ::stat(to.c_str(), &st) == 0;
  // Target's owner, else its group, where the process may give them; a change of
  // owner clears the set-id bits, so the bits come after.
  auto takeTargets = [&](int fd) {
    if (!exists) return 0;
    if (::fchown(fd, st.st_uid, st.st_gid) != 0) (void)!::fchown(fd, static_cast<uid_t>(-1), st.st_gid);
    return ::fchmod(fd, st.st_mode & 07777) == 0 ? 0 : errno;
  };
  const int fd = stream_->Handle();
  if (int err = takeTargets(fd); err != 0) return err;
  if (named_.empty()) {
    // The complete file takes a private name first, which the rename then moves.
    const TFolderLock lock(folder_);
    if (lock.Fd() < 0) return errno;
    std::string name;
    int err = EEXIST;
    for (int attempt = 0; attempt < 100 && err == EEXIST; ++attempt) {
      name = scratchName(prefix_);
      const fs::path at = folder_ / name;
      if (::linkat(fd, "", AT_FDCWD, at.c_str(), AT_EMPTY_PATH) == 0 ||
          ::linkat(AT_FDCWD, ("/proc/self/fd/" + std::to_string(fd)).c_str(), AT_FDCWD, at.c_str(),
                   AT_SYMLINK_FOLLOW) == 0)
        err = 0;
      else
        err = errno;
    }
    if (err == EEXIST) return err;
    if (err != 0) {
      // A host that gives no unnamed file a name: its bytes go to a named one.
      const int copy = createNamed(lock.Fd(), prefix_, name);
      if (copy < 0) return errno;
      ::flock(copy, LOCK_EX | LOCK_NB);
      auto named = std::make_unique<TFileStream>(stream_->FileName() + name, TFileStream::TAdopted{copy, 0, true});
      named_ = folder_ / name;
      NoteNameMade(named_.string());
      try {
        stream_->SetPosition(0);
        CopyFileBytes(*stream_, *named, stream_->Size());
      } catch (const Exception&) {
        return EIO;
      }
      if (int failed = takeTargets(copy); failed != 0) return failed;
      // The copy is the file that goes in place.
      stream_ = std::move(named);
    } else {
      named_ = folder_ / name;
      NoteNameMade(named_.string());
    }
  }
  if (::rename(named_.c_str(), to.c_str()) != 0) return errno;
  // No scratch file any more: the lock would stand in the way of the file's users,
  // but for the one that keeps it.
  if (Kept)
    *Kept = std::move(stream_);
  else
    ::flock(stream_->Handle(), LOCK_UN);
  NoteNameRemoved(named_.string());
  NoteNameMade(to.string());
  named_.clear();
  return 0;
}

}  // namespace winhost
