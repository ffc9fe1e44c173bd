/*
 * Carries out the platform's Windows-form file calls on the host. Each name goes through the drive
 * map to a host path, and every call that makes, renames or removes a name reports it to the map's
 * name cache. Attributes, DOS-packed dates and FindFirst/FindNext searches are built from stat and
 * folder listings. TFileReplacement makes a new file in the target's folder through a held folder
 * descriptor and puts it under the name on Commit. EnsureFolderWithin walks folders level by level
 * from descriptors, kept inside a base. TStagingFolder gathers files in a locked hidden folder and
 * moves them into its parent after planning every move.
 */
#include "FileSys.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <vector>

#include "DriveMap.h"
#include "Streams.h"
#include "Volumes.h"

namespace fs = std::filesystem;

// The message holds both the number and strerror's text for it, and ErrorCode keeps the number for
// callers to test.
EInOutError::EInOutError(int errorCode)
    : Exception(Format("I/O error %d: %s", {int64_t{errorCode}, std::string(std::strerror(errorCode))})),
      ErrorCode(errorCode) {}

namespace {

// Only a to z are folded, so bytes of the code page above ASCII must match exactly.
char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// "*" any run, "?" one character; ASCII case ignored. "*.*" matches every name.
bool maskMatch(const std::string& name, const std::string& mask) {
  if (mask == "*" || mask == "*.*") return true;
  // This is a greedy match with one point to go back to. starM is the last "*" seen and starN is
  // where the name stood when the star began to take characters. On a mismatch the star takes one
  // more character. Trace of "AB.TXT" against "*.TXT": the star takes "A", then "B", then "."
  // meets ".", and "TXT" matches.
  size_t n = 0, m = 0, starM = std::string::npos, starN = 0;
  while (n < name.size()) {
    if (m < mask.size() && (mask[m] == '?' || upperAscii(mask[m]) == upperAscii(name[n]))) {
      ++n;
      ++m;
    } else if (m < mask.size() && mask[m] == '*') {
      starM = m++;
      starN = n;
    } else if (starM != std::string::npos) {
      m = starM + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  // Stars left at the end of the mask match the empty rest, so "ABC*" matches "ABC".
  return m == mask.size();
}

// A name that is not a folder is always faArchive. Read-only means this process may not write it
// (access with W_OK), and a leading dot counts as hidden. faSysFile and faVolumeID are never set
// here.
int attrOf(const fs::path& host, const struct stat& st) {
  int attr = S_ISDIR(st.st_mode) ? faDirectory : faArchive;
  if (::access(host.c_str(), W_OK) != 0) attr |= faReadOnly;
  std::string base = host.filename().string();
  if (!base.empty() && base[0] == '.') attr |= faHidden;
  return attr;
}

// Packs local time in the DOS way. The date sits in the high 16 bits (years since 1980, month,
// day) and the time in the low 16 (hour, minute, seconds halved). Example: 2001-03-04 10:20:31
// gives date (21<<9)|(3<<5)|4 = 10852 and time (10<<11)|(20<<5)|15 = 21135.
int32_t dosFromTime(time_t t) {
  struct tm lt {};
  localtime_r(&t, &lt);
  int year = lt.tm_year + 1900;
  // A time before 1980 has no DOS form and becomes 1 January 1980 00:00: year offset 0, month 1,
  // day 1.
  if (year < 1980) return (1 << 5 | 1) << 16;  // 1 January 1980
  uint32_t date = static_cast<uint32_t>(((year - 1980) << 9) | ((lt.tm_mon + 1) << 5) | lt.tm_mday);
  uint32_t tim = static_cast<uint32_t>((lt.tm_hour << 11) | (lt.tm_min << 5) | (lt.tm_sec / 2));
  return static_cast<int32_t>((date << 16) | tim);
}

bool timeFromDos(int32_t fileDate, time_t& out) {
  uint32_t v = static_cast<uint32_t>(fileDate);
  uint32_t date = v >> 16, tim = v & 0xFFFF;
  struct tm lt {};
  lt.tm_year = static_cast<int>((date >> 9) + 1980 - 1900);
  lt.tm_mon = static_cast<int>(((date >> 5) & 15)) - 1;
  lt.tm_mday = static_cast<int>(date & 31);
  lt.tm_hour = static_cast<int>(tim >> 11);
  lt.tm_min = static_cast<int>((tim >> 5) & 63);
  lt.tm_sec = static_cast<int>((tim & 31) * 2);
  // A field outside a clock's range makes the value fail. Examples are month 0 or 13 to 15, day 0,
  // hour 24 or more, minute 60 or more, and a seconds count of 30 or 31, which gives 60 or 62.
  if (lt.tm_mon < 0 || lt.tm_mon > 11 || lt.tm_mday < 1 || lt.tm_hour > 23 || lt.tm_min > 59 || lt.tm_sec > 59)
    return false;
  // The local time as mktime reads it, through localtime_r: the C library's mktime
  // looks at the time-zone file again on every call, and extraction sets one date
  // per entry. The offset at the date read as universal time is right but for the
  // hours next to a change of offset; the offset at the first answer settles those.
  const time_t asUniversal = timegm(&lt);
  struct tm probe {};
  if (!localtime_r(&asUniversal, &probe)) return false;
  // The first guess subtracts the offset in force at the wall-clock value read as universal time.
  // Example: 12:00 on a day with offset +2h gives asUniversal = 12:00Z and out = 10:00Z.
  out = asUniversal - probe.tm_gmtoff;
  if (!localtime_r(&out, &probe)) return false;
  // If out's own offset does not lead back to the wall clock, as can happen near a change of
  // offset, the offset seen at out is tried instead. When neither fits, the first guess stays.
  if (out + probe.tm_gmtoff != asUniversal) {
    const time_t other = asUniversal - probe.tm_gmtoff;
    struct tm check {};
    if (localtime_r(&other, &check) && other + check.tm_gmtoff == asUniversal) out = other;
  }
  return true;
}

// The state of one search, kept behind TSearchRec::FindHandle. It holds the host folder, the mask,
// the matching host names FindFirst listed once, and the index of the next name for fillNext.
struct SearchState {
  fs::path folder;
  std::string mask;
  std::vector<std::string> names;  // as the host spells them
  size_t next = 0;
};

// Hands out the next listed name that still exists and whose attributes share no bit with
// ExcludeAttr. A name removed since the listing is skipped. The name goes back in Windows form,
// and a folder's size is 0. Returns 0, ENOENT at the end, or EBADF when no search is open.
int fillNext(TSearchRec& rec) {
  auto* s = static_cast<SearchState*>(rec.FindHandle.get());
  if (!s) return EBADF;
  while (s->next < s->names.size()) {
    const std::string& name = s->names[s->next++];
    fs::path host = s->folder / name;
    struct stat st {};
    if (::stat(host.c_str(), &st) != 0) continue;
    int attr = attrOf(host, st);
    if (attr & rec.ExcludeAttr) continue;
    rec.Name = winhost::WindowsName(name);
    rec.Attr = attr;
    rec.Size = S_ISDIR(st.st_mode) ? 0 : static_cast<int64_t>(st.st_size);
    rec.Time = dosFromTime(st.st_mtime);
    return 0;
  }
  return ENOENT;
}

}  // namespace

// Returns -1 when the name maps to no host path or nothing is there. stat follows links, so a link
// reports what it leads to.
int FileGetAttr(const std::string& name) {
  fs::path host = winhost::ToHostPath(name);
  struct stat st {};
  if (host.empty() || ::stat(host.c_str(), &st) != 0) return -1;
  return attrOf(host, st);
}

// Anything that is not a folder counts as a file once links are followed.
bool FileExists(const std::string& name) {
  int a = FileGetAttr(name);
  return a >= 0 && !(a & faDirectory);
}

bool DirectoryExists(const std::string& name) {
  int a = FileGetAttr(name);
  return a >= 0 && (a & faDirectory);
}

// Makes one level only: the parent must exist, and an existing name fails. The new folder is noted
// as empty, so the name cache need not read it.
bool CreateDir(const std::string& name) {
  fs::path host = winhost::ToHostPath(name);
  if (host.empty() || ::mkdir(host.c_str(), 0777) != 0) return false;
  winhost::NoteFolderMade(host);
  return true;
}

// Works like CreateDir, but a failure throws EInOutError with errno, and a name the map cannot
// place throws ENOENT.
void MkDir(const std::string& name) {
  fs::path host = winhost::ToHostPath(name);
  if (host.empty()) throw EInOutError(ENOENT);
  if (::mkdir(host.c_str(), 0777) != 0) throw EInOutError(errno);
  winhost::NoteFolderMade(host);
}

// Makes every missing level. Errors from create_directories are not reported, and the answer is
// whether a folder stands there afterwards, so an existing folder gives true.
bool ForceDirectories(const std::string& name) {
  fs::path host = winhost::ToHostPath(name);
  std::error_code ec;
  if (host.empty()) return false;
  fs::create_directories(host, ec);
  // Every level up to the root is noted as made, whether it was made now or not. has_relative_path
  // stops the walk at "/".
  for (fs::path level = host; level.has_relative_path(); level = level.parent_path()) winhost::NoteNameMade(level);
  return fs::is_directory(host, ec);
}

// rmdir removes only an empty folder; anything else gives false.
bool RemoveDir(const std::string& name) {
  fs::path host = winhost::ToHostPath(name);
  if (host.empty() || ::rmdir(host.c_str()) != 0) return false;
  winhost::NoteNameRemoved(host);
  return true;
}

// Folders are refused. A link is judged by what it leads to, but unlink removes the link itself.
bool DeleteFile(const std::string& name) {
  fs::path host = winhost::ToHostPath(name);
  struct stat st {};
  if (host.empty() || ::stat(host.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  if (::unlink(host.c_str()) != 0) return false;
  winhost::NoteNameRemoved(host);
  return true;
}

// stat follows links, so a dangling link at the new name does not count as taken, and rename
// replaces it.
bool RenameFile(const std::string& oldName, const std::string& newName) {
  fs::path from = winhost::ToHostPath(oldName), to = winhost::ToHostPath(newName);
  struct stat st {};
  if (from.empty() || to.empty() || ::stat(to.c_str(), &st) == 0) return false;  // never replaces
  if (::rename(from.c_str(), to.c_str()) != 0) return false;
  winhost::NoteNameRemoved(from);
  winhost::NoteNameMade(to);
  return true;
}

// Packs a TDateTime in the same DOS form as dosFromTime. Years outside 1980 to 2107, the range of
// the 7-bit year field, give 0.
int32_t DateTimeToFileDate(TDateTime dt) {
  int y, mo, d, h, mi, s, ms;
  DecodeDate(dt, y, mo, d);
  DecodeTime(dt, h, mi, s, ms);
  if (y < 1980 || y > 2107) return 0;
  uint32_t date = static_cast<uint32_t>(((y - 1980) << 9) | (mo << 5) | d);
  uint32_t tim = static_cast<uint32_t>((h << 11) | (mi << 5) | (s / 2));
  return static_cast<int32_t>((date << 16) | tim);
}

// The date and time halves are encoded apart and added. Seconds always come back even, because the
// packing halves them.
TDateTime FileDateToDateTime(int32_t fileDate) {
  uint32_t v = static_cast<uint32_t>(fileDate);
  uint32_t date = v >> 16, tim = v & 0xFFFF;
  TDateTime d = 0, t = 0;
  TryEncodeDate(static_cast<int>((date >> 9) + 1980), static_cast<int>((date >> 5) & 15), static_cast<int>(date & 31), d);
  TryEncodeTime(static_cast<int>(tim >> 11), static_cast<int>((tim >> 5) & 63), static_cast<int>((tim & 31) * 2), 0, t);
  return d + t;
}

// Returns -1 for a missing name or a folder; otherwise it returns the modification time in DOS
// form.
int32_t FileAge(const std::string& name) {
  fs::path host = winhost::ToHostPath(name);
  struct stat st {};
  if (host.empty() || ::stat(host.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return -1;
  return dosFromTime(st.st_mtime);
}

// Sets access and modification time alike to the date, read as local time, with links followed.
// Returns 0 or an errno value: ENOENT for a name the map cannot place, EINVAL for a date that does
// not decode.
int FileSetDate(const std::string& name, int32_t fileDate) {
  fs::path host = winhost::ToHostPath(name);
  time_t t;
  if (host.empty()) return ENOENT;
  if (!timeFromDos(fileDate, t)) return EINVAL;
  struct timespec times[2] = {{t, 0}, {t, 0}};
  return ::utimensat(AT_FDCWD, host.c_str(), times, 0) == 0 ? 0 : errno;
}

// Does the same for an open file, through its descriptor.
int FileSetDate(THandleStream& file, int32_t fileDate) {
  time_t t;
  if (!timeFromDos(fileDate, t)) return EINVAL;
  struct timespec times[2] = {{t, 0}, {t, 0}};
  return ::futimens(file.Handle(), times) == 0 ? 0 : errno;
}

// Remembers the last conversion, so a run of files given one DOS date converts it once. A date
// that does not decode keeps answering EINVAL until another date comes.
int TFileDates::Set(THandleStream& file, int32_t fileDate) {
  if (!known_ || fileDate != date_) {
    known_ = true;
    date_ = fileDate;
    valid_ = timeFromDos(fileDate, time_);
  }
  if (!valid_) return EINVAL;
  struct timespec times[2] = {{time_, 0}, {time_, 0}};
  return ::futimens(file.Handle(), times) == 0 ? 0 : errno;
}

// Any earlier search in rec is closed first. The expanded name is split into folder and mask, the
// folder is listed once, and the host names whose Windows form matches the mask are kept. A
// missing folder, or no match, returns ENOENT with nothing held.
int FindFirst(const std::string& path, int attr, TSearchRec& rec) {
  FindClose(rec);
  std::string full = winhost::ExpandFileName(path);
  // With no separator, cut is npos and cut + 1 wraps to 0, so the folder is empty and the whole
  // name becomes the mask.
  size_t cut = full.find_last_of("\\:");
  std::string folder = full.substr(0, cut + 1), mask = full.substr(cut + 1);
  auto state = std::make_shared<SearchState>();
  state->folder = winhost::ToHostPath(folder);
  state->mask = mask;
  std::error_code ec;
  if (state->folder.empty() || !fs::is_directory(state->folder, ec)) return ENOENT;
  // Without "*" or "?", the match amounts to a case-blind equality of the whole name.
  bool wild = mask.find_first_of("*?") != std::string::npos;
  for (fs::directory_iterator it(state->folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string n = it->path().filename().string();
    const std::string w = winhost::WindowsName(n);
    if (wild ? maskMatch(w, mask) : (w.size() == mask.size() && maskMatch(w, mask))) state->names.push_back(n);
  }
  // Hidden, system, volume and folder entries are left out unless attr asks for them, and other
  // bits never leave anything out. Example: attr = faDirectory still leaves out hidden names.
  rec.ExcludeAttr = ~attr & (faHidden | faSysFile | faVolumeID | faDirectory);
  rec.FindHandle = state;
  int r = fillNext(rec);
  if (r != 0) FindClose(rec);
  return r;
}

// Goes on from the index fillNext left, over the list FindFirst made; names added to the folder
// since then are not seen.
int FindNext(TSearchRec& rec) { return fillNext(rec); }

// Drops this record's share of the search state; rec then answers EBADF until the next FindFirst.
void FindClose(TSearchRec& rec) { rec.FindHandle.reset(); }

// ---- replacing a file -------------------------------------------------------

namespace {

// Where a link leads, or empty when it cannot be read.
std::string linkTarget(const std::string& link) {
  char buf[4096];
  const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  // A target that fills the whole buffer may be cut short, so it is read again without a limit.
  if (n > 0 && size_t(n) < sizeof buf) return std::string(buf, size_t(n));
  std::error_code ec;
  const fs::path p = fs::read_symlink(link, ec);  // longer than the buffer
  return ec ? std::string() : p.string();
}

// Example: "F.TXT" with attempt 3 gives "F.TXT.~3.tmp".
std::string temporaryName(const std::string& name, unsigned n) { return name + ".~" + std::to_string(n) + ".tmp"; }

// Whether a real path is Folder or lies below it.
bool within(const std::string& real, const std::string& folder) {
  // Compares text only. The "/" added after the folder keeps "/a/bc" from counting as within
  // "/a/b", so both paths must already be real.
  if (folder.empty()) return false;
  if (real == folder) return true;
  const std::string prefix = folder.back() == '/' ? folder : folder + '/';
  return real.rfind(prefix, 0) == 0;
}

// A file of the folder that nobody holds locked: a temporary left by a process
// that died.
bool removeIfAbandoned(int folder, const std::string& hostFolder, const std::string& name) {
  // O_NOFOLLOW keeps a link from being opened, and O_NONBLOCK keeps the open from waiting on a
  // FIFO.
  const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  bool removed = false;
  // Only a regular file whose exclusive flock is granted at once is removed; a file someone holds
  // locked makes the try fail. The lock goes when fd is closed.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
    removed = ::unlinkat(folder, name.c_str(), 0) == 0;
  ::close(fd);
  if (removed) winhost::NoteNameRemoved((fs::path(hostFolder) / name).string());
  return removed;
}

}  // namespace

// Forgets the shared folder: its descriptor is closed, and the path and confinement it was checked
// under are cleared.
void TReplacementFolder::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  host_.clear();
  confine_.clear();
}

// Looks the Windows name up through the drive map. target_ stays the name shown in errors, and
// targetExists_ decides whether Create takes the target and how Commit places the file.
TFileReplacement::TFileReplacement(const std::string& target) : target_(target) {
  bool found = false;
  host_ = winhost::ToHostPath(target, found).string();
  // A name the lookup did not find is no file; one it found may be a folder.
  struct stat st {};
  targetExists_ = found && !host_.empty() && ::stat(host_.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// Takes a host path already known. Existence comes from stat alone, with links followed.
TFileReplacement::TFileReplacement(const fs::path& hostTarget, const std::string& shownName)
    : target_(shownName), host_(hostTarget.string()) {
  struct stat st {};
  targetExists_ = !host_.empty() && ::stat(host_.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// Takes a host path from a lookup such as ToHostPathIn, together with the found flag it gave.
TFileReplacement::TFileReplacement(std::string hostTarget, bool found, const std::string& shownName)
    : target_(shownName), host_(std::move(hostTarget)) {
  struct stat st {};
  targetExists_ = found && !host_.empty() && ::stat(host_.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// Calls discard, which runs Discard and closes a folder descriptor only if this object opened it.
TFileReplacement::~TFileReplacement() { discard(); }

std::string TFileReplacement::TemporaryName(unsigned Attempt) const { return temporaryName(name_, Attempt); }

// Gives a name in the target's folder, or the bare name when the host path has no "/".
std::string TFileReplacement::sibling(const std::string& name) const {
  const size_t cut = host_.find_last_of('/');
  return cut == std::string::npos ? name : host_.substr(0, cut + 1) + name;
}

TFileStream& TFileReplacement::Create() {
  discard();
  // The target's folder and name, as parent_path() and filename() have them.
  const size_t cut = host_.find_last_of('/');
  // An empty host path, or one that ends in "/", has no file name to make.
  if (host_.empty() || cut == host_.size() - 1) throw EFCreateError::ForFile(target_);
  // A target at the root ("/F") uses "/" as its folder, and a bare name uses ".".
  const std::string_view folderPart =
      cut == std::string::npos ? std::string_view(".") : std::string_view(host_).substr(0, cut == 0 ? 1 : cut);
  name_ = cut == std::string::npos ? host_ : host_.substr(cut + 1);
  std::string folderName;  // made only when the folder is opened here
  // The run's shared descriptor is used only for the same folder path under the same confinement.
  // Any other folder is opened here and belongs to this object.
  if (shared_ && shared_->fd_ >= 0 && shared_->host_ == folderPart && shared_->confine_ == confine_) {
    folder_ = shared_->fd_;  // opened and checked for an earlier file of the run
  } else {
    folderName = folderPart;
    // O_PATH gives a handle for the *at calls and for the descriptor's path; the folder is not
    // read through it.
    folder_ = ::open(folderName.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder_ < 0) throw EFCreateError::ForFile(target_);
    ownsFolder_ = true;
  }
  try {
    // The folder held open is the one checked and the one written in, whatever
    // its path leads to by now.
    if (ownsFolder_ && !confine_.empty()) {
      // The held descriptor's real path, from the descriptor where CanLinkDescriptors holds, else
      // by resolving the folder's name. A shared folder skips this because the file that opened it
      // checked it.
      const std::string real = winhost::CanLinkDescriptors() ? linkTarget(winhost::DescriptorPath(folder_))
                                                             : RealFolder(folderName).string();
      if (!within(real, confine_)) throw EFCreateError::ForFile(target_);
    }
    // A folder opened here becomes the run's shared folder and is handed over, so this object no
    // longer closes it. unlimited_ keeps !RoomForFile(target_) for later files in the same folder.
    if (ownsFolder_ && shared_) {
      shared_->Close();
      shared_->fd_ = folder_;
      shared_->host_ = folderName;
      shared_->confine_ = confine_;
      shared_->unlimited_ = !winhost::RoomForFile(target_);
      ownsFolder_ = false;
    }
    // Stale temporaries are looked for where a file is replaced.
    for (unsigned n = 0; targetExists_ && n < 1000; ++n) {
      const std::string stale = temporaryName(name_, n);
      struct stat st {};
      // Attempts are probed from 0 up and stop at the first number that does not exist. A
      // temporary still locked is left in place and the next number is looked at, up to 1000.
      if (::fstatat(folder_, stale.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) break;
      removeIfAbandoned(folder_, std::string(folderPart), stale);
    }
    // The shown folder is the target's name up to its last "\" or ":". Example: "C:\DATA\" for
    // "C:\DATA\F.TXT", and empty for a bare name.
    const size_t nameAt = target_.find_last_of("\\:");
    const std::string shownFolder = nameAt == std::string::npos ? std::string() : target_.substr(0, nameAt + 1);
    // A failure of MakeFile, or of TakeTarget when a target exists, as well as any throw, discards
    // what was made and reports EFCreateError under the shown name.
    if (!MakeFile(folder_, std::string(folderPart), 0666, target_, shownFolder,
                  shared_ && shared_->fd_ == folder_ && shared_->unlimited_) ||
        (targetExists_ && TakeTarget(FolderFd(), name_.c_str(), 0777) != 0))
      throw EFCreateError::ForFile(target_);
  } catch (...) {
    discard();
    throw;
  }
  return Stream();
}

bool TFileReplacement::Commit() {
  // Without a made file there is nothing to put in place.
  if (FolderFd() < 0) return false;
  // A new file takes its name only while no file has it; a file that took the
  // name meanwhile is replaced as any other.
  int err = 0;
  bool placed = false;
  if (!targetExists_) {
    // Passing true places the file only while the name is free. EEXIST means a file took the name
    // after Create; it is then taken like an existing target, and the second PutInPlace replaces
    // it.
    err = PutInPlace(FolderFd(), name_.c_str(), true);
    placed = err == 0;
    if (err == EEXIST) err = TakeTarget(FolderFd(), name_.c_str(), 0777);
  }
  if (!placed && err == 0) err = PutInPlace(FolderFd(), name_.c_str(), false);
  // The name cache learns the name only on success, but the temporary state is discarded either
  // way.
  if (err == 0) winhost::NoteNameMade(host_);
  discard();
  return err == 0;
}

// Closes the folder only when this object opened it and has not handed it to the shared folder.
void TFileReplacement::discard() {
  Discard();
  if (folder_ >= 0 && ownsFolder_) ::close(folder_);
  folder_ = -1;
  ownsFolder_ = false;
}

// ---- folders below a folder -------------------------------------------------

fs::path RealFolder(const fs::path& Folder) {
  // realpath needs every level to exist, so any failure gives an empty path. An empty Folder is
  // read as ".".
  char* real = ::realpath(Folder.empty() ? "." : Folder.c_str(), nullptr);
  if (!real) return {};
  fs::path out(real);
  std::free(real);
  return out;
}

namespace {

// A descriptor, closed when it goes or is replaced.
class TDescriptor {
public:
  explicit TDescriptor(int fd = -1) : fd_(fd) {}
  ~TDescriptor() { reset(); }
  TDescriptor(const TDescriptor&) = delete;
  TDescriptor& operator=(const TDescriptor&) = delete;
  int get() const { return fd_; }
  // Closes the descriptor held before, so each one is closed exactly once, here or in the
  // destructor.
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

private:
  int fd_;
};

// Where an open descriptor's file is, links followed: through /proc, else by
// the path it was opened by.
std::string realPathOf(int fd, const fs::path& openedAs) {
  if (winhost::CanLinkDescriptors()) return linkTarget(winhost::DescriptorPath(fd));
  return RealFolder(openedAs).string();
}

}  // namespace

// Keeps the base descriptor plus Levels more, with as many names. levels_[0] is the base, and
// levels_[i] is the folder reached through names_[i-1].
void TFolderTrail::cut(size_t levels) {
  while (levels_.size() > levels + 1) {
    ::close(levels_.back());
    levels_.pop_back();
  }
  names_.resize(std::min(names_.size(), levels));
}

void TFolderTrail::Clear() {
  for (int fd : levels_) ::close(fd);
  levels_.clear();
  names_.clear();
  base_.clear();
  baseReal_.clear();
}

// Returns Outside when Folder is not below Base by its text, or a link leads out of the real base.
// Returns Missing when a level is absent and Create is false, and Present once every level is open
// in the trail. A Trail passed in lets calls in a row reuse the levels they share.
TFolderWalk EnsureFolderWithin(const fs::path& Base, const fs::path& Folder, bool Create, TFolderTrail* Trail) {
  const fs::path rel = Folder.lexically_relative(Base);
  // The test is on text only. A Folder equal to Base gives ".", which is Present with no level
  // walked, and one beside or above Base gives "..", which is Outside.
  if (rel.empty() || *rel.begin() == "..") return TFolderWalk::Outside;
  TFolderTrail own;
  TFolderTrail& trail = Trail ? *Trail : own;
  // A new trail, or one kept for another base, starts over from the base's real path. The base is
  // made first when Create allows.
  if (trail.levels_.empty() || trail.base_ != Base.native()) {
    trail.Clear();
    std::string base = RealFolder(Base).string();
    if (base.empty()) {
      if (!Create) return TFolderWalk::Missing;
      std::error_code ec;
      fs::create_directories(Base, ec);
      if (ec) throw EInOutError(ec.value());
      base = RealFolder(Base).string();
    }
    const int fd = ::open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw EInOutError(errno);
    trail.levels_.push_back(fd);
    trail.base_ = Base.native();
    trail.baseReal_ = base;
  }
  std::vector<std::string> parts;
  for (const fs::path& part : rel)
    if (part != ".") parts.push_back(part.string());
  // The levels the last walk passed lead where they led then.
  size_t shared = 0;
  while (shared < parts.size() && shared < trail.names_.size() && parts[shared] == trail.names_[shared]) ++shared;
  // Example: the last walk went A/B/C and this one is A/B/D, so shared is 2. C's descriptor is
  // closed, and the walk goes on at D from B's.
  trail.cut(shared);
  const std::string& base = trail.baseReal_;
  // Each level is opened from the one before without following a link, so what
  // is checked is what the next level is looked for in.
  constexpr int kLevel = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  fs::path path = base, named = Base;  // the level from the real base folder, and as the drive map names it
  for (size_t i = 0; i < shared; ++i) {
    path /= parts[i];
    named /= parts[i];
  }
  for (size_t i = shared; i < parts.size(); ++i) {
    const char* name = parts[i].c_str();
    const int level = trail.levels_.back();
    path /= parts[i];
    named /= parts[i];
    // Opening a link or a name that is not a folder fails here; the failure is looked at below.
    int next = ::openat(level, name, kLevel);
    if (next < 0 && errno == ENOENT) {
      if (!Create) return TFolderWalk::Missing;
      // With EEXIST someone else made the folder after the failed open, and it is opened as if it
      // had been found.
      if (::mkdirat(level, name, 0777) == 0)
        winhost::NoteFolderMade(named);
      else if (errno != EEXIST)
        throw EInOutError(errno);
      next = ::openat(level, name, kLevel);
    }
    // The name exists but is a link, is not a folder, or cannot be opened.
    if (next < 0) {
      struct stat st {};
      if (::fstatat(level, name, &st, AT_SYMLINK_NOFOLLOW) != 0) throw EInOutError(errno);
      if (S_ISLNK(st.st_mode)) {
        // A link is followed only to a place inside the base folder.
        TDescriptor target(::openat(level, name, O_PATH | O_CLOEXEC));
        // The link's target must resolve inside the real base before any folder descriptor is
        // taken through it.
        if (target.get() < 0 || !within(realPathOf(target.get(), path), base)) return TFolderWalk::Outside;
        // The O_PATH handle followed the link, so "." opens the folder it leads to.
        if (::fstat(target.get(), &st) == 0 && S_ISDIR(st.st_mode)) next = ::openat(target.get(), ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (next < 0 && S_ISDIR(st.st_mode)) throw EInOutError(errno);
      }
      if (next < 0) {
        if (!Create) return TFolderWalk::Missing;  // a level that is no folder
        // With Create set, a name in the way that is not a folder cannot become one, so EEXIST is
        // thrown.
        throw EInOutError(EEXIST);
      }
    }
    trail.levels_.push_back(next);
    trail.names_.push_back(parts[i]);
  }
  return TFolderWalk::Present;
}

// ---- staging folders ----------------------------------------------------------

namespace {

// Folders whose names begin with this prefix are stages; removeAbandonedStages deletes those that
// nobody holds locked.
constexpr const char* kStagePrefix = ".~stage.";

// The entry of a host folder whose name equals Name, ASCII case ignored, exact
// spelling first; empty when there is none.
std::string entryNoCase(const fs::path& folder, const std::string& name) {
  struct stat st {};
  // lstat counts an exact name even when it is a dangling link.
  if (::lstat((folder / name).c_str(), &st) == 0) return name;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string n = it->path().filename().string();
    if (n.size() == name.size() && std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) {
          return upperAscii(a) == upperAscii(b);
        }))
      return n;
  }
  return {};
}

// What moving Source into Target (a real path in or at Root, the real folder the
// stage moves into) needs: pairs of (from, to) for whole moves, or the first
// obstacle. A folder goes through a link of the target's only where the link
// leads to a folder in Root; a file takes the place of a link, not of what the
// link names.
bool planMove(const fs::path& source, const fs::path& target, const fs::path& root,
              std::vector<std::pair<fs::path, fs::path>>& moves, fs::path& obstacle) {
  std::error_code ec;
  for (fs::directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Each source entry is matched case-blind to the target's entries, so "readme.txt" lands on an
    // existing "README.TXT".
    const std::string found = entryNoCase(target, name);
    fs::path to = target / (found.empty() ? name : found);
    struct stat from {}, there {};
    if (::lstat(it->path().c_str(), &from) != 0) return false;
    bool exists = !found.empty() && ::lstat(to.c_str(), &there) == 0;
    // When a folder meets a link, canonical resolves the link, which must lead to an existing
    // folder inside root. Planning then goes on in that real folder.
    if (exists && S_ISLNK(there.st_mode) && S_ISDIR(from.st_mode)) {
      std::error_code bad;
      fs::path real = fs::canonical(to, bad);
      if (bad || !within(real.string(), root.string()) || ::stat(real.c_str(), &there) != 0 || !S_ISDIR(there.st_mode)) {
        obstacle = to;
        return false;
      }
      to = std::move(real);
    } else if (exists && S_ISLNK(there.st_mode)) {
      exists = false;  // the link's own name is replaced
    }
    // A folder meeting a folder is merged: its entries are planned one by one instead of moving
    // whole.
    if (S_ISDIR(from.st_mode) && exists && S_ISDIR(there.st_mode)) {
      if (!planMove(it->path(), to, root, moves, obstacle)) return false;
      continue;
    }
    // A folder meeting a file, or a file meeting a folder, stops the plan at that name.
    if (exists && S_ISDIR(from.st_mode) != S_ISDIR(there.st_mode)) {
      obstacle = to;
      return false;
    }
    // Anything else moves whole: a new name, a file over a file or a link, or a folder to a free
    // name.
    moves.emplace_back(it->path(), to);
  }
  // A listing error ends the plan as a failure and leaves obstacle as it was.
  return !ec;
}

// Each live stage keeps an exclusive flock on its folder. A stage folder whose lock is granted at
// once has no holder and is deleted with everything in it. Links to folders are skipped.
void removeAbandonedStages(const fs::path& folder) {
  std::error_code ec;
  std::vector<fs::path> stale;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(kStagePrefix, 0) != 0 || !it->is_directory(ec) || it->is_symlink(ec)) continue;
    const int fd = ::open(it->path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    // The lock is only a test and is released when fd closes, before the removal.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) stale.push_back(it->path());
    ::close(fd);
  }
  for (const fs::path& p : stale) {
    fs::remove_all(p, ec);
    winhost::NoteNameRemoved(p);
  }
}

}  // namespace

// Makes a fresh stage with mkdtemp in the host folder of Folder and holds a lock on it while this
// object lives. Stages nobody holds are removed from that folder first.
TStagingFolder::TStagingFolder(const std::string& Folder) : folder_(Folder) {
  // The folder gets a trailing "\" unless it already ends in "\" or ":". Example: "C:\DATA"
  // becomes "C:\DATA\", and "C:" stays as it is.
  if (folder_.empty() || (folder_.back() != '\\' && folder_.back() != ':')) folder_ += '\\';
  const fs::path parent = winhost::ToHostPath(folder_);
  if (parent.empty()) throw EInOutError(ENOENT);
  removeAbandonedStages(parent);
  std::string pattern = (parent / (std::string(kStagePrefix) + "XXXXXX")).string();
  // mkdtemp fills in the XXXXXX of pattern in place, and that filled name is the stage's host
  // path.
  if (!::mkdtemp(pattern.data())) throw EInOutError(errno);
  host_ = pattern;
  winhost::NoteNameMade(host_);
  lock_ = ::open(host_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The lock is tried without waiting. While it is held, any later removeAbandonedStages leaves
  // this stage alone.
  if (lock_ >= 0) ::flock(lock_, LOCK_EX | LOCK_NB);
  // The stage's Windows name is the folder's name followed by the stage folder's host name.
  name_ = folder_ + host_.filename().string();
}

// Whatever is still staged is removed with the stage, and the lock goes when its descriptor
// closes.
TStagingFolder::~TStagingFolder() {
  std::error_code ec;
  fs::remove_all(host_, ec);
  winhost::NoteNameRemoved(host_);
  if (lock_ >= 0) ::close(lock_);
}

// Records a file by device and inode, so MoveIntoPlace refuses to replace it under any name that
// reaches the same file. A name with no file records nothing.
void TStagingFolder::Spare(const std::string& FileName) {
  const fs::path host = winhost::ToHostPath(FileName);
  struct stat st {};
  if (!host.empty() && ::stat(host.c_str(), &st) == 0) spared_.emplace_back(st.st_dev, st.st_ino);
}

bool TStagingFolder::spared(const struct stat& File) const {
  return std::find(spared_.begin(), spared_.end(), std::make_pair(File.st_dev, File.st_ino)) != spared_.end();
}

// Plans every move first. An obstacle returns false with its Windows name in InTheWay, or the
// stage's own name when the plan failed without one. Then EFCreateError is thrown for any spared
// or unwritable file that would be replaced, before anything moves. A rename that fails stops the
// moves partway and names its target.
bool TStagingFolder::MoveIntoPlace(std::string& InTheWay) {
  std::error_code ec;
  fs::path target = fs::canonical(host_.parent_path(), ec);
  // A parent whose real path cannot be found is used as written.
  if (ec) target = host_.parent_path();
  std::vector<std::pair<fs::path, fs::path>> moves;
  fs::path obstacle;
  // Maps a host path below target back to a Windows name. Example: target/SUB/F.TXT gives folder_
  // + "SUB\F.TXT".
  auto windowsName = [&](const fs::path& p) {
    std::string name = folder_ + p.lexically_relative(target).string();
    for (char& c : name)
      if (c == '/') c = '\\';
    return name;
  };
  if (!planMove(host_, target, target, moves, obstacle)) {
    InTheWay = obstacle.empty() ? Name() : windowsName(obstacle);
    return false;
  }
  // What creating the files in place would refuse is refused before anything moves.
  for (const auto& [from, to] : moves) {
    struct stat there {};
    const bool replaces = ::lstat(to.c_str(), &there) == 0 && S_ISREG(there.st_mode);
    if (replaces && (spared(there) || ::faccessat(AT_FDCWD, to.c_str(), W_OK, AT_EACCESS) != 0))
      throw EFCreateError::ForFile(windowsName(to));
  }
  for (const auto& [from, to] : moves) {
    struct stat there {};
    // The moving file takes the permission bits of the file it replaces.
    if (::lstat(to.c_str(), &there) == 0 && S_ISREG(there.st_mode)) ::chmod(from.c_str(), there.st_mode & 0777);
    // rename replaces a file or link at the target in one step, so that name never goes missing.
    if (::rename(from.c_str(), to.c_str()) == 0) {
      winhost::NoteNameRemoved(from);
      winhost::NoteNameMade(to);
    } else {
      InTheWay = windowsName(to);
      return false;
    }
  }
  return true;
}
