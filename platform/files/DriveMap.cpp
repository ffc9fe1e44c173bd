#include "DriveMap.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "AnsiText.h"

namespace fs = std::filesystem;

namespace winhost {
namespace {

char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (upperAscii(a[i]) != upperAscii(b[i])) return false;
  return true;
}

std::string trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(b, e - b + 1));
}

fs::path homeFolder() {
  const char* home = std::getenv("HOME");
  return fs::path(home && *home ? home : "/tmp");
}

fs::path expandTilde(const std::string& s) {
  if (s == "~") return homeFolder();
  if (s.rfind("~/", 0) == 0) return homeFolder() / s.substr(2);
  return fs::path(s);
}

struct DriveEntry {
  fs::path folder;
  bool createOnUse = false;
};

// A drive's settings besides its folder: names in upper case, values.
using DriveSettings = std::vector<std::pair<std::string, std::string>>;

void setSetting(DriveSettings& settings, std::string name, std::string value) {
  for (char& c : name) c = upperAscii(c);
  for (auto& [n, v] : settings) {
    if (n == name) {
      v = std::move(value);
      return;
    }
  }
  settings.emplace_back(std::move(name), std::move(value));
}

struct MapState {
  std::array<DriveEntry, 26> drives;
  std::array<DriveSettings, 26> settings;
  std::string windowsDir = "C:\\WINDOWS";
  std::string currentDir = "C:\\";
  bool loaded = false;
};

std::mutex& mapMutex() {
  static std::mutex m;
  return m;
}

MapState& state() {
  static MapState s;
  return s;
}

void readConfigFile(const fs::path& file, MapState& s) {
  std::ifstream in(file);
  if (!in) return;
  std::string line;
  bool inDrives = false;
  while (std::getline(in, line)) {
    std::string t = trim(line);
    if (t.empty() || t[0] == ';' || t[0] == '#') continue;
    if (t.front() == '[') {
      inDrives = equalsNoCase(trim(std::string_view(t).substr(1, t.find(']') - 1)), "Drives");
      continue;
    }
    if (!inDrives) continue;
    size_t eq = t.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = trim(std::string_view(t).substr(0, eq));
    std::string value = trim(std::string_view(t).substr(eq + 1));
    const char letter = key.empty() ? '\0' : upperAscii(key[0]);
    if (letter < 'A' || letter > 'Z' || value.empty()) continue;
    std::string_view rest = std::string_view(key).substr(1);
    if (!rest.empty() && rest.front() == ':') rest.remove_prefix(1);
    if (rest.empty()) s.drives[letter - 'A'] = {expandTilde(value), false};
    else if (rest.size() > 1 && rest.front() == '.')
      setSetting(s.settings[letter - 'A'], trim(rest.substr(1)), std::move(value));
  }
}

// WINHOST_DRIVE_<LETTER>_<NAME> settings of the environment.
void readEnvironmentSettings(MapState& s) {
  constexpr std::string_view kPrefix = "WINHOST_DRIVE_";
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    if (entry.substr(0, kPrefix.size()) != kPrefix) continue;
    const std::string_view rest = entry.substr(kPrefix.size());
    const size_t eq = rest.find('=');
    if (eq == std::string_view::npos || eq < 3 || rest[0] < 'A' || rest[0] > 'Z' || rest[1] != '_') continue;
    std::string value = trim(rest.substr(eq + 1));
    if (!value.empty()) setSetting(s.settings[rest[0] - 'A'], std::string(rest.substr(2, eq - 2)), std::move(value));
  }
}

void loadLocked(MapState& s) {
  std::string keepCurrent = s.loaded ? s.currentDir : std::string("C:\\");
  s = MapState{};
  s.currentDir = keepCurrent;
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  fs::path base = (dataHome && *dataHome) ? fs::path(dataHome) : homeFolder() / ".local" / "share";
  base /= "winhost";
  s.drives['C' - 'A'] = {base / "c", true};
  s.drives['D' - 'A'] = {base / "d", true};
  s.drives['Z' - 'A'] = {fs::path("/"), false};

  readConfigFile(ConfigFilePath(), s);
  readEnvironmentSettings(s);

  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    std::string name = std::string("WINHOST_DRIVE_") + letter;
    const char* v = std::getenv(name.c_str());
    if (v && *v) s.drives[letter - 'A'] = {expandTilde(v), false};
  }
  const char* win = std::getenv("WINHOST_WINDOWS_DIR");
  if (win && *win) s.windowsDir = win;
  s.loaded = true;
}

MapState& loaded() {
  MapState& s = state();
  if (!s.loaded) loadLocked(s);
  return s;
}

