#include "Volumes.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <system_error>

#include "DriveMap.h"
#include "FileErrors.h"

namespace fs = std::filesystem;

namespace winhost {
namespace {

constexpr const char* kLabelFile = ".volume-label";

char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(b, e - b + 1));
}

std::string upper(std::string s) {
  for (char& c : s) c = upperAscii(c);
  return s;
}

// What the config file says of the drives' volumes: "A.Type" and "A.Capacity" keys
// of [Drives]. Read again only when the file changes.
struct VolumeSettings {
  std::string type[26];
  std::string capacity[26];
};

struct SettingsCache {
  std::mutex mutex;
  std::string path;
  int64_t stamp = -1, size = -1;
  VolumeSettings settings;
};

SettingsCache& cache() {
  static SettingsCache c;
  return c;
}

VolumeSettings readSettings(const fs::path& file) {
  VolumeSettings out;
  std::ifstream in(file);
  std::string line;
  bool inDrives = false;
  while (std::getline(in, line)) {
    std::string t = trim(line);
    if (t.empty() || t[0] == ';' || t[0] == '#') continue;
    if (t.front() == '[') {
      inDrives = upper(trim(std::string_view(t).substr(1, t.find(']') - 1))) == "DRIVES";
      continue;
    }
    size_t eq = t.find('=');
    if (!inDrives || eq == std::string::npos) continue;
    std::string key = upper(trim(std::string_view(t).substr(0, eq)));
    if (key.size() < 3 || key[0] < 'A' || key[0] > 'Z' || key[1] != '.') continue;
    std::string value = trim(std::string_view(t).substr(eq + 1));
    if (key.substr(2) == "TYPE") out.type[key[0] - 'A'] = value;
    if (key.substr(2) == "CAPACITY") out.capacity[key[0] - 'A'] = value;
  }
  return out;
}

// The setting Key ("TYPE" or "CAPACITY") of drive Letter: the environment's
// WINHOST_DRIVE_<LETTER>_<KEY>, else the config file's, else empty.
std::string driveSetting(char letter, const char* key) {
  const std::string env = std::string("WINHOST_DRIVE_") + letter + "_" + key;
  if (const char* v = std::getenv(env.c_str()); v && *v) return trim(v);
  SettingsCache& c = cache();
  const fs::path file = ConfigFilePath();
  struct stat st {};
  const bool present = ::stat(file.c_str(), &st) == 0;
  const int64_t stamp = present ? int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec : -1;
  const int64_t size = present ? int64_t{st.st_size} : -1;
  std::lock_guard lock(c.mutex);
  if (c.path != file.string() || c.stamp != stamp || c.size != size) {
    c.settings = present ? readSettings(file) : VolumeSettings{};
    c.path = file.string();
    c.stamp = stamp;
    c.size = size;
  }
  const VolumeSettings& s = c.settings;
  return std::string(key) == "TYPE" ? s.type[letter - 'A'] : s.capacity[letter - 'A'];
}

bool validLetter(char& letter) {
  letter = upperAscii(letter);
  return letter >= 'A' && letter <= 'Z';
}

bool isRemovable(char letter) { return upper(driveSetting(letter, "TYPE")) == "REMOVABLE"; }

// The bytes of the regular files under folder, leaving out the label file at its
// root and the file with the identity of `except`.
int64_t bytesOnDisk(const fs::path& folder, const struct stat* except) {
  int64_t total = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it.depth() == 0 && it->path().filename() == kLabelFile) continue;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (except && st.st_dev == except->st_dev && st.st_ino == except->st_ino) continue;
    total += st.st_size;
  }
  return total;
}

[[noreturn]] void raise(const std::error_code& ec) { throw EInOutError(ec.value() ? ec.value() : EIO); }

// Moves every entry of `from` into `to` (which exists); across file systems by copy.
void moveEntries(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(from, ec)) {
    const fs::path target = to / e.path().filename();
    fs::rename(e.path(), target, ec);
    if (ec == std::errc::cross_device_link) {
      ec.clear();
      fs::copy(e.path(), target, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
      if (!ec) fs::remove_all(e.path(), ec);
    }
    if (ec) raise(ec);
  }
  if (ec) raise(ec);
}

void emptyFolder(const fs::path& folder) {
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(folder, ec)) {
    fs::remove_all(e.path(), ec);
    if (ec) raise(ec);
  }
  if (ec) raise(ec);
}

fs::path removableFolder(char letter) {
  if (!validLetter(letter)) throw EInOutError(ENOENT);
  fs::path folder = DriveFolder(letter);
  if (folder.empty()) throw EInOutError(ENOENT);
  return folder;
}

}  // namespace

TDriveType GetDriveType(std::string_view Root) {
  char letter = Root.empty() ? '\0' : Root[0];
  if (!validLetter(letter) || Root.size() < 2 || Root[1] != ':') return TDriveType::NoRootDir;
  const fs::path folder = DriveFolder(letter);
  std::error_code ec;
  if (folder.empty() || !fs::is_directory(folder, ec)) return TDriveType::NoRootDir;
  return isRemovable(letter) ? TDriveType::Removable : TDriveType::Fixed;
}

std::optional<int64_t> DriveCapacity(char Letter) {
  if (!validLetter(Letter) || !isRemovable(Letter)) return std::nullopt;
  const std::string text = driveSetting(Letter, "CAPACITY");
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || end == text.c_str() || *end != '\0' || v < 0) return std::nullopt;
  return static_cast<int64_t>(v);
}

std::optional<int64_t> RoomForFile(const std::string& Name) {
  const std::string full = ExpandFileName(Name);
  if (full.size() < 2 || full[1] != ':') return std::nullopt;
  const std::optional<int64_t> capacity = DriveCapacity(full[0]);
  if (!capacity) return std::nullopt;
  const fs::path host = ToHostPath(full);
  struct stat self {};
  const bool exists = !host.empty() && ::stat(host.c_str(), &self) == 0;
  const int64_t taken = bytesOnDisk(DriveFolder(full[0]), exists ? &self : nullptr);
  return std::max<int64_t>(*capacity - taken, 0);
}

int SetVolumeLabel(char Letter, std::string_view Label) {
  if (!validLetter(Letter)) return ENOENT;
  const fs::path folder = DriveFolder(Letter);
  if (folder.empty()) return ENOENT;
  if (!isRemovable(Letter)) return ENOTSUP;
  std::ofstream out(folder / kLabelFile, std::ios::binary | std::ios::trunc);
  out << Label << '\n';
  out.close();
  return out ? 0 : EIO;
}

std::optional<std::string> GetVolumeLabel(char Letter) {
  if (!validLetter(Letter)) return std::nullopt;
  const fs::path folder = DriveFolder(Letter);
  if (folder.empty()) return std::nullopt;
  std::ifstream in(folder / kLabelFile, std::ios::binary);
  std::string label;
  if (!in || !std::getline(in, label)) return std::nullopt;
  return label;
}

void EjectDisk(char Letter, const fs::path& Shelf) {
  const fs::path folder = removableFolder(Letter);
  std::error_code ec;
  fs::create_directories(Shelf, ec);
  if (ec) raise(ec);
  emptyFolder(Shelf);
  moveEntries(folder, Shelf);
}

void InsertDisk(char Letter, const fs::path& Shelf) {
  const fs::path folder = removableFolder(Letter);
  emptyFolder(folder);
  moveEntries(Shelf, folder);
}

}  // namespace winhost
