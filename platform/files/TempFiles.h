// Scratch files that nobody else can take or read, and putting a finished file in
// the place of another in one step.
//
//   std::unique_ptr<TFileStream> f = winhost::CreateUniqueFile(winhost::ArchiveFolder("C:\\A.ZIP"), "abr");
//   ... write *f, close it ...
//   winhost::ReplaceFile(f->FileName(), "C:\\A.ZIP");
//
//   winhost::TNewVersionFile v("C:\\", "abr");  // EFCreateError naming the folder
//   ... write v.Stream() ...
//   v.Replace("C:\\A.ZIP");                     // or drop it: nothing is left
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "Streams.h"

namespace winhost {

// The host's folder for temporary files, in Windows form.
std::string TempFolder();

// The folder, in Windows form, of the file that Name stands for once links are
// followed: the folder where a new version of it can take its place by a rename.
std::string ResolvedFolder(const std::string& Name);

// Makes a new, empty file in Folder (Windows form) whose name is Prefix, random
// letters and ".tmp". The create is exclusive, so no existing file or link can stand
// behind the name, and only the owner may read or write the file. The stream's
// FileName is the new file's Windows-form name. EFCreateError when none can be made.
std::unique_ptr<TFileStream> CreateUniqueFile(const std::string& Folder, std::string_view Prefix);

// A scratch file in Folder (Windows form) that never has a name, so nothing is left
// of it once it is closed, whatever ends the process: where the host's file system
// allows it (and SetUnnamedTemporaries, FileSys.h, does not forbid it). The stream's
// FileName is the folder's. None where there is no such file.
std::unique_ptr<TFileStream> CreateUnnamedFile(const std::string& Folder);

// Puts the file Source in the place of Target (both Windows form, in one folder) by
// one rename, after giving Source the permission bits of Target. A link at Target
// is followed, so the file it names is the one replaced. 0 or the system error code
// (EACCES for a Target the user may not write); on failure Target is untouched.
int ReplaceFile(const std::string& Source, const std::string& Target);

// The rule for a new version of a file: it is made in the folder of the file it
// will replace, without a name where the host's file system allows it (and
// SetUnnamedTemporaries, FileSys.h, does not forbid it), else as a private named
// file, locked while in use; once complete it takes the permission bits of the
// file it replaces and, where the process may give them, its owner and group, and
// takes that file's place in one rename. A file the user may not write is not
// replaced, as a plain write would not be. Dropped before that, nothing is left of it.
//
// As it stands, a new file in a folder whose named files are Prefix, random letters
// and ".tmp"; such files of this user's that no live process holds (a killed one's)
// are removed when the next one is made in the folder. The folder's lock keeps that
// from taking a file being made. TFileReplacement (FileSys.h) builds on it for a
// target known beforehand.
class TNewVersionFile {
public:
  // EFCreateError naming Folder (Windows form) when no file can be made there.
  TNewVersionFile(const std::string& Folder, std::string_view Prefix);
  virtual ~TNewVersionFile();
  TNewVersionFile(const TNewVersionFile&) = delete;
  TNewVersionFile& operator=(const TNewVersionFile&) = delete;

  // The stream on the file. Its FileName is the file's name, or for a file without
  // one its folder's.
  TFileStream& Stream() { return *stream_; }
  bool Unnamed() const { return temporary_.empty(); }
  // Puts the file in the place of Target (on the file's file system; a link at
  // Target is followed) in one step, as the rule above says. 0 or the system error code
  // (EACCES for a target the user may not write); on failure Target is untouched.
  // With Kept, a Replace that succeeded hands the stream over there with the lock
  // the file was made with still held, so that no other process that locks its
  // files takes this one between the rename and its caller's next use of it.
  int Replace(const std::string& Target, std::unique_ptr<TFileStream>* Kept = nullptr);

protected:
  // For a subclass that opens its folder and makes the file itself.
  TNewVersionFile() = default;
  // The name of a named file at the given try, in the folder.
  virtual std::string TemporaryName(unsigned Attempt) const;
  // Makes the file in the folder open as Folder (a descriptor the caller keeps
  // open while the file lives), whose host path is HostFolder, with the permission
  // bits Mode before it takes a target's. The stream's FileName is ShownName for a
  // file without a name, else ShownFolder and the file's name. False with errno
  // when none can be made.
  bool MakeFile(int Folder, const std::string& HostFolder, mode_t Mode, const std::string& ShownName,
                const std::string& ShownFolder, bool Unlimited = false);
  // For the file Name in the folder open as Folder (a regular file, not followed
  // when it is a link): 0 when it is none or the user may write it, having given
  // the new version its bits (those of Bits) and, where the process may, its
  // owner and group; else the system's code, with nothing changed.
  int TakeTarget(int Folder, const char* Name, mode_t Bits);
  // Puts the file in the place of Name in the folder open as Folder (on the
  // file's file system), a file of that name or none, giving an unnamed one a
  // name first. With NoReplace a name that is free is taken only while it stays
  // free (EEXIST else). 0 or the system's code. The file's lock is let go once it
  // has its place, unless KeepLock.
  int PutInPlace(int Folder, const char* Name, bool NoReplace, bool KeepLock = false);
  // Removes a named file, and drops the stream.
  void Discard();
  int FolderFd() const { return folder_; }
  const std::string& TemporaryFileName() const { return temporary_; }

private:
  int nameUnnamed();
  std::string prefix_;
  int folder_ = -1;          // the folder's descriptor while the file lives
  bool ownsFolder_ = false;  // closed with the file
  std::string hostFolder_;
  std::string shownFolder_;  // the Windows-form folder of a named file
  std::string temporary_;    // the named file's name in the folder, or empty
  bool unnamed_ = false;     // made without a name
  std::unique_ptr<TFileStream> stream_;
};

// What the rule needs of the host: whether an unnamed file can be given a name
// through /proc, the /proc name of a descriptor, and giving the unnamed file open
// as Fd the name Name in the folder open as Folder.
bool CanLinkDescriptors();
std::string DescriptorPath(int Fd);
bool LinkDescriptor(int Fd, int Folder, const char* Name);

}  // namespace winhost