bool isSep(char c) { return c == '\\' || c == '/'; }

// Splits "a\b\\c" into its non-empty components.
std::vector<std::string> components(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && isSep(s[i])) ++i;
    size_t b = i;
    while (i < s.size() && !isSep(s[i])) ++i;
    if (i > b) out.emplace_back(s.substr(b, i - b));
  }
  return out;
}

std::string expandLocked(const MapState& s, std::string_view p) {
  std::string path(p);
  for (char& c : path)
    if (c == '/') c = '\\';
  if (path.size() >= 2 && path[0] == '\\' && path[1] == '\\') return path;  // UNC

  char drive;
  std::string rest;
  const std::string& cur = s.currentDir;
  if (path.size() >= 2 && path[1] == ':' && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    drive = upperAscii(path[0]);
    rest = path.substr(2);
    if (rest.empty() || rest[0] != '\\') {
      // "C:name": relative to the current folder when it is on that drive.
      std::string base = (upperAscii(cur[0]) == drive) ? cur.substr(2) : std::string("\\");
      rest = base + "\\" + rest;
    }
  } else {
    drive = upperAscii(cur[0]);
    rest = (!path.empty() && path[0] == '\\') ? path : cur.substr(2) + "\\" + path;
  }
  std::vector<std::string> parts;
  for (std::string& c : components(rest)) {
    if (c == ".") continue;
    if (c == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(std::move(c));
  }
  std::string out(1, drive);
  out += ":";
  if (parts.empty()) return out + "\\";
  for (const std::string& c : parts) out += "\\" + c;
  return out;
}

// The keys of a folder's names in one open-addressed table, at most three quarters
// full, each key folded to 4 bytes: 5 to 11 bytes a name, where a set of nodes
// takes some 40. Folding makes collisions likelier, which costs a folder read,
// never a wrong answer (about one lookup in 200,000 for a folder of 20,000
// names). Key 0 marks a free slot, so a name whose key is 0 is kept as 1.
class NameKeys {
public:
  bool contains(uint64_t name) const {
    if (slots_.empty()) return false;
    const uint32_t key = fold(name);
    for (size_t i = key & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
      if (slots_[i] == key) return true;
      if (slots_[i] == 0) return false;
    }
  }
  void insert(uint64_t name) {
    if ((count_ + 1) * 4 > slots_.size() * 3) grow();
    if (place(slots_, fold(name))) ++count_;
  }

private:
  static uint32_t fold(uint64_t name) {
    const auto key = static_cast<uint32_t>(name ^ name >> 32);
    return key != 0 ? key : 1;
  }
  static bool place(std::vector<uint32_t>& slots, uint32_t key) {
    for (size_t i = key & (slots.size() - 1);; i = (i + 1) & (slots.size() - 1)) {
      if (slots[i] == key) return false;
      if (slots[i] == 0) {
        slots[i] = key;
        return true;
      }
    }
  }
  void grow() {
    std::vector<uint32_t> bigger(slots_.empty() ? 16 : slots_.size() * 2, 0);
    for (uint32_t k : slots_)
      if (k != 0) place(bigger, k);
    slots_.swap(bigger);
  }
  std::vector<uint32_t> slots_;  // a power of two of them, or none
  size_t count_ = 0;
};

// Reads folder for an entry whose name equals `name` without regard to ASCII case;
// with `learn`, also records the key of every name it holds.
std::optional<std::string> scanFolder(const std::string& folder, std::string_view name, NameKeys* learn);
bool learnFolder(const std::string& folder, NameKeys& keys);

// ---- the names of folders, learned once while a TFolderNameCache lives ------

// A folder's names are kept as keys of their upper-case forms: a name whose key is
// absent cannot be in the folder under any case, which settles the common search
// (for a name about to be made) without reading the folder. A key that is present
// sends the search to the folder itself, so collisions and names removed since
// cost time, never a wrong answer.
uint64_t nameKey(std::string_view name) {
  uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (char c : name) {
    h ^= static_cast<uint8_t>(upperAscii(c));
    h *= 1099511628211ull;
  }
  return h;
}

struct FolderNames {
  timespec modified{};
  // Names were made or removed here by us since the folder was last looked in:
  // the next search takes the folder's time as it then stands instead of reading
  // it again.
  bool changedByUs = false;
  // The folder was last looked in without taking its time, as only our changes
  // had moved it since the look before: `modified` is older than those changes,
  // and a search that follows no change of ours reads the folder again.
  bool untimed = false;
  NameKeys keys;
};

// Whether the kept names of a folder whose time is now `now` are still its names:
// it changed only by us since it was last looked in, or not at all. Takes the
// time as the one to compare with at the next look.
bool keptNamesHold(FolderNames& known, const timespec& now) {
  if (known.changedByUs) {
    known.modified = now;
    known.changedByUs = false;
    known.untimed = false;
    return true;
  }
  return !known.untimed && known.modified.tv_sec == now.tv_sec && known.modified.tv_nsec == now.tv_nsec;
}

// Looks folders up by a view of their name, so that no look-up copies it.
struct FolderHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

struct NameCache {
  std::mutex m;
  int users = 0;
  std::unordered_map<std::string, FolderNames, FolderHash, std::equal_to<>> folders;  // by host folder, without a trailing "/"
};

NameCache& nameCache() {
  static NameCache c;
  return c;
}

std::string_view folderKey(std::string_view folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
  return folder;
}

void noteChange(std::string_view hostPath, bool made) {
  NameCache& c = nameCache();
  std::lock_guard lock(c.m);
  if (c.users == 0 || c.folders.empty()) return;
  // The folder and the name, as parent_path() and filename() have them.
  const size_t cut = hostPath.find_last_of('/');
  const std::string_view folder = cut == std::string_view::npos ? std::string_view() : hostPath.substr(0, cut == 0 ? 1 : cut);
  const std::string_view name = cut == std::string_view::npos ? hostPath : hostPath.substr(cut + 1);
  auto it = c.folders.find(folderKey(folder));
  if (it == c.folders.end()) return;
  if (made) it->second.keys.insert(nameKey(name));
  it->second.changedByUs = true;
}

// Finds a folder entry whose name equals `name` without regard to ASCII case.
// `folderStat` is the folder's stat when the caller has it.
std::optional<std::string> findNoCase(const std::string& folder, std::string_view name,
                                      const struct stat* folderStat = nullptr) {
  NameCache& c = nameCache();
  std::unique_lock lock(c.m);
  if (c.users == 0) {
    lock.unlock();
    return scanFolder(folder, name, nullptr);
  }
  struct stat st;
  if (!folderStat) {
    if (::stat(folder.c_str(), &st) != 0) return std::nullopt;
    folderStat = &st;
  }
  const std::string_view key = folderKey(folder);
  auto it = c.folders.find(key);
  if (it != c.folders.end() && keptNamesHold(it->second, folderStat->st_mtim)) {
    if (!it->second.keys.contains(nameKey(name))) return std::nullopt;
    lock.unlock();
    return scanFolder(folder, name, nullptr);
  }
  FolderNames learned{folderStat->st_mtim, false, false, {}};
  std::optional<std::string> found = scanFolder(folder, name, &learned.keys);
  c.folders.insert_or_assign(std::string(key), std::move(learned));
  return found;
}

bool namesKept() {
  NameCache& c = nameCache();
  std::lock_guard lock(c.m);
  return c.users > 0;
}

// Whether the kept names of a folder that only we have changed since it was last
// looked in show that no name of it equals `name` in any case: the folder's time
// could tell nothing more, as our changes moved it. The run of names a process
// makes in one folder is settled so without a look at the folder each. Nothing
// is settled (false) for a folder whose names are not kept, that was not changed
// by us since, or that may hold the name: those go the way that takes its time.
bool absentAfterOurChanges(std::string_view folder, std::string_view name) {
  NameCache& c = nameCache();
  std::lock_guard lock(c.m);
  if (c.users == 0) return false;
  auto it = c.folders.find(folderKey(folder));
  if (it == c.folders.end() || !it->second.changedByUs || it->second.keys.contains(nameKey(name))) return false;
  it->second.changedByUs = false;
  it->second.untimed = true;
  return true;
}

// Whether the kept names of a folder (learned now when they are not yet) show
// that no name of it equals `name` in any case.
bool knownAbsent(const std::string& folder, std::string_view name, const struct stat& folderStat) {
  NameCache& c = nameCache();
  std::lock_guard lock(c.m);
  if (c.users == 0) return false;
  const std::string_view key = folderKey(folder);
  auto it = c.folders.find(key);
  if (it == c.folders.end() || !keptNamesHold(it->second, folderStat.st_mtim)) {
    FolderNames learned{folderStat.st_mtim, false, false, {}};
    if (!learnFolder(folder, learned.keys)) return false;
    it = c.folders.insert_or_assign(std::string(key), std::move(learned)).first;
  }
  return !it->second.keys.contains(nameKey(name));
}

bool learnFolder(const std::string& folder, NameKeys& keys) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return false;
  while (const dirent* entry = ::readdir(dir)) keys.insert(nameKey(entry->d_name));
  ::closedir(dir);
  return true;
}

