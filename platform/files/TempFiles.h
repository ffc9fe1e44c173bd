// Scratch files that nobody else can take or read, and putting a finished file in
// the place of another in one step.
//
//   std::unique_ptr<TFileStream> f = winhost::CreateUniqueFile(winhost::ArchiveFolder("C:\\A.ZIP"), "abr");
//   ... write *f, close it ...
//   winhost::ReplaceFile(f->FileName(), "C:\\A.ZIP");
#pragma once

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

// Puts the file Source in the place of Target (both Windows form, in one folder) by
// one rename, after giving Source the permission bits of Target. A link at Target
// is followed, so the file it names is the one replaced. 0 or the system error code;
// on failure Target is untouched.
int ReplaceFile(const std::string& Source, const std::string& Target);

}  // namespace winhost
