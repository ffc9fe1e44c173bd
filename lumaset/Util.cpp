/*
 * Records where the program lives in three globals and builds path helpers on them. Paths are
 * Windows strings: a folder part ends at the last backslash or colon. Before InitProgramFolderFor
 * runs, or after DoneProgramFolder, ExeDir is empty and ExeDirFile returns the bare name.
 */
#include "Util.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "DriveMap.h"

AnsiString ExeName;
AnsiString ExeDir;
char ExeDrive = '\0';

namespace {

// Everything up to and including the last "\" or ":".
AnsiString FolderPart(const AnsiString& FileName) {
  std::size_t cut = FileName.find_last_of("\\:");
  // Example: "c:\data\x.zip" gives "c:\data\", "d:x.zip" gives "d:", and a bare name gives an
  // empty string.
  return cut == AnsiString::npos ? AnsiString() : FileName.substr(0, cut + 1);
}

AnsiString NamePart(const AnsiString& FileName) {
  std::size_t cut = FileName.find_last_of("\\:");
  return cut == AnsiString::npos ? FileName : FileName.substr(cut + 1);
}

}  // namespace

AnsiString QualifyFileName(const AnsiString& FileName, const AnsiString& Folder) {
  // A name with its own folder or drive part, such as "d:x.zip", is kept as given and the folder
  // is ignored.
  if (!FolderPart(FileName).empty()) return FileName;
  if (EndsWithChar('\\', Folder)) return Folder + FileName;
  return Folder + "\\" + FileName;
}

AnsiString FileInDir(const AnsiString& FileName, const AnsiString& Folder) {
  return QualifyFileName(NamePart(FileName), Folder);
}

AnsiString ExeDirFile(const AnsiString& FileName) { return FileInDir(FileName, ExeDir); }

bool EndsWithChar(char C, const AnsiString& S) {
  // An empty S counts as ending with C because LastPos gives 0, which equals its size; "a\" gives
  // position 2, which equals its size 2.
  return LastPos(AnsiString(1, C), S) == static_cast<int>(S.size());
}

int LastPos(const AnsiString& Sub, const AnsiString& S) {
  if (Sub.empty() || S.empty()) return 0;
  std::size_t at = S.rfind(Sub);
  return at == AnsiString::npos ? 0 : static_cast<int>(at) + 1;
}

AnsiString RemoveDirSlash(const AnsiString& S) {
  // Keeping 3 characters leaves a drive root such as "c:\" whole, while "c:\data\" becomes
  // "c:\data".
  if (S.size() > 3 && S.back() == '\\') return S.substr(0, S.size() - 1);
  return S;
}

void InitProgramFolderFor(const AnsiString& ProgramFileName) {
  ExeName = ProgramFileName;
  ExeDir = RemoveDirSlash(FolderPart(ExeName));
  // errno is cleared so only an error from this attempt is reported; when nothing set it, ENOENT
  // is used.
  errno = 0;
  if (ExeDir.empty() || !winhost::SetCurrentDir(ExeDir)) {
    int code = errno != 0 ? errno : ENOENT;
    throw EInOutError(Format("I/O error %d: cannot make %s the current folder (%s)",
                             {int64_t{code}, ExeDir, std::string(std::strerror(code))}),
                      code);
  }
  ExeDrive = ExeDir.empty() ? '\0' : ExeDir.front();

  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&t, &local);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  // The seed is milliseconds since local midnight: 01:02:03.456 gives ((1*60+2)*60+3)*1000+456 =
  // 3723456.
  unsigned seed = static_cast<unsigned>(((local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec) * 1000 + ms);
  std::srand(seed);
}

void InitProgramFolder() { InitProgramFolderFor(winhost::ProgramFileName()); }

void DoneProgramFolder() {
  ExeDir.clear();
  ExeName.clear();
}
