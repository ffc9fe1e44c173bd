/*
 * Answers drive-type, capacity, free-room and label queries for drive letters from their host
 * folders and settings, as DriveFolder and DriveSetting give them. The room left for a file is the
 * drive's Capacity setting less the bytes of the regular files found by walking the drive's
 * folder. A label is a one-line file at the folder's root: the walk leaves it out, and it moves
 * with every other entry when EjectDisk and InsertDisk shift a disk's contents between the drive's
 * folder and a shelf folder. Failures of those moves are thrown as EInOutError carrying the system
 * code.
 */
#include "Volumes.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "DriveMap.h"
#include "FileErrors.h"

namespace fs = std::filesystem;

namespace winhost {
namespace {

constexpr const char* kLabelFile = ".volume-label";

char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string upper(std::string s) {
  for (char& c : s) c = upperAscii(c);
  return s;
}

// Upper-cases the caller's letter in place, so 'a' passes and is then used as 'A'.
bool validLetter(char& letter) {
  letter = upperAscii(letter);
  return letter >= 'A' && letter <= 'Z';
}

bool isRemovable(char letter) { return upper(DriveSetting(letter, "Type")) == "REMOVABLE"; }

// The bytes of the regular files under folder, leaving out the label file at its
// root and the file with the identity of `except`.
int64_t bytesOnDisk(const fs::path& folder, const struct stat* except) {
  int64_t total = 0;
  std::error_code ec;
  // Folders the user may not read are skipped. Any other error in the walk ends it quietly, and
  // the bytes counted so far are returned.
  for (auto it = fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it.depth() == 0 && it->path().filename() == kLabelFile) continue;
    struct stat st {};
    // lstat does not follow links, so a link counts nothing and the file it names is counted only
    // where it sits itself.
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // The file is matched by device and inode, so it is left out whatever name or path reaches it.
    if (except && st.st_dev == except->st_dev && st.st_ino == except->st_ino) continue;
    total += st.st_size;
  }
  return total;
}

// A zero error code is still raised, as EIO, so the exception never carries 0.
[[noreturn]] void raise(const std::error_code& ec) { throw EInOutError(ec.value() ? ec.value() : EIO); }

// Moves every entry of `from` into `to` (which exists); across file systems by copy.
void moveEntries(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(from, ec)) {
    const fs::path target = to / e.path().filename();
    // A rename is tried first. Only a cross-device failure falls back to copying, and the source
    // is removed only once the copy has succeeded. Any other error throws, and entries already
    // moved stay where they went.
    fs::rename(e.path(), target, ec);
    if (ec == std::errc::cross_device_link) {
      ec.clear();
      fs::copy(e.path(), target, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
      if (!ec) fs::remove_all(e.path(), ec);
    }
    if (ec) raise(ec);
  }
  // Catches a failure to open `from`: in that case the loop never runs.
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
  // Only the letter and its mapping are checked, and both failures give ENOENT. The drive's type
  // is not looked at.
  if (!validLetter(letter)) throw EInOutError(ENOENT);
  fs::path folder = DriveFolder(letter);
  if (folder.empty()) throw EInOutError(ENOENT);
  return folder;
}

}  // namespace

TDriveType GetDriveType(std::string_view Root) {
  char letter = Root.empty() ? '\0' : Root[0];
  // "c:" or "c:\" passes as drive C. "C" alone, or anything whose second character is not ':',
  // gives NoRootDir.
  if (!validLetter(letter) || Root.size() < 2 || Root[1] != ':') return TDriveType::NoRootDir;
  const fs::path folder = DriveFolder(letter);
  std::error_code ec;
  if (folder.empty() || !fs::is_directory(folder, ec)) return TDriveType::NoRootDir;
  // Any mapped, existing folder whose Type setting is not "removable" (in any case) counts as
  // Fixed.
  return isRemovable(letter) ? TDriveType::Removable : TDriveType::Fixed;
}

std::optional<int64_t> DriveCapacity(char Letter) {
  if (!validLetter(Letter) || !isRemovable(Letter)) return std::nullopt;
  const std::string text = DriveSetting(Letter, "Capacity");
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  // "1457664" gives 1457664. "1.44M" has trailing text, and a negative or out-of-range number
  // (ERANGE) fails too: each of these gives nothing.
  if (errno != 0 || end == text.c_str() || *end != '\0' || v < 0) return std::nullopt;
  return static_cast<int64_t>(v);
}

std::optional<int64_t> RoomForFile(const std::string& Name) {
  const std::string full = ExpandFileName(Name);
  // A full name that does not begin with a drive letter and a colon has no drive, and so no
  // capacity.
  if (full.size() < 2 || full[1] != ':') return std::nullopt;
  const std::optional<int64_t> capacity = DriveCapacity(full[0]);
  if (!capacity) return std::nullopt;
  const fs::path host = ToHostPath(full);
  struct stat self {};
  // A file that does not exist yet leaves nothing out of the count.
  const bool exists = !host.empty() && ::stat(host.c_str(), &self) == 0;
  const int64_t taken = bytesOnDisk(DriveFolder(full[0]), exists ? &self : nullptr);
  // With capacity 1457664 and 1000000 bytes in other files, this gives 457664. A disk already
  // fuller than its capacity gives 0, never a negative number.
  return std::max<int64_t>(*capacity - taken, 0);
}

int SetVolumeLabel(char Letter, std::string_view Label) {
  if (!validLetter(Letter)) return ENOENT;
  const fs::path folder = DriveFolder(Letter);
  if (folder.empty()) return ENOENT;
  if (!isRemovable(Letter)) return ENOTSUP;
  // Truncating replaces any earlier label.
  std::ofstream out(folder / kLabelFile, std::ios::binary | std::ios::trunc);
  out << Label << '\n';
  out.close();
  // The stream's state after close covers failures to open, to write and to close.
  return out ? 0 : EIO;
}

std::optional<std::string> GetVolumeLabel(char Letter) {
  if (!validLetter(Letter)) return std::nullopt;
  const fs::path folder = DriveFolder(Letter);
  if (folder.empty()) return std::nullopt;
  std::ifstream in(folder / kLabelFile, std::ios::binary);
  std::string label;
  // A missing or empty file gives nothing. A file holding just "\n" gives an empty label.
  if (!in || !std::getline(in, label)) return std::nullopt;
  return label;
}

void EjectDisk(char Letter, const fs::path& Shelf) {
  const fs::path folder = removableFolder(Letter);
  std::error_code ec;
  fs::create_directories(Shelf, ec);
  if (ec) raise(ec);
  // The shelf is emptied before the drive's entries come in, so a disk kept there earlier is lost.
  emptyFolder(Shelf);
  moveEntries(folder, Shelf);
}

void InsertDisk(char Letter, const fs::path& Shelf) {
  const fs::path folder = removableFolder(Letter);
  // The drive's files are removed before the shelf's arrive. A failure part way through leaves the
  // drive holding only the entries moved so far.
  emptyFolder(folder);
  moveEntries(Shelf, folder);
}

}  // namespace winhost
