// File-system calls of the class library over Windows-form names (see DriveMap.h).
//
//   if (FileGetAttr("C:\\OUT") & faDirectory) ...   // -1 when the name does not exist
//   MkDir("C:\\OUT\\SUB");                          // EInOutError(errno) on failure
//   int age = FileAge("C:\\OUT\\A.TXT");            // DOS date (high 16) and time (low 16)
//
// File dates are MS-DOS packed date-times in local time, as Windows' FileAge gives them.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>

#include "FileErrors.h"
#include "Streams.h"
#include "SysUtils.h"
#include "TempFiles.h"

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

// FileSetDate on open files for a run that dates many: each date-time is turned
// into host time once for as long as the same one follows, in the local time
// zone as it stood when it was turned.
class TFileDates {
public:
  int Set(THandleStream& file, int32_t fileDate);  // as FileSetDate

private:
  bool known_ = false;
  int32_t date_ = 0;
  bool valid_ = false;  // date_ names a time
  time_t time_ = 0;     // and this is it
};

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

// A new version of a file, put in the target's place in one step, so that the
// target is never seen half written and a failure leaves it as it was: the rule of
// winhost::TNewVersionFile (TempFiles.h), for a target named beforehand.
//
//   TFileReplacement r("C:\\OUT\\A.TXT");
//   if (r.TargetExists()) ...   // a file (not a folder) already has the name
//   r.ConfineTo(baseFolder);     // optional: the host folder it must lie in
//   TFileStream& f = r.Create(); // EFCreateError naming the target
//   ... write f ...
//   if (!r.Commit()) ...         // false when the target is a folder, or on failure
//
// Named new versions are "<name>.~N.tmp" beside the target, and those that no
// live process holds are removed when the target is next replaced. A target the
// user may not write is refused by Create, as a plain create would refuse it. A
// replaced file's permission bits (not its set-id bits) and, where the process may
// give them, its owner and group pass to its new version; a new file gets the
// usual ones. A new file takes its name in one step; should a file of that name
// appear meanwhile, it is replaced as above.
//
// Many files written into few folders share a TReplacementFolder, so that each
// folder is opened, and checked against ConfineTo's folder, once:
//
//   TReplacementFolder folder;          // lives as long as the run
//   for (...) { TFileReplacement r(name); r.ShareFolder(folder); ... }
class TReplacementFolder {
public:
  TReplacementFolder() = default;
  ~TReplacementFolder() { Close(); }
  TReplacementFolder(const TReplacementFolder&) = delete;
  TReplacementFolder& operator=(const TReplacementFolder&) = delete;
  void Close();  // the next replacement opens its folder afresh

private:
  friend class TFileReplacement;
  int fd_ = -1;
  std::string host_;     // the folder's host path as it was opened
  std::string confine_;  // the folder it was found to lie in, or empty
  bool unlimited_ = false;  // its drive has no capacity to keep to
};

class TFileReplacement : private winhost::TNewVersionFile {
public:
  explicit TFileReplacement(const std::string& target);
  // A host path, named as shownName in errors.
  TFileReplacement(const std::filesystem::path& hostTarget, const std::string& shownName);
  // A host path the caller has looked up (winhost::ToHostPathIn), which found a
  // file or folder of that name or not.
  TFileReplacement(std::string hostTarget, bool found, const std::string& shownName);
  ~TFileReplacement() override;
  bool TargetExists() const { return targetExists_; }
  // Create then refuses a target whose folder, links followed, is not the host
  // folder Folder (a real path) or below it.
  void ConfineTo(const std::string& Folder) { confine_ = Folder; }
  // Create takes the target's folder from Folder when it holds it, else opens it
  // and leaves it there for the next replacement.
  void ShareFolder(TReplacementFolder& Folder) { shared_ = &Folder; }
  TFileStream& Create();
  bool Commit();

private:
  std::string TemporaryName(unsigned Attempt) const override;
  void discard();
  // The host path of a name beside the target.
  std::string sibling(const std::string& name) const;