std::optional<std::string> scanFolder(const std::string& folder, std::string_view name, NameKeys* learn) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return std::nullopt;
  std::optional<std::string> found;
  while (const dirent* entry = ::readdir(dir)) {
    if (learn) learn->insert(nameKey(entry->d_name));
    if (!found && equalsNoCase(entry->d_name, name)) {
      found = entry->d_name;
      if (!learn) break;
    }
  }
  ::closedir(dir);
  return found;
}

bool existsNoFollow(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

bool isFolder(const std::string& path, struct stat& st) { return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode); }

// The look-up of Name in the host folder Folder, whose exact path Exact already
// is: settled (true) when Folder is a folder, Exact then replaced by the name's
// own spelling where only another case of it exists.
bool lookUpInFolder(const std::string& folder, std::string_view name, std::string& exact, bool& found) {
  // While folders' names are kept, a name that none of its folder's names equals
  // in any case is settled by a look at the folder alone, or by none when only
  // we have changed the folder since it was last looked in.
  if (absentAfterOurChanges(folder, name)) return true;
  struct stat folderStat;
  int folderIs = -1;  // unknown; 0 no folder, 1 a folder
  if (namesKept()) {
    folderIs = isFolder(folder, folderStat) ? 1 : 0;
    if (folderIs == 1 && knownAbsent(folder, name, folderStat)) return true;
  }
  if (existsNoFollow(exact)) {
    found = true;
    return true;
  }
  if (folderIs < 0) folderIs = isFolder(folder, folderStat) ? 1 : 0;
  if (folderIs != 1) return false;
  if (auto spelled = findNoCase(folder, name, &folderStat)) {
    found = true;
    exact = folder;
    if (exact.empty() || exact.back() != '/') exact += '/';
    exact += *spelled;
  }
  return true;
}

}  // namespace

