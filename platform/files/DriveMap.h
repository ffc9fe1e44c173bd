// Windows-form paths and where they live on the host.
//
// The system's logic keeps paths as Windows strings ("C:\DATA\F.TXT"). Only at the
// OS boundary are they turned into host paths, by the drive map:
//
//   std::filesystem::path p = winhost::ToHostPath("C:\\Data\\f.txt");
//
// Each drive letter stands for a host folder. A letter's folder comes from, in order:
//   1. the environment variable WINHOST_DRIVE_<LETTER>   (WINHOST_DRIVE_D=/media/cd)
//   2. the [Drives] section of the config file            (D=/media/cd)
//      at $WINHOST_CONFIG, default ~/.config/winhost/winhost.ini
//   3. the defaults: C: ~/.local/share/winhost/c and D: ~/.local/share/winhost/d
//      (both created on first use), Z: the host root "/". Other letters are unmapped.
// A drive's other settings (its type and capacity, see Volumes.h) come from
// WINHOST_DRIVE_<LETTER>_<NAME>, else from "<letter>.<name>" keys of [Drives].
// WINHOST_WINDOWS_DIR gives the Windows folder (default "C:\WINDOWS").
//
// [Drives] is read here alone. A key is a drive letter, a ":" after it or not,
// then for a setting a "." and its name ("D", "d:", "A.Type", "a:.capacity");
// letters and names are matched without regard to case, blanks around keys and
// values do not count, a line that starts with ";" or "#" is a comment, other
// keys and empty values are passed over, and the last of a key counts. The file
// and the environment are read once, on first use, and again by ReloadDriveMap:
// a drive's folder and its settings always come from the same reading.
//
// Mapping: "\" and "/" both separate; "." and ".." are resolved; a relative name is
// taken against the current folder (winhost::GetCurrentDir, "C:\" at start). When a
// component does not exist under its exact name, the folder is searched for it without
// regard to ASCII case (CD names are often upper case); a missing one keeps its name.
// UNC names ("\\server\share") and unmapped letters map to an empty path, on which
// every file operation fails as for a missing file.
//
// Names: a Windows-form name is text in the ANSI code page (1252); the host spells
// its names in UTF-8. Each part of a name is converted on its way through the map
// (HostName, WindowsName), and only here. A host name with a character the code
// page lacks keeps its host bytes in Windows form; a part that is well-formed
// UTF-8 (such a name, or one that came in UTF-8, as an archive entry may) goes
// to the host unchanged.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace winhost {

// The full Windows form of a name: drive, "\" separators, no "." or ".." parts.
// A UNC name is returned with "/" turned into "\" and otherwise unchanged.
std::string ExpandFileName(std::string_view winPath);

// One part of a name (no separator) as the host spells it, and back.
std::string HostName(std::string_view windowsName);
std::string WindowsName(std::string_view hostName);

// The host path of a Windows-form name, or an empty path when it has none.
std::filesystem::path ToHostPath(std::string_view winPath);
// The same; found tells whether a file or folder has the name (under its own
// spelling or in another case), as the lookup saw it.
std::filesystem::path ToHostPath(std::string_view winPath, bool& found);

// The host path of the file or folder Name (one part of a name, no separator) in
// the host folder HostFolder, looked up there as ToHostPath looks up a name's last
// part: for a run of names in one folder whose host path is known. found as above.
std::string ToHostPathIn(const std::string& hostFolder, std::string_view name, bool& found);

// The Windows form of a host path, through the drive whose folder holds it most
// narrowly (so any absolute path has one through Z:), or nothing.
std::optional<std::string> FromHostPath(const std::filesystem::path& hostPath);

// The host folder of a drive letter, or empty when the letter is unmapped.
std::filesystem::path DriveFolder(char letter);
// The setting Name of a drive letter ("Type" for WINHOST_DRIVE_A_TYPE or
// A.Type), without regard to the case of either; empty when it has none.
std::string DriveSetting(char letter, std::string_view name);

// The current folder, in Windows form with a drive ("C:\" or "C:\DATA").
std::string GetCurrentDir();
// Changes the current folder, for Windows-form names and for the host alike (the
// process's working folder becomes the folder's host path), so that relative
// names and started programs find the same place. False, and no change, when it
// is no existing folder or the host refuses it (errno then says why).
bool SetCurrentDir(std::string_view winPath);

// The running program's file name in Windows form (through the drive that holds it).
std::string ProgramFileName();

// The Windows folder in Windows form, from WINHOST_WINDOWS_DIR (default "C:\WINDOWS").
std::string WindowsDir();

// The platform config file: $WINHOST_CONFIG, default ~/.config/winhost/winhost.ini.
std::filesystem::path ConfigFilePath();

// Reads the environment and the config file again (they are read once, on first use).
void ReloadDriveMap();

// While one of these lives, the case-blind search reads each folder once and keeps
// what it learned of its names; the file calls of this layer keep that current as
// they make, rename and remove names, and a folder changed by anyone else (its
// modification time moved) is read again. For runs that write many names into a
// few folders, such as an extraction; they may nest.
//
//   { winhost::TFolderNameCache names; ... make thousands of files ... }
class TFolderNameCache {
public:
  TFolderNameCache();
  ~TFolderNameCache();
  TFolderNameCache(const TFolderNameCache&) = delete;
  TFolderNameCache& operator=(const TFolderNameCache&) = delete;
};

// For the file calls of this layer: a host name was made or removed by us.
void NoteNameMade(const std::string& hostPath);
void NoteNameRemoved(const std::string& hostPath);
// A folder we have just made, empty: its names need not be read.
void NoteFolderMade(const std::string& hostPath);

}  // namespace winhost
