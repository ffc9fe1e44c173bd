#include "FileSys.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <vector>

#include "DriveMap.h"
#include "Streams.h"

namespace fs = std::filesystem;

EInOutError::EInOutError(int errorCode)
    : Exception(Format("I/O error %d: %s", {int64_t{errorCode}, std::string(std::strerror(errorCode))})),
      ErrorCode(errorCode) {}

namespace {

char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// "*" any run, "?" one character; ASCII case ignored. "*.*" matches every name.
bool maskMatch(const std::string& name, const std::string& mask) {
  if (mask == "*" || mask == "*.*") return true;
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
  return m == mask.size();
}

int attrOf(const fs::path& host, const struct stat& st) {
  int attr = S_ISDIR(st.st_mode) ? faDirectory : faArchive;
  if (::access(host.c_str(), W_OK) != 0) attr |= faReadOnly;
  std::string base = host.filename().string();
  if (!base.empty() && base[0] == '.') attr |= faHidden;
  return attr;
}

int32_t dosFromTime(time_t t) {
  struct tm lt {};
  localtime_r(&t, &lt);
  int year = lt.tm_year + 1900;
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
  lt.tm_isdst = -1;
  if (lt.tm_mon < 0 || lt.tm_mon > 11 || lt.tm_mday < 1 || lt.tm_hour > 23 || lt.tm_min > 59 || lt.tm_sec > 59)
    return false;
  out = mktime(&lt);
  return out != static_cast<time_t>(-1);
}

struct SearchState {
  fs::path folder;
  std::string mask;
  std::vector<std::string> names;
  size_t next = 0;
};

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
    rec.Name = name;
    rec.Attr = attr;
    rec.Size = S_ISDIR(st.st_mode) ? 0 : static_cast<int64_t>(st.st_size);
    rec.Time = dosFromTime(st.st_mtime);
    return 0;
  }
  return ENOENT;
}

}  // namespace

int FileGetAttr(const std::string& name) {
  fs::path host = winhost::ToHostPath(name);
  struct stat st {};
  if (host.empty() || ::stat(host.c_str(), &st) != 0) return -1;
  return attrOf(host, st);
}

bool FileExists(const std::string& name) {
  int a = FileGetAttr(name);
  return a >= 0 && !(a & faDirectory);
}

bool DirectoryExists(const std::string& name) {
  int a = FileGetAttr(name);
  return a >= 0 && (a & faDirectory);
}

bool CreateDir(const std::string& name) {
  fs::path host = winhost::ToHostPath(name);
  return !host.empty() && ::mkdir(host.c_str(), 0777) == 0;
}

void MkDir(const std::string& name) {
  fs::path host = winhost::ToHostPath(name);
  if (host.empty()) throw EInOutError(ENOENT);
  if (::mkdir(host.c_str(), 0777) != 0) throw EInOutError(errno);
}

bool ForceDirectories(const std::string& name) {
  fs::path host = winhost::ToHostPath(name);
  std::error_code ec;
  if (host.empty()) return false;
  fs::create_directories(host, ec);
  return fs::is_directory(host, ec);
}

bool RemoveDir(const std::string& name) {
  fs::path host = winhost::ToHostPath(name);
  return !host.empty() && ::rmdir(host.c_str()) == 0;
}

bool DeleteFile(const std::string& name) {
  fs::path host = winhost::ToHostPath(name);
  struct stat st {};
  if (host.empty() || ::stat(host.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  return ::unlink(host.c_str()) == 0;
}

bool RenameFile(const std::string& oldName, const std::string& newName) {
  fs::path from = winhost::ToHostPath(oldName), to = winhost::ToHostPath(newName);
  struct stat st {};
  if (from.empty() || to.empty() || ::stat(to.c_str(), &st) == 0) return false;  // never replaces
  return ::rename(from.c_str(), to.c_str()) == 0;
}

int32_t DateTimeToFileDate(TDateTime dt) {
  int y, mo, d, h, mi, s, ms;
  DecodeDate(dt, y, mo, d);
  DecodeTime(dt, h, mi, s, ms);
  if (y < 1980 || y > 2107) return 0;
  uint32_t date = static_cast<uint32_t>(((y - 1980) << 9) | (mo << 5) | d);
  uint32_t tim = static_cast<uint32_t>((h << 11) | (mi << 5) | (s / 2));
  return static_cast<int32_t>((date << 16) | tim);
}

TDateTime FileDateToDateTime(int32_t fileDate) {
  uint32_t v = static_cast<uint32_t>(fileDate);
  uint32_t date = v >> 16, tim = v & 0xFFFF;
  TDateTime d = 0, t = 0;
  TryEncodeDate(static_cast<int>((date >> 9) + 1980), static_cast<int>((date >> 5) & 15), static_cast<int>(date & 31), d);
  TryEncodeTime(static_cast<int>(tim >> 11), static_cast<int>((tim >> 5) & 63), static_cast<int>((tim & 31) * 2), 0, t);
  return d + t;
}

int32_t FileAge(const std::string& name) {
  fs::path host = winhost::ToHostPath(name);
  struct stat st {};
  if (host.empty() || ::stat(host.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return -1;
  return dosFromTime(st.st_mtime);
}

int FileSetDate(const std::string& name, int32_t fileDate) {
  fs::path host = winhost::ToHostPath(name);
  time_t t;
  if (host.empty()) return ENOENT;
  if (!timeFromDos(fileDate, t)) return EINVAL;
  struct timespec times[2] = {{t, 0}, {t, 0}};
  return ::utimensat(AT_FDCWD, host.c_str(), times, 0) == 0 ? 0 : errno;
}

int FileSetDate(THandleStream& file, int32_t fileDate) {
  time_t t;
  if (!timeFromDos(fileDate, t)) return EINVAL;
  struct timespec times[2] = {{t, 0}, {t, 0}};
  return ::futimens(file.Handle(), times) == 0 ? 0 : errno;
}

int FindFirst(const std::string& path, int attr, TSearchRec& rec) {
  FindClose(rec);
  std::string full = winhost::ExpandFileName(path);
  size_t cut = full.find_last_of("\\:");
  std::string folder = full.substr(0, cut + 1), mask = full.substr(cut + 1);
  auto state = std::make_shared<SearchState>();
  state->folder = winhost::ToHostPath(folder);
  state->mask = mask;
  std::error_code ec;
  if (state->folder.empty() || !fs::is_directory(state->folder, ec)) return ENOENT;
  bool wild = mask.find_first_of("*?") != std::string::npos;
  for (fs::directory_iterator it(state->folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string n = it->path().filename().string();
    if (wild ? maskMatch(n, mask) : (n.size() == mask.size() && maskMatch(n, mask))) state->names.push_back(n);
  }
  rec.ExcludeAttr = ~attr & (faHidden | faSysFile | faVolumeID | faDirectory);
  rec.FindHandle = state;
  int r = fillNext(rec);
  if (r != 0) FindClose(rec);
  return r;
}

int FindNext(TSearchRec& rec) { return fillNext(rec); }

void FindClose(TSearchRec& rec) { rec.FindHandle.reset(); }
