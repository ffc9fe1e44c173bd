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
// is followed, so the file it names is the one replaced. 0 or the system error code;
// on failure Target is untouched.
int ReplaceFile(const std::string& Source, const std::string& Target);

// A new file in a folder that leaves nothing behind unless it is put in the place of
// another, not even when the process is killed: where the host's file system allows
// it (and SetUnnamedTemporaries, FileSys.h, does not forbid it) the file has no name
// until then; elsewhere it is a private file named Prefix,
// random letters and ".tmp", locked while in use, and such files of this user's that
// no live process holds (a killed one's) are removed when the next one is made in the
// folder. The folder's lock keeps that from taking a file being made.
class TNewVersionFile {
public:
  // EFCreateError naming Folder (Windows form) when no file can be made there.
  TNewVersionFile(const std::string& Folder, std::string_view Prefix);
  ~TNewVersionFile();
  TNewVersionFile(const TNewVersionFile&) = delete;
  TNewVersionFile& operator=(const TNewVersionFile&) = delete;

  // The stream on the file. Its FileName is the file's name, or for a file without
  // one its folder's.
  TFileStream& Stream() { return *stream_; }
  bool Unnamed() const { return named_.empty(); }
  // Puts the file in the place of Target (in the file's folder; a link at Target is
  // followed) in one step, with Target's permission bits and, where the process may
  // set them, its owner and group. 0 or the system error code; on failure Target is
  // untouched. With Kept, a Replace that succeeded hands the stream over there with
  // the lock the file was made with still held, so that no other process that locks
  // its files takes this one between the rename and its caller's next use of it.
  int Replace(const std::string& Target, std::unique_ptr<TFileStream>* Kept = nullptr);

private:
  std::filesystem::path folder_;  // host folder
  std::string prefix_;
  std::filesystem::path named_;   // empty while the file has no name
  std::unique_ptr<TFileStream> stream_;
};

}  // namespace winhost