fs::path ConfigFilePath() {
  const char* cfg = std::getenv("WINHOST_CONFIG");
  return (cfg && *cfg) ? expandTilde(cfg) : homeFolder() / ".config" / "winhost" / "winhost.ini";
}

std::string ExpandFileName(std::string_view winPath) {
  std::lock_guard lock(mapMutex());
  return expandLocked(loaded(), winPath);
}

fs::path DriveFolder(char letter) {
  std::lock_guard lock(mapMutex());
  letter = upperAscii(letter);
  if (letter < 'A' || letter > 'Z') return {};
  return loaded().drives[letter - 'A'].folder;
}

std::string DriveSetting(char letter, std::string_view name) {
  std::lock_guard lock(mapMutex());
  letter = upperAscii(letter);
  if (letter < 'A' || letter > 'Z') return {};
  for (const auto& [n, v] : loaded().settings[letter - 'A'])
    if (equalsNoCase(n, name)) return v;
  return {};
}

namespace {
bool isAscii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}
}  // namespace

std::string HostName(std::string_view windowsName) {
  // Text of the code page beyond ASCII is hardly ever well-formed UTF-8: a
  // part that is came in the host's spelling and keeps it.
  if (isAscii(windowsName) || Utf8ToUnicode(windowsName)) return std::string(windowsName);
  return UnicodeToUtf8(AnsiToUnicode(windowsName));
}

std::string WindowsName(std::string_view hostName) {
  if (isAscii(hostName)) return std::string(hostName);
  if (const std::optional<std::u16string> text = Utf8ToUnicode(hostName)) {
    if (std::optional<std::string> ansi = UnicodeToAnsiExact(*text)) return std::move(*ansi);
  }
  return std::string(hostName);
}

fs::path ToHostPath(std::string_view winPath) {
  bool found;
  return ToHostPath(winPath, found);
}

