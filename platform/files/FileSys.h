// File-system calls of the class library over Windows-form names (see DriveMap.h).
//
//   if (FileGetAttr("C:\\OUT") & faDirectory) ...   // -1 when the name does not exist
//   MkDir("C:\\OUT\\SUB");                          // EInOutError(errno) on failure
//   int age = FileAge("C:\\OUT\\A.TXT");            // DOS date (high 16) and time (low 16)
//
// File dates are MS-DOS packed date-times in local time, as Windows' FileAge gives them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "FileErrors.h"
#include "SysUtils.h"

class THandleStream;

constexpr int faReadOnly = 0x01;
constexpr int faHidden = 0x02;
constexpr int faSysFile = 0x04;
constexpr int faVolumeID = 0x08;
constexpr int faDirectory = 0x10;
constexpr int faArchive = 0x20;
constexpr int faAnyFile = 0x3F;

// The attributes of a name, or -1 when it does not exist. A folder has faDirectory,
// a file faArchive; faReadOnly when it cannot be written; faHidden for a name that
// begins with ".".
int FileGetAttr(const std::string& name);
bool FileExists(const std::string& name);       // an existing file, not a folder
bool DirectoryExists(const std::string& name);  // an existing folder

bool CreateDir(const std::string& name);   // false on failure
void MkDir(const std::string& name);       // EInOutError with the system error code on failure
bool ForceDirectories(const std::string& name);
bool RemoveDir(const std::string& name);
bool DeleteFile(const std::string& name);
bool RenameFile(const std::string& oldName, const std::string& newName);  // never replaces newName

// DOS date-times: date in the high 16 bits, time in the low 16 bits.
int32_t DateTimeToFileDate(TDateTime dt);
TDateTime FileDateToDateTime(int32_t fileDate);
int32_t FileAge(const std::string& name);                   // -1 when missing
int FileSetDate(const std::string& name, int32_t fileDate);  // 0 or the system error code
int FileSetDate(THandleStream& file, int32_t fileDate);      // on an open file

// A directory search. Name is the bare entry name; Time the DOS date-time.
struct TSearchRec {
  int32_t Time = 0;
  int64_t Size = 0;
  int Attr = 0;
  std::string Name;
  // internals of the search
  int ExcludeAttr = 0;
  std::shared_ptr<void> FindHandle;
};
// path: a folder and a mask with "*" and "?" ("C:\DATA\*.ZIP"). Plain files are always
// found; folders, hidden files only when attr asks for them. 0, or an error code
// (ENOENT when nothing matches).
int FindFirst(const std::string& path, int attr, TSearchRec& rec);
int FindNext(TSearchRec& rec);
void FindClose(TSearchRec& rec);