  std::string target_;
  std::string host_;
  std::string confine_;
  bool targetExists_ = false;
  TReplacementFolder* shared_ = nullptr;
  int folder_ = -1;          // the target's folder while a version is written
  bool ownsFolder_ = false;  // folder_ is closed with the version
  std::string name_;         // the target's name in it
};

namespace winhost {
// Whether TFileReplacement and TNewVersionFile (TempFiles.h) may use unnamed files
// (default: where the host has them); tests turn them off to see the other way work.
void SetUnnamedTemporaries(bool allowed);
bool UnnamedTemporaries();
}  // namespace winhost

// How EnsureFolderWithin found a folder.
enum class TFolderWalk { Present, Missing, Outside };

// What a run of walks keeps of its last one: the levels it passed, held open
// from the base folder down, so that the next walk goes on from the deepest
// level the two have in common instead of from the base folder.
class TFolderTrail {
public:
  TFolderTrail() = default;
  ~TFolderTrail() { Clear(); }
  TFolderTrail(const TFolderTrail&) = delete;
  TFolderTrail& operator=(const TFolderTrail&) = delete;
  void Clear();  // the next walk starts at its base folder

private:
  friend TFolderWalk EnsureFolderWithin(const std::filesystem::path&, const std::filesystem::path&, bool,
                                        TFolderTrail*);
  void cut(size_t levels);  // keeps the base folder and that many levels below it
  std::string base_;                // the base folder as the walk was given it
  std::string baseReal_;            // and its real path
  std::vector<std::string> names_;  // the levels below it
  std::vector<int> levels_;         // the base folder's descriptor, then one a level
};

// Walks the host folder Folder level by level from the host folder Base, whose
// path it starts with, and with Create makes the missing levels (EInOutError with
// the system's code when one cannot be made). A level that is a link must lead
// to Base or a folder below it, links followed; one that leads elsewhere ends the
// walk with Outside before anything is made below it. Without Create a missing
// level, or one that is no folder, gives Missing. With a Trail, the levels that
// its last walk from the same Base passed are taken as it found them.
TFolderWalk EnsureFolderWithin(const std::filesystem::path& Base, const std::filesystem::path& Folder, bool Create,
                               TFolderTrail* Trail = nullptr);

// The real path of a host folder (links followed), or empty when it has none.
std::filesystem::path RealFolder(const std::filesystem::path& Folder);

// A folder of new files made inside a folder and moved into it only once they
// are complete, so that until then the folder stays as it was.
//
//   TStagingFolder s("C:\\SAVERS\\");   // EInOutError when it cannot be made
//   ... write below s.Name() ...            // "C:\SAVERS\.~stage.A1b2C3"
//   std::string inTheWay;
//   if (!s.MoveIntoPlace(inTheWay)) ...     // nothing moved; inTheWay names the obstacle
//
// Moving puts each file over the folder's file of that name (ASCII case ignored),
// which keeps its permission bits, and each folder into place whole, or merges
// it with a folder of that name. A file where a folder goes, or the other way
// round, stops it before anything moves, and so does a link where a folder goes
// that does not lead to a folder inside the folder: nothing moves through a link
// out of it. A file takes the place of a link of its name, not of what it names. Dropped, what is left is removed, and
// stages that a dead process left in the folder are removed when the next is made.
class TStagingFolder {
public:
  explicit TStagingFolder(const std::string& Folder);
  ~TStagingFolder();
  TStagingFolder(const TStagingFolder&) = delete;
  TStagingFolder& operator=(const TStagingFolder&) = delete;
  const std::string& Name() const { return name_; }
  // A file (Windows form) that moving never replaces, such as the archive the
  // stage is filled from.
  void Spare(const std::string& FileName);
  // False, with nothing moved, when something is in the way (above); and before
  // anything moves, EFCreateError naming the file for a file that would replace
  // a spared one or one the user may not write, as creating it would be refused.
  bool MoveIntoPlace(std::string& InTheWay);

private:
  bool spared(const struct stat& File) const;
  std::vector<std::pair<dev_t, ino_t>> spared_;
  std::string folder_;  // Windows form, ends in "\"
  std::string name_;
  std::filesystem::path host_;
  int lock_ = -1;  // held while the stage is in use
};
