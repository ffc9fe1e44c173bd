// Drives as volumes: which drive letters stand for removable disks, how many bytes
// such a disk holds, and the label a disk carries.
//
// A drive letter of the drive map (DriveMap.h) is removable when its type says so,
// in the environment or beside its folder in the [Drives] section of the config
// file (the environment wins), read by the drive map with the drive's folder:
//
//   WINHOST_DRIVE_A=/srv/floppy            [Drives]
//   WINHOST_DRIVE_A_TYPE=removable         A=/srv/floppy
//   WINHOST_DRIVE_A_CAPACITY=1457664       A.Type=removable
//                                          A.Capacity=1457664
//
// A capacity (bytes, removable drives only) makes the drive's folder behave as a
// disk of that size: a file stream opened there for writing takes no more than the
// capacity less the bytes of the other files on the disk at the time it was opened,
// and a write past that fails as on a full disk ("Stream write error").
//
// A disk's label lives on the disk itself, in the file ".volume-label" at the root
// of the drive's folder (one line, the label). So it goes wherever the disk's files
// go: a disk taken out with EjectDisk and put back with InsertDisk keeps its label.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace winhost {

// The values of Windows' drive-type query.
enum class TDriveType : uint8_t { Unknown = 0, NoRootDir = 1, Removable = 2, Fixed = 3 };

// The type of the drive whose root is Root ("A:\"; the letter is what counts):
// NoRootDir for an unmapped letter or a folder that is not there.
TDriveType GetDriveType(std::string_view Root);

// The capacity of a removable drive in bytes, or nothing when it has none.
std::optional<int64_t> DriveCapacity(char Letter);

// How large the file that the Windows-form Name stands for may grow on its disk, or
// nothing when its drive has no capacity. The file's own bytes and the label do not
// count as taken.
std::optional<int64_t> RoomForFile(const std::string& Name);

// Labels the disk in the removable drive Letter: 0, or the system error code
// (ENOTSUP for a drive that is not removable, ENOENT for an unmapped one).
int SetVolumeLabel(char Letter, std::string_view Label);
// The label of the disk in drive Letter, or nothing when it has none.
std::optional<std::string> GetVolumeLabel(char Letter);

// Takes the disk out of drive Letter: every file on it, the label included, moves
// into the host folder Shelf (made when missing, emptied first), and the drive is
// left as a blank disk. InsertDisk puts the disk kept on Shelf back into the drive,
// in place of whatever the drive held. Both raise EInOutError on failure.
void EjectDisk(char Letter, const std::filesystem::path& Shelf);
void InsertDisk(char Letter, const std::filesystem::path& Shelf);

}  // namespace winhost