fs::path ToHostPath(std::string_view winPath, bool& found) {
  found = false;
  std::string full;
  DriveEntry drive;
  {
    std::lock_guard lock(mapMutex());
    MapState& s = loaded();
    full = expandLocked(s, winPath);
    if (full.size() < 2 || full[1] != ':') return {};
    drive = s.drives[full[0] - 'A'];
  }
  if (drive.folder.empty()) return {};
  std::error_code ec;
  if (drive.createOnUse && !fs::exists(drive.folder, ec)) fs::create_directories(drive.folder, ec);

  // Most names are spelled as on disk, or name a new file in a folder that is:
  // one look at the whole path, then one at its folder and one search of that
  // folder, settle those.
  std::vector<std::string> parts = components(std::string_view(full).substr(2));
  for (std::string& part : parts)
    if (!isAscii(part)) part = HostName(part);
  std::string exact = drive.folder.string();
  size_t folderEnd = exact.size();
  for (const std::string& c : parts) {
    folderEnd = exact.size();
    if (exact.empty() || exact.back() != '/') exact += '/';
    exact += c;
  }
  if (parts.empty()) {
    found = true;
    return fs::path(std::move(exact));
  }
  const std::string folder = exact.substr(0, folderEnd);
  if (lookUpInFolder(folder, parts.back(), exact, found)) return fs::path(std::move(exact));

  fs::path host = drive.folder;
  bool lookUp = true;
  for (const std::string& c : parts) {
    fs::path step = host / c;
    if (lookUp) {
      if (existsNoFollow(step.string())) {
        host = std::move(step);
        continue;
      }
      if (auto name = findNoCase(host.string(), c)) {
        host /= *name;
        continue;
      }
      lookUp = false;  // nothing below a missing folder can exist
    }
    host = std::move(step);
  }
  found = lookUp;
  return host;
}

std::string ToHostPathIn(const std::string& hostFolder, std::string_view windowsName, bool& found) {
  found = false;
  const std::string name = HostName(windowsName);
  std::string exact;
  exact.reserve(hostFolder.size() + 1 + name.size());
  exact = hostFolder;
  if (exact.empty() || exact.back() != '/') exact += '/';
  exact += name;
  lookUpInFolder(hostFolder, name, exact, found);
  return exact;
}

std::optional<std::string> FromHostPath(const fs::path& hostPath) {
  std::error_code ec;
  fs::path target = fs::absolute(hostPath, ec).lexically_normal();
  if (ec) return std::nullopt;
  std::lock_guard lock(mapMutex());
  MapState& s = loaded();
  int bestLetter = -1;
  size_t bestDepth = 0;
  fs::path bestRest;
  for (int i = 0; i < 26; ++i) {
    const fs::path& folder = s.drives[i].folder;
    if (folder.empty()) continue;
    fs::path root = fs::absolute(folder, ec).lexically_normal();
    if (ec) continue;
    fs::path rel = target.lexically_relative(root);
    if (rel.empty() || *rel.begin() == "..") continue;
    size_t depth = std::distance(root.begin(), root.end());
    if (bestLetter < 0 || depth > bestDepth) {
      bestLetter = i;
      bestDepth = depth;
      bestRest = rel;
    }
  }
  if (bestLetter < 0) return std::nullopt;
  std::string out(1, static_cast<char>('A' + bestLetter));
  out += ":";
  for (const fs::path& c : bestRest) {
    std::string part = c.string();
    if (part.empty() || part == "." || part == "/") continue;
    out += '\\';
    out += WindowsName(part);
  }
  if (out.size() == 2) out += "\\";
  return out;
}

std::string GetCurrentDir() {
  std::lock_guard lock(mapMutex());
  return loaded().currentDir;
}

bool SetCurrentDir(std::string_view winPath) {
  std::string full = ExpandFileName(winPath);
  if (full.size() < 2 || full[1] != ':') return false;
  const fs::path host = ToHostPath(full);
  std::error_code ec;
  if (!fs::is_directory(host, ec)) return false;
  if (::chdir(host.c_str()) != 0) return false;
  std::lock_guard lock(mapMutex());
  loaded().currentDir = full;
  return true;
}

std::string ProgramFileName() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return FromHostPath(exe).value_or(std::string());
}

std::string WindowsDir() {
  std::lock_guard lock(mapMutex());
  return loaded().windowsDir;
}

void ReloadDriveMap() {
  std::lock_guard lock(mapMutex());
  loadLocked(state());
}

TFolderNameCache::TFolderNameCache() {
  NameCache& c = nameCache();
  std::lock_guard lock(c.m);
  ++c.users;
}

TFolderNameCache::~TFolderNameCache() {
  NameCache& c = nameCache();
  std::lock_guard lock(c.m);
  if (--c.users == 0) c.folders.clear();
}

void NoteNameMade(const std::string& hostPath) { noteChange(hostPath, true); }

void NoteFolderMade(const std::string& hostPath) {
  noteChange(hostPath, true);
  NameCache& c = nameCache();
  std::lock_guard lock(c.m);
  if (c.users == 0) return;
  // Made just now, it holds "." and ".." only; its time is taken at the next search.
  FolderNames empty{{}, true, false, {}};
  empty.keys.insert(nameKey("."));
  empty.keys.insert(nameKey(".."));
  c.folders.insert_or_assign(std::string(folderKey(hostPath)), std::move(empty));
}
void NoteNameRemoved(const std::string& hostPath) { noteChange(hostPath, false); }

}  // namespace winhost
