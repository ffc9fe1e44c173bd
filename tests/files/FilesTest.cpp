// The drive map, file-system calls and file streams.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <vector>

#include "DriveMap.h"
#include "FileSys.h"
#include "Streams.h"
#include "Cases.h"
#include "ChildProcess.h"
#include "ScratchDrive.h"

namespace fs = std::filesystem;

namespace {

// Drive C: on root_/c, D: on root_/cd through the config file; what a case
// sets of these variables is undone after it.
class Drives : public testsupport::ScratchDrive {
protected:
  Drives() : ScratchDrive("files", 'C', "c") {}
  void SetUp() override {
    ScratchDrive::SetUp();
    fs::create_directories(root_ / "cd");
    for (const char* v : {"WINHOST_DRIVE_D", "WINHOST_WINDOWS_DIR"}) SetEnv(v, nullptr);
    SetEnv("WINHOST_CONFIG", (root_ / "winhost.ini").c_str());
    std::ofstream(root_ / "winhost.ini") << "; drives\n[Other]\nE=/nowhere\n[Drives]\n d = " << (root_ / "cd").string()
                                         << "\nbad line\nQQ=/x\n";
    winhost::ReloadDriveMap();
    winhost::SetCurrentDir("C:\\");
  }
};

TEST_F(Drives, ExpandFileNameTable) {
  fs::create_directories(root_ / "c" / "WORK");
  ASSERT_TRUE(winhost::SetCurrentDir("c:\\work"));
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"C:\\A\\B.TXT", "C:\\A\\B.TXT"}, {"c:/a/./b/../c", "C:\\a\\c"},   {"F.TXT", "C:\\work\\F.TXT"},
      {"..\\F.TXT", "C:\\F.TXT"},       {"\\X\\Y", "C:\\X\\Y"},            {"C:F", "C:\\work\\F"},
      {"D:F", "D:\\F"},                 {"C:\\..\\..", "C:\\"},            {"C:", "C:\\work"},
      {"\\\\SRV\\SH\\F", "\\\\SRV\\SH\\F"},
  };
  for (const Case& c : cases) EXPECT_EQ(winhost::ExpandFileName(c.in), c.out) << c.in;
  EXPECT_EQ(winhost::GetCurrentDir(), "C:\\work");
  EXPECT_FALSE(winhost::SetCurrentDir("C:\\missing"));
  EXPECT_EQ(winhost::GetCurrentDir(), "C:\\work");
}

// A ".." that would climb above a drive's root stays at the root, however the
// name comes: typed whole, relative to the current folder, drive-relative, as
// the current folder itself, or from the Windows folder's setting.
TEST_F(Drives, ADotDotAboveADrivesRootStaysOnTheDrive) {
  fs::create_directories(root_ / "c" / "TEMP");
  fs::create_directories(root_ / "c" / "WINDOWS");
  fs::create_directories(root_ / "TEMP");  // where a climb out of C: would land
  const struct {
    const char* how;
    const char* name;
  } cases[] = {
      {"whole", "C:\\..\\TEMP"},
      {"with slashes", "c:/../TEMP"},
      {"past a folder", "C:\\TEMP\\..\\..\\TEMP"},
      {"rooted on the current drive", "\\..\\TEMP"},
      {"relative to the current folder", "..\\TEMP"},
      {"relative to the drive's current folder", "C:..\\TEMP"},
  };
  testsupport::ForEachCase(cases, [&](const auto& c) {
    SCOPED_TRACE(c.how);
    EXPECT_EQ(winhost::ExpandFileName(c.name), "C:\\TEMP");
    EXPECT_EQ(winhost::ToHostPath(c.name), root_ / "c" / "TEMP");
  });
  ASSERT_TRUE(winhost::SetCurrentDir("C:\\..\\TEMP"));
  EXPECT_EQ(winhost::GetCurrentDir(), "C:\\TEMP");
  EXPECT_EQ(fs::current_path(), fs::canonical(root_ / "c" / "TEMP"));
  ASSERT_TRUE(winhost::SetCurrentDir("C:\\"));
  SetEnv("WINHOST_WINDOWS_DIR", "C:\\..\\WINDOWS");
  winhost::ReloadDriveMap();
  EXPECT_EQ(winhost::ToHostPath(winhost::WindowsDir()), root_ / "c" / "WINDOWS");
}

// Programs started and host names relative to the current folder find the
// place that Windows-form names do.
TEST_F(Drives, TheCurrentFolderIsTheProcessWorkingFolderToo) {
  fs::create_directories(root_ / "cd" / "DATA");
  ASSERT_TRUE(winhost::SetCurrentDir("d:\\data"));
  EXPECT_EQ(winhost::GetCurrentDir(), "D:\\data");
  EXPECT_EQ(fs::current_path(), fs::canonical(root_ / "cd" / "DATA"));
  EXPECT_FALSE(winhost::SetCurrentDir("C:\\missing"));
  EXPECT_EQ(fs::current_path(), fs::canonical(root_ / "cd" / "DATA"));
}

TEST_F(Drives, LettersComeFromEnvironmentThenConfigThenDefaults) {
  EXPECT_EQ(winhost::DriveFolder('c'), root_ / "c");
  EXPECT_EQ(winhost::DriveFolder('D'), root_ / "cd");  // from the config file
  EXPECT_EQ(winhost::DriveFolder('E'), fs::path());   // outside [Drives]: ignored
  EXPECT_EQ(winhost::DriveFolder('Z'), fs::path("/"));
  setenv("WINHOST_DRIVE_D", (root_ / "c").c_str(), 1);
  winhost::ReloadDriveMap();
  EXPECT_EQ(winhost::DriveFolder('D'), root_ / "c");
  unsetenv("WINHOST_DRIVE_D");
  EXPECT_EQ(winhost::WindowsDir(), "C:\\WINDOWS");
  setenv("WINHOST_WINDOWS_DIR", "D:\\WIN", 1);
  winhost::ReloadDriveMap();
  EXPECT_EQ(winhost::WindowsDir(), "D:\\WIN");
}

TEST_F(Drives, UnconfiguredUserGetsFoldersUnderHome) {
  unsetenv("WINHOST_DRIVE_C");
  setenv("WINHOST_CONFIG", (root_ / "none.ini").c_str(), 1);
  setenv("XDG_DATA_HOME", (root_ / "share").c_str(), 1);
  winhost::ReloadDriveMap();
  EXPECT_EQ(winhost::ToHostPath("C:\\X.TXT"), root_ / "share" / "winhost" / "c" / "X.TXT");
  EXPECT_TRUE(fs::is_directory(root_ / "share" / "winhost" / "c"));  // made on first use
  EXPECT_EQ(winhost::ToHostPath("D:\\"), root_ / "share" / "winhost" / "d");
  unsetenv("XDG_DATA_HOME");
}

TEST_F(Drives, NamesAreFoundWithoutRegardToCase) {
  fs::create_directories(root_ / "cd" / "DATA");
  std::ofstream(root_ / "cd" / "DATA" / "SAVER1.ZIP") << "zip";
  EXPECT_EQ(winhost::ToHostPath("d:\\data\\saver1.zip"), root_ / "cd" / "DATA" / "SAVER1.ZIP");
  EXPECT_EQ(winhost::ToHostPath("D:\\DATA\\saver1.zip"), root_ / "cd" / "DATA" / "SAVER1.ZIP");
  EXPECT_EQ(winhost::ToHostPath("D:\\DATA"), root_ / "cd" / "DATA");
  EXPECT_EQ(winhost::ToHostPath("D:\\DATA\\new.txt"), root_ / "cd" / "DATA" / "new.txt");
  EXPECT_EQ(winhost::ToHostPath("D:\\nodir\\x"), root_ / "cd" / "nodir" / "x");
  EXPECT_TRUE(FileExists("d:\\Data\\Saver1.zip"));
  EXPECT_EQ(winhost::ToHostPath("\\\\SRV\\SH\\F"), fs::path());
  EXPECT_EQ(winhost::ToHostPath("Q:\\F"), fs::path());
  EXPECT_FALSE(FileExists("Q:\\F"));
}

// A name looked up in a host folder already known is found as the full name's
// look-up finds it, with or without the folders' names kept.
TEST_F(Drives, NamesInAKnownHostFolderAreFoundWithoutRegardToCase) {
  const fs::path data = root_ / "cd" / "DATA";
  fs::create_directories(data / "Sub");
  std::ofstream(data / "SAVER1.ZIP") << "zip";
  const struct {
    const char* Name;
    const char* Expected;  // below DATA
    bool Found;
  } cases[] = {{"SAVER1.ZIP", "SAVER1.ZIP", true}, {"saver1.zip", "SAVER1.ZIP", true},
               {"sub", "Sub", true},               {"new.txt", "new.txt", false}};
  testsupport::ForEachCase({false, true}, [&](bool kept) {
    std::optional<winhost::TFolderNameCache> names;
    if (kept) names.emplace();
    for (const auto& c : cases)
      for (const std::string& folder : {data.string(), data.string() + "/"}) {
        bool found = !c.Found;
        EXPECT_EQ(winhost::ToHostPathIn(folder, c.Name, found), (data / c.Expected).string())
            << c.Name << " in " << folder << (kept ? ", names kept" : "");
        EXPECT_EQ(found, c.Found) << c.Name << " in " << folder << (kept ? ", names kept" : "");
        bool fullFound = !c.Found;
        EXPECT_EQ(winhost::ToHostPath(std::string("D:\\DATA\\") + c.Name, fullFound), data / c.Expected) << c.Name;
        EXPECT_EQ(fullFound, found) << c.Name;
      }
  });
}

TEST_F(Drives, HostPathsMapBackThroughTheNarrowestDrive) {
  EXPECT_EQ(winhost::FromHostPath(root_ / "c" / "a" / "b.txt"), "C:\\a\\b.txt");
  EXPECT_EQ(winhost::FromHostPath(root_ / "c"), "C:\\");
  EXPECT_EQ(winhost::FromHostPath("/usr/bin"), "Z:\\usr\\bin");
}

TEST_F(Drives, FileSystemCalls) {
  EXPECT_TRUE(CreateDir("C:\\NEW"));
  EXPECT_FALSE(CreateDir("C:\\NEW"));
  EXPECT_TRUE(DirectoryExists("C:\\new"));
  EXPECT_EQ(FileGetAttr("C:\\NEW") & faDirectory, faDirectory);
  EXPECT_EQ(FileGetAttr("C:\\nothing"), -1);
  try {
    MkDir("C:\\NEW");
    ADD_FAILURE();
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.ErrorCode, EEXIST);
  }
  EXPECT_TRUE(ForceDirectories("C:\\P\\Q\\R"));
  { TFileStream f("C:\\NEW\\A.TXT", fmCreate); f.WriteBuffer("hello", 5); }
  EXPECT_EQ(FileGetAttr("C:\\NEW\\A.TXT") & (faArchive | faDirectory), faArchive);
  EXPECT_TRUE(RenameFile("C:\\NEW\\A.TXT", "C:\\NEW\\B.TXT"));
  EXPECT_FALSE(FileExists("C:\\NEW\\A.TXT"));
  EXPECT_TRUE(DeleteFile("C:\\NEW\\b.txt"));
  EXPECT_FALSE(DeleteFile("C:\\NEW\\b.txt"));
  EXPECT_FALSE(DeleteFile("C:\\NEW"));
  EXPECT_TRUE(RemoveDir("C:\\NEW"));
}

TEST_F(Drives, FileDatesRoundTripInDosForm) {
  { TFileStream f("C:\\D.TXT", fmCreate); }
  const int32_t age = (((2001 - 1980) << 9 | 7 << 5 | 14) << 16) | (13 << 11 | 45 << 5 | 30 / 2);
  EXPECT_EQ(FileSetDate("C:\\D.TXT", age), 0);
  EXPECT_EQ(FileAge("C:\\D.TXT"), age);
  {
    TFileStream f("C:\\D.TXT", fmOpenReadWrite);
    const int32_t other = (((1999 - 1980) << 9 | 12 << 5 | 31) << 16) | (23 << 11 | 59 << 5 | 29);
    EXPECT_EQ(FileSetDate(f, other), 0);
    f.WriteBuffer("x", 1);
  }
  EXPECT_EQ(FileAge("C:\\missing"), -1);
  EXPECT_NE(FileSetDate("C:\\D.TXT", 0x0000FFFF), 0);  // no such date
  TDateTime dt = FileDateToDateTime(age);
  EXPECT_EQ(DateTimeToFileDate(dt), age);
}

TEST_F(Drives, FindListsMatchingEntries) {
  fs::create_directories(root_ / "c" / "F" / "SUB");
  for (const char* n : {"A.ZIP", "b.zip", "c.txt", ".hidden.zip"}) std::ofstream(root_ / "c" / "F" / n) << "12345";
  TSearchRec rec;
  std::vector<std::string> names;
  for (int r = FindFirst("C:\\F\\*.ZIP", faAnyFile & ~faHidden, rec); r == 0; r = FindNext(rec)) {
    names.push_back(rec.Name);
    EXPECT_EQ(rec.Size, 5);
  }
  FindClose(rec);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"A.ZIP", "b.zip"}));
  EXPECT_EQ(FindFirst("C:\\F\\sub", faDirectory, rec), 0);
  EXPECT_EQ(rec.Name, "SUB");
  EXPECT_EQ(FindFirst("C:\\F\\sub", 0, rec), ENOENT);
  EXPECT_EQ(FindFirst("C:\\F\\*.none", faAnyFile, rec), ENOENT);
}

TEST_F(Drives, StreamErrorsNameTheFile) {
  struct Case {
    const char* name;
    uint16_t mode;
    const char* message;
    bool create;
  } cases[] = {
      {"C:\\MISSING.ZIP", fmOpenRead | fmShareDenyNone, "Cannot open file C:\\MISSING.ZIP", false},
      {"C:\\NODIR\\X.TXT", fmCreate, "Cannot create file C:\\NODIR\\X.TXT", true},
      {"C:\\", fmOpenRead, "Cannot open file C:\\", false},
      {"Q:\\X", fmOpenRead, "Cannot open file Q:\\X", false},
  };
  for (const Case& c : cases) {
    try {
      TFileStream f(c.name, c.mode);
      ADD_FAILURE() << c.name;
    } catch (const EFCreateError& e) {
      EXPECT_TRUE(c.create);
      EXPECT_EQ(e.Message(), c.message);
    } catch (const EFOpenError& e) {
      EXPECT_FALSE(c.create);
      EXPECT_EQ(e.Message(), c.message);
    }
  }
}

TEST_F(Drives, SharingModes) {
  { TFileStream f("C:\\S.BIN", fmCreate); f.WriteBuffer("abcdef", 6); }
  TFileStream exclusive("C:\\S.BIN", fmOpenReadWrite | fmShareExclusive);
  EXPECT_THROW(TFileStream("C:\\S.BIN", fmOpenRead | fmShareDenyWrite), EFOpenError);
  TFileStream shared("C:\\S.BIN", fmOpenRead | fmShareDenyNone);  // read-only with sharing always opens
  char buf[6];
  shared.ReadBuffer(buf, 6);
  EXPECT_EQ(std::string(buf, 6), "abcdef");
}

TEST_F(Drives, StreamReadWriteSeekAndShortReads) {
  TFileStream f("C:\\RW.BIN", fmCreate);
  f.WriteBuffer("0123456789", 10);
  EXPECT_EQ(f.Size(), 10);
  EXPECT_EQ(f.Position(), 10);
  f.SetPosition(4);
  char buf[8] = {};
  EXPECT_EQ(f.Read(buf, 8), 6);
  EXPECT_EQ(std::string(buf, 6), "456789");
  EXPECT_EQ(f.Read(buf, 8), 0);
  f.SetPosition(8);
  try {
    f.ReadBuffer(buf, 3);
    ADD_FAILURE();
  } catch (const EReadError& e) {
    EXPECT_EQ(e.Message(), "Stream read error");
  }
  EXPECT_EQ(f.Seek(-3, soEnd), 7);
  f.SetSize(5);
  EXPECT_EQ(f.Size(), 5);
  EXPECT_EQ(f.Position(), 5);
  TMemoryStream m;
  f.SetPosition(0);
  m.CopyFrom(f, 5);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.Memory()), 5), "01234");
  m.SaveToFile("C:\\M.BIN");
  TMemoryStream back;
  back.LoadFromFile("c:\\m.bin");
  EXPECT_EQ(back.Bytes(), m.Bytes());
  EXPECT_EQ(m.Seek(-1, soBeginning), -1);
}

// Both ways of writing a new version: unnamed files, and the named temporaries of
// hosts without them.
TEST_F(Drives, ReplacementTakesTheTargetsPlaceOnlyWhenCommitted) {
  auto text = [](const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  auto names = [&] {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(root_ / "c")) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  };
  testsupport::ForEachCase({true, false}, [&](bool unnamed) {
    SCOPED_TRACE(unnamed ? "unnamed" : "named");
    winhost::SetUnnamedTemporaries(unnamed);
    fs::remove_all(root_ / "c");
    fs::create_directories(root_ / "c");
    std::ofstream(root_ / "c" / "Old.txt") << "old";
    {
      TFileReplacement r("C:\\OLD.TXT");  // found without regard to case
      EXPECT_TRUE(r.TargetExists());
      r.Create().WriteBuffer("half", 4);
    }  // dropped: the target is untouched and no temporary file stays
    EXPECT_EQ(text(root_ / "c" / "Old.txt"), "old");
    EXPECT_EQ(names(), std::vector<std::string>{"Old.txt"});
    {
      // A temporary that a live process holds stays; one that nobody holds any
      // more was left by a process that died, and goes.
      std::ofstream(root_ / "c" / "Old.txt.~0.tmp") << "in use";
      std::ofstream(root_ / "c" / "Old.txt.~1.tmp") << "abandoned";
      const int held = ::open((root_ / "c" / "Old.txt.~0.tmp").c_str(), O_RDONLY);
      ASSERT_EQ(::flock(held, LOCK_EX), 0);
      // The lock is the other process's, as it would be.
      testsupport::ChildProcess holder([](int) -> int { testsupport::ChildProcess::AwaitKill(); });
      ASSERT_TRUE(holder.Started());
      ::close(held);
      TFileReplacement r("C:\\old.txt");
      TFileStream& f = r.Create();
      f.WriteBuffer("new", 3);
      EXPECT_EQ(f.Position(), 3);
      EXPECT_EQ(f.Size(), 3);
      EXPECT_TRUE(r.Commit());
      holder.Kill();
    }
    EXPECT_EQ(text(root_ / "c" / "Old.txt"), "new");
    EXPECT_EQ(names(), (std::vector<std::string>{"Old.txt", "Old.txt.~0.tmp"}));
    EXPECT_EQ(text(root_ / "c" / "Old.txt.~0.tmp"), "in use");
    fs::remove(root_ / "c" / "Old.txt.~0.tmp");
    {
      TFileReplacement r("C:\\NEW.TXT");
      EXPECT_FALSE(r.TargetExists());
      EXPECT_FALSE(r.Commit());  // nothing created yet
      r.Create().WriteBuffer("n", 1);
      EXPECT_TRUE(r.Commit());
    }
    EXPECT_EQ(text(root_ / "c" / "NEW.TXT"), "n");
    fs::create_directories(root_ / "c" / "DIR");
    {
      TFileReplacement r("C:\\DIR");
      EXPECT_FALSE(r.TargetExists());  // a folder is no file to replace
      r.Create().WriteBuffer("x", 1);
      EXPECT_FALSE(r.Commit());
    }
    EXPECT_TRUE(fs::is_directory(root_ / "c" / "DIR"));
    EXPECT_EQ(names(), (std::vector<std::string>{"DIR", "NEW.TXT", "Old.txt"}));
    TFileReplacement unmapped("Q:\\X.TXT");
    EXPECT_THROW(unmapped.Create(), EFCreateError);
  });
  winhost::SetUnnamedTemporaries(true);
}

// A new version never replaces a file the user may not write, as a plain write
// would not, whichever way it is made: TFileReplacement refuses in Create,
// TNewVersionFile's Replace and ReplaceFile with EACCES, and the file stays as
// it was. The user is nobody in a process of its own when the tests run as root,
// as in CI (root writes whatever the permission bits say); the folder is one the
// user may write. A file of the user's own that the user may write is the edge.
TEST_F(Drives, ANewVersionNeverReplacesAFileTheUserMayNotWrite) {
  const bool root = ::geteuid() == 0;
  const uid_t user = root ? 65534 : ::geteuid();
  enum Way { Replacement, NewVersion, ScratchFile };
  const struct {
    const char* Name;
    mode_t Mode;
    bool TheUsers;  // the file belongs to the user
    bool Unnamed;   // the new version is made without a name where it can be
    Way By;
    const char* Said;
  } cases[] = {
      {"ReadOnlyByReplacement", 0444, true, true, Replacement, "Cannot create file C:\\T.TXT"},
      {"ReadOnlyByReplacementNamed", 0444, true, false, Replacement, "Cannot create file C:\\T.TXT"},
      {"ReadOnlyByNewVersion", 0444, true, true, NewVersion, "13"},
      {"ReadOnlyByNewVersionNamed", 0444, true, false, NewVersion, "13"},
      {"ReadOnlyByScratchFile", 0444, true, false, ScratchFile, "13"},
      {"AnotherUsersByReplacement", 0644, false, true, Replacement, "Cannot create file C:\\T.TXT"},
      {"AnotherUsersByNewVersion", 0644, false, false, NewVersion, "13"},
      {"WritableByReplacement", 0644, true, true, Replacement, "replaced"},
      {"WritableByNewVersion", 0600, true, false, NewVersion, "replaced"},
      {"WritableByScratchFile", 0640, true, false, ScratchFile, "replaced"},
  };
  fs::permissions(root_ / "c", fs::perms::all);
  testsupport::ForEachCase(cases, [&](const auto& c) {
    SCOPED_TRACE(c.Name);
    if (!c.TheUsers && !root) return;  // only root can give a file to another user
    fs::remove_all(root_ / "c");
    fs::create_directories(root_ / "c");
    fs::permissions(root_ / "c", fs::perms::all);
    const fs::path target = root_ / "c" / "t.txt";
    std::ofstream(target) << "old";
    if (c.TheUsers) {
      ASSERT_EQ(::chown(target.c_str(), user, user), 0);
    }
    ASSERT_EQ(::chmod(target.c_str(), c.Mode), 0);
    winhost::ReloadDriveMap();
    testsupport::ChildProcess child([&](int report) {
      if (root && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) return 4;
      winhost::SetUnnamedTemporaries(c.Unnamed);
      std::string said = "replaced";
      try {
        if (c.By == Replacement) {
          TFileReplacement r("C:\\T.TXT");
          r.Create().WriteBuffer("new", 3);
          if (!r.Commit()) said = "not committed";
        } else if (c.By == NewVersion) {
          winhost::TNewVersionFile v("C:\\", "abr");
          v.Stream().WriteBuffer("new", 3);
          if (int err = v.Replace("C:\\T.TXT"); err != 0) said = std::to_string(err);
        } else {
          std::string name;
          {
            auto f = winhost::CreateUniqueFile("C:\\", "abr");
            f->WriteBuffer("new", 3);
            name = f->FileName();
          }
          if (int err = winhost::ReplaceFile(name, "C:\\T.TXT"); err != 0) {
            said = std::to_string(err);
            DeleteFile(name);
          }
        }
      } catch (const Exception& e) {
        said = e.Message();
      }
      testsupport::ChildProcess::Tell(report, said);
      return 0;
    });
    ASSERT_TRUE(child.Started());
    EXPECT_EQ(child.ReadAll(), c.Said);
    EXPECT_EQ(child.Wait(), 0);
    std::ifstream in(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), std::string(c.Said) == "replaced" ? "new" : "old");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.Mode);
    EXPECT_EQ(st.st_uid, c.TheUsers ? user : ::geteuid());
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(root_ / "c")) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"t.txt"});
  });
  fs::permissions(root_ / "c", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
}

// A new version made in one folder takes the place of a file in another of the
// same file system, with that file's permission bits; nothing of it is left in
// either folder.
TEST_F(Drives, ANewVersionReplacesAFileInAnotherFolder) {
  fs::create_directories(root_ / "c" / "sub");
  std::ofstream(root_ / "c" / "sub" / "t.txt") << "old";
  ASSERT_EQ(::chmod((root_ / "c" / "sub" / "t.txt").c_str(), 0604), 0);
  testsupport::ForEachCase({true, false}, [&](bool unnamed) {
    SCOPED_TRACE(unnamed ? "unnamed" : "named");
    winhost::SetUnnamedTemporaries(unnamed);
    winhost::TNewVersionFile v("C:\\", "abr");
    v.Stream().WriteBuffer(unnamed ? "one" : "two", 3);
    EXPECT_EQ(v.Replace("C:\\SUB\\T.TXT"), 0);
    std::ifstream in(root_ / "c" / "sub" / "t.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), unnamed ? "one" : "two");
    EXPECT_EQ(fs::status(root_ / "c" / "sub" / "t.txt").permissions() & fs::perms::all, fs::perms(0604));
    std::vector<std::string> names;
    for (auto& e : fs::recursive_directory_iterator(root_ / "c")) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"sub", "t.txt"}));
  });
  winhost::SetUnnamedTemporaries(true);
}

TEST_F(Drives, ReplacementKeepsTheReplacedFilesPermissionBits) {
  const mode_t mask = ::umask(022);
  ::umask(mask);
  testsupport::ForEachCase({0600, 0644, 0751}, [&](mode_t mode) {
    SCOPED_TRACE(mode);
    std::ofstream(root_ / "c" / "k.txt") << "old";
    ASSERT_EQ(::chmod((root_ / "c" / "k.txt").c_str(), mode), 0);
    TFileReplacement r("C:\\K.TXT");
    r.Create().WriteBuffer("new", 3);
    ASSERT_TRUE(r.Commit());
    struct stat st {};
    ASSERT_EQ(::stat((root_ / "c" / "k.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
  });
  TFileReplacement r("C:\\FRESH.TXT");
  r.Create();
  ASSERT_TRUE(r.Commit());
  struct stat st {};
  ASSERT_EQ(::stat((root_ / "c" / "FRESH.TXT").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask);
}

// A new file takes its name in one step; a file that took the name after the
// replacement looked for it is replaced like any other, its bits kept.
TEST_F(Drives, ReplacementOfANameTakenMeanwhileReplacesWhatAppeared) {
  for (bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed" : "named");
    winhost::SetUnnamedTemporaries(unnamed);
    fs::remove(root_ / "c" / "late.txt");
    TFileReplacement r("C:\\LATE.TXT");
    ASSERT_FALSE(r.TargetExists());
    r.Create().WriteBuffer("new", 3);
    std::ofstream(root_ / "c" / "LATE.TXT") << "came first";
    ASSERT_EQ(::chmod((root_ / "c" / "LATE.TXT").c_str(), 0604), 0);
    EXPECT_TRUE(r.Commit());
    std::ifstream in(root_ / "c" / "LATE.TXT");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new");
    struct stat st {};
    ASSERT_EQ(::stat((root_ / "c" / "LATE.TXT").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    std::vector<std::string> left;
    for (auto& e : fs::directory_iterator(root_ / "c")) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"LATE.TXT"});  // no temporary stays
    fs::remove(root_ / "c" / "LATE.TXT");
  }
  winhost::SetUnnamedTemporaries(true);
}

// Replacements that share a folder each write into their own target's folder,
// and one that a link leads out of the confining folder is refused all the same.
TEST_F(Drives, ReplacementsSharingAFolderWriteWhereEachTargetIs) {
  fs::create_directories(root_ / "c" / "base" / "a");
  fs::create_directories(root_ / "c" / "base" / "b");
  fs::create_directory_symlink(root_ / "cd", root_ / "c" / "base" / "out");
  const fs::path base = RealFolder(root_ / "c" / "base");
  TReplacementFolder shared;
  const struct {
    const char* Target;
    bool Written;
  } cases[] = {{"C:\\BASE\\A\\1.TXT", true}, {"C:\\BASE\\A\\2.TXT", true}, {"C:\\BASE\\B\\3.TXT", true},
               {"C:\\BASE\\OUT\\4.TXT", false}, {"C:\\BASE\\A\\5.TXT", true}};
  for (const auto& c : cases) {
    TFileReplacement r(c.Target);
    r.ConfineTo(base);
    r.ShareFolder(shared);
    if (!c.Written) {
      EXPECT_THROW(r.Create(), EFCreateError) << c.Target;
      continue;
    }
    r.Create().WriteBuffer(c.Target, 1);
    EXPECT_TRUE(r.Commit()) << c.Target;
  }
  auto names = [](const fs::path& folder) {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(names(root_ / "c" / "base" / "a"), (std::vector<std::string>{"1.TXT", "2.TXT", "5.TXT"}));
  EXPECT_EQ(names(root_ / "c" / "base" / "b"), std::vector<std::string>{"3.TXT"});
  EXPECT_TRUE(fs::is_empty(root_ / "cd"));
}

TEST_F(Drives, ReplacementConfinedToAFolderRefusesOneALinkLeadsOutOf) {
  fs::create_directories(root_ / "c" / "base" / "in");
  fs::create_directory_symlink(root_ / "cd", root_ / "c" / "base" / "out");
  fs::create_directory_symlink("in", root_ / "c" / "base" / "alias");
  const fs::path base = RealFolder(root_ / "c" / "base");
  {
    TFileReplacement r("C:\\BASE\\OUT\\X.TXT");
    r.ConfineTo(base);
    EXPECT_THROW(r.Create(), EFCreateError);
  }
  EXPECT_TRUE(fs::is_empty(root_ / "cd"));
  TFileReplacement r("C:\\BASE\\ALIAS\\X.TXT");
  r.ConfineTo(base);
  r.Create().WriteBuffer("x", 1);
  EXPECT_TRUE(r.Commit());
  EXPECT_TRUE(fs::is_regular_file(root_ / "c" / "base" / "in" / "X.TXT"));
}

}  // namespace

namespace {

std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 7 + (i >> 9));
  return b;
}

// A file opened for reading reads ahead in large blocks: what callers read, in any
// sizes and after any seeks, is the file's bytes at their position.
TEST_F(Drives, ReadOnlyStreamsReadAheadAndSeekFreely) {
  const size_t size = 3 * THandleStream::kReadAhead + 1234;
  const std::vector<uint8_t> bytes = Pattern(size);
  std::ofstream(root_ / "c" / "BIG.BIN", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(size));
  TFileStream f("C:\\BIG.BIN", fmOpenRead | fmShareDenyNone);
  EXPECT_EQ(f.Size(), int64_t(size));
  struct Step {
    const char* What;
    int64_t SeekTo;  // -1: read on from where the last read stopped
    int64_t Count;
  };
  const Step steps[] = {
      {"a small read at the start", 0, 30},
      {"reads on inside the block", -1, 4096},
      {"back inside the block", 10, 100},
      {"across the block's end", THandleStream::kReadAhead - 5, 10},
      {"more than a block at once", 7, 2 * THandleStream::kReadAhead + 3},
      {"on from a long read", -1, 50},
      {"to the end, asked for more", int64_t(size) - 20, 100},
      {"at the end", -1, 10},
      {"past the end", int64_t(size) + 10, 10},
      {"back to the start", 0, 1},
  };
  int64_t pos = 0;
  for (const Step& s : steps) {
    if (s.SeekTo >= 0) {
      EXPECT_EQ(f.Seek(s.SeekTo, soBeginning), s.SeekTo) << s.What;
      pos = s.SeekTo;
    }
    std::vector<uint8_t> got(size_t(s.Count), 0xEE);
    const int64_t expected = std::clamp<int64_t>(int64_t(size) - pos, 0, s.Count);
    EXPECT_EQ(f.Read(got.data(), s.Count), expected) << s.What;
    for (int64_t i = 0; i < expected; ++i)
      if (got[size_t(i)] != bytes[size_t(pos + i)]) {
        ADD_FAILURE() << s.What << ": byte " << i << " differs";
        break;
      }
    pos += expected;
    EXPECT_EQ(f.Position(), pos) << s.What;
  }
  EXPECT_EQ(f.Seek(-4, soEnd), int64_t(size) - 4);
  EXPECT_EQ(f.Seek(2, soCurrent), int64_t(size) - 2);
  EXPECT_EQ(f.Seek(-1, soBeginning), -1);
  EXPECT_EQ(f.Position(), int64_t(size) - 2);  // a refused seek keeps the position
  char last[2];
  f.ReadBuffer(last, 2);
  EXPECT_EQ(uint8_t(last[1]), bytes.back());
}

// A stream that reads ahead shows the bytes at its position without copying them
// and without moving; one that does not read ahead shows none.
TEST_F(Drives, PeekShowsTheBytesAtThePositionWithoutMovingIt) {
  const int64_t block = THandleStream::kReadAhead;
  const size_t size = size_t(2 * block + 100);
  const std::vector<uint8_t> bytes = Pattern(size);
  std::ofstream(root_ / "c" / "BIG.BIN", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(size));
  TFileStream f("C:\\BIG.BIN", fmOpenRead | fmShareDenyNone);
  ASSERT_TRUE(f.ReadsAhead());
  const struct {
    const char* What;
    int64_t At, Count, Expected;
  } steps[] = {
      {"at the start", 0, 10, 10},
      {"more than a block", 0, 3 * block, block},
      {"inside the block read", block - 5, 100, 5},
      {"just past it", block, 100, 100},
      {"up to the end", int64_t(size) - 7, 100, 7},
      {"at the end", int64_t(size), 100, 0},
      {"nothing asked", 3, 0, 0},
  };
  for (const auto& s : steps) {
    f.Seek(s.At, soBeginning);
    const std::span<const uint8_t> seen = f.Peek(s.Count);
    EXPECT_EQ(int64_t(seen.size()), s.Expected) << s.What;
    EXPECT_TRUE(std::equal(seen.begin(), seen.end(), bytes.begin() + s.At)) << s.What;
    EXPECT_EQ(f.Position(), s.At) << s.What;
  }
  f.Seek(block - 2, soBeginning);
  uint8_t two[2];
  f.ReadBuffer(two, 2);
  EXPECT_EQ(two[1], bytes[size_t(block - 1)]);  // reads go on from where a peek left the position
  TFileStream w("C:\\OUT.BIN", fmCreate);
  EXPECT_FALSE(w.ReadsAhead());
  EXPECT_TRUE(w.Peek(10).empty());
}

// Walks that share a trail go on from the levels their last walk passed and
// find, make and refuse what walks from the base folder do.
TEST_F(Drives, WalksSharingATrailFindWhatWalksFromTheBaseFind) {
  const fs::path base = root_ / "c" / "base";
  fs::create_directories(base / "in");
  fs::create_directories(root_ / "c" / "other");
  fs::create_directory_symlink(root_ / "cd", base / "out");
  fs::create_directory_symlink("in", base / "alias");
  const struct {
    const char* Folder;
    bool Create;
    TFolderWalk Expected;
  } walks[] = {
      {"a/b/c", true, TFolderWalk::Present},    {"a/b/d", true, TFolderWalk::Present},
      {"a/b/c/e", true, TFolderWalk::Present},  {"a/x", false, TFolderWalk::Missing},
      {"a/b/c", false, TFolderWalk::Present},   {"out/y", true, TFolderWalk::Outside},
      {"alias/deep", true, TFolderWalk::Present}, {"alias/deep/er", true, TFolderWalk::Present},
      {"a/b/d", false, TFolderWalk::Present},
  };
  testsupport::ForEachCase({false, true}, [&](bool shared) {
    SCOPED_TRACE(shared ? "one trail" : "no trail");
    for (const char* made : {"a", "in/deep"}) fs::remove_all(base / made);
    TFolderTrail trail;
    for (const auto& w : walks)
      EXPECT_EQ(EnsureFolderWithin(base, base / w.Folder, w.Create, shared ? &trail : nullptr), w.Expected) << w.Folder;
    for (const char* there : {"a/b/c/e", "a/b/d", "in/deep/er"}) EXPECT_TRUE(fs::is_directory(base / there)) << there;
    EXPECT_FALSE(fs::exists(base / "a" / "x"));
    EXPECT_TRUE(fs::is_empty(root_ / "cd"));
    // A walk from another base folder starts there.
    EXPECT_EQ(EnsureFolderWithin(root_ / "c" / "other", root_ / "c" / "other" / "a", true, shared ? &trail : nullptr),
              TFolderWalk::Present);
    EXPECT_TRUE(fs::is_directory(root_ / "c" / "other" / "a"));
  });
}

// Dates are set as the local time of the zone, also next to a change of offset.
TEST_F(Drives, FileDatesAreLocalTimeAroundOffsetChanges) {
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  { TFileStream f("C:\\T.TXT", fmCreate); }
  auto dos = [](int y, int mo, int d, int h, int mi, int s) {
    return int32_t(uint32_t((y - 1980) << 9 | mo << 5 | d) << 16 | uint32_t(h << 11 | mi << 5 | s / 2));
  };
  struct Case {
    const char* What;
    int Y, Mo, D, H, Mi, S;
  };
  const Case cases[] = {
      {"winter", 2001, 1, 14, 13, 45, 30},        {"summer", 2001, 7, 14, 13, 45, 30},
      {"an hour before summer time", 2024, 3, 31, 1, 30, 0},
      {"an hour after summer time begins", 2024, 3, 31, 3, 30, 0},
      {"the day summer time ends, morning", 2024, 10, 27, 1, 0, 0},
      {"the day summer time ends, afternoon", 2024, 10, 27, 15, 0, 0},
      {"the first DOS day", 1980, 1, 1, 0, 0, 0},  {"the last minute of a year", 2099, 12, 31, 23, 59, 58},
  };
  testsupport::ForEachCase(cases, [&](const Case& c) {
    struct tm lt {};
    lt.tm_year = c.Y - 1900;
    lt.tm_mon = c.Mo - 1;
    lt.tm_mday = c.D;
    lt.tm_hour = c.H;
    lt.tm_min = c.Mi;
    lt.tm_sec = c.S;
    lt.tm_isdst = -1;
    const time_t expected = mktime(&lt);
    ASSERT_EQ(FileSetDate("C:\\T.TXT", dos(c.Y, c.Mo, c.D, c.H, c.Mi, c.S)), 0) << c.What;
    EXPECT_EQ(fs::last_write_time(root_ / "c" / "T.TXT").time_since_epoch(),
              (fs::file_time_type::clock::from_sys(std::chrono::system_clock::from_time_t(expected))).time_since_epoch())
        << c.What;
    EXPECT_EQ(FileAge("C:\\T.TXT"), dos(c.Y, c.Mo, c.D, c.H, c.Mi, c.S)) << c.What;
  });
  unsetenv("TZ");
  tzset();
}

// While a folder-name cache lives, names are still found without regard to case:
// those we make, rename and remove, and those made by others once the folder's
// time has moved.
// A folder whose names fill the cache's table several times over: every name is
// still found under another case, and names that are not there are not.
TEST_F(Drives, CachedNamesOfABigFolderAreFoundInAnyCase) {
  const fs::path big = root_ / "c" / "Big";
  fs::create_directories(big);
  auto name = [](int i) {
    char b[32];
    std::snprintf(b, sizeof b, "File%05d.Txt", i);
    return std::string(b);
  };
  for (int i = 0; i < 5000; ++i) std::ofstream(big / name(i)) << "";
  winhost::TFolderNameCache names;
  for (int i = 0; i < 5000; i += 97) {
    std::string upper = name(i);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(winhost::ToHostPath("C:\\BIG\\" + upper), big / name(i)) << upper;
  }
  for (int i = 5000; i < 10000; ++i) {
    const std::string lower = "file" + name(i).substr(4);
    EXPECT_EQ(winhost::ToHostPath("C:\\Big\\" + lower), big / lower) << lower;
  }
  { TFileStream f("C:\\BIG\\Ours.TXT", fmCreate); }
  EXPECT_EQ(winhost::ToHostPath("C:\\BIG\\ours.txt"), big / "Ours.TXT");
}

TEST_F(Drives, CachedFolderNamesStayCurrent) {
  fs::create_directories(root_ / "c" / "Out");
  std::ofstream(root_ / "c" / "Out" / "Old.TXT") << "old";
  winhost::TFolderNameCache names;
  const fs::path out = root_ / "c" / "Out";
  EXPECT_EQ(winhost::ToHostPath("C:\\OUT\\old.txt"), out / "Old.TXT");  // the folder is read here
  EXPECT_EQ(winhost::ToHostPath("C:\\OUT\\none.txt"), out / "none.txt");

  { TFileStream f("C:\\OUT\\Made.TXT", fmCreate); }
  EXPECT_EQ(winhost::ToHostPath("C:\\out\\MADE.txt"), out / "Made.TXT");
  MkDir("C:\\OUT\\Sub");
  EXPECT_EQ(winhost::ToHostPath("C:\\OUT\\SUB\\x.txt"), out / "Sub" / "x.txt");
  // A folder we made is known empty; what others put in it is seen once its time moves.
  std::ofstream(out / "Sub" / "Other.TXT") << "o";
  fs::last_write_time(out / "Sub", fs::last_write_time(out / "Sub") + std::chrono::seconds(5));
  EXPECT_EQ(winhost::ToHostPath("C:\\OUT\\SUB\\OTHER.txt"), out / "Sub" / "Other.TXT");
  EXPECT_TRUE(ForceDirectories("C:\\OUT\\Deep\\Er"));
  EXPECT_TRUE(DirectoryExists("C:\\out\\DEEP\\er"));
  {
    TFileReplacement r("C:\\OUT\\Staged.TXT");
    r.Create().WriteBuffer("s", 1);
    EXPECT_TRUE(r.Commit());
  }
  EXPECT_TRUE(FileExists("C:\\OUT\\STAGED.TXT"));
  EXPECT_TRUE(RenameFile("C:\\OUT\\Made.TXT", "C:\\OUT\\Renamed.TXT"));
  EXPECT_TRUE(FileExists("C:\\OUT\\renamed.txt"));
  EXPECT_FALSE(FileExists("C:\\OUT\\made.txt"));
  EXPECT_TRUE(DeleteFile("C:\\OUT\\renamed.TXT"));
  EXPECT_FALSE(FileExists("C:\\OUT\\RENAMED.TXT"));
  EXPECT_EQ(winhost::ToHostPath("C:\\OUT\\renamed.txt"), out / "renamed.txt");

  // Someone else's new name: seen once the folder's time differs from the one known.
  std::ofstream(out / "Theirs.TXT") << "t";
  const auto t = fs::last_write_time(out);
  fs::last_write_time(out, t + std::chrono::seconds(5));
  EXPECT_TRUE(FileExists("C:\\OUT\\theirs.txt"));
  EXPECT_EQ(winhost::ToHostPath("C:\\OUT\\THEIRS.txt"), out / "Theirs.TXT");
}

// After our own changes a folder is looked in without taking its time; the next
// look that follows no change of ours reads it again, even when its time is back
// at the one last taken (as a clock too coarse to tell two changes apart has it).
TEST_F(Drives, CachedNamesAfterOurChangesAreReadAgainWhenOthersMayHaveChangedThem) {
  const fs::path run = root_ / "c" / "RUN";
  fs::create_directories(run);
  winhost::TFolderNameCache names;
  EXPECT_EQ(winhost::ToHostPath("C:\\RUN\\first.txt"), run / "first.txt");  // read, its time taken
  const auto taken = fs::last_write_time(run);
  {
    TFileReplacement r("C:\\RUN\\Ours.TXT");
    r.Create().WriteBuffer("o", 1);
    EXPECT_TRUE(r.Commit());
  }
  EXPECT_EQ(winhost::ToHostPath("C:\\RUN\\next.txt"), run / "next.txt");  // after our change alone
  std::ofstream(run / "Theirs.TXT") << "t";
  fs::last_write_time(run, taken);
  EXPECT_EQ(winhost::ToHostPath("C:\\RUN\\THEIRS.txt"), run / "Theirs.TXT");
  EXPECT_EQ(winhost::ToHostPath("C:\\RUN\\ours.txt"), run / "Ours.TXT");
}

}  // namespace

namespace {

// The scratch folders of a test process killed before its clean-up ("<prefix>-<pid>..."
// whose process is gone) are removed when the next test of that prefix makes its
// own; those of a process that still runs, and names that only look alike, stay.
TEST(ScratchFolders, ThoseOfAKilledTestAreRemovedByTheNextOfTheirPrefix) {
  const pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ASSERT_GT(dead, 0);
  ::waitpid(dead, nullptr, 0);
  const std::string d = std::to_string(dead), live = std::to_string(::getppid());
  const fs::path tmp = fs::temp_directory_path();
  const struct {
    std::string name;
    bool removed;
  } cases[] = {
      {"sweepcheck-" + d + "-Suite-Test", true},
      {"sweepcheck-" + d, true},
      {"sweepcheck-" + live + "-Suite-Test", false},
      {"sweepcheck-" + d + "x", false},
      {"sweepcheck-x" + d, false},
      {"sweepcheckers-" + d, false},
  };
  for (const auto& c : cases) {
    fs::create_directories(tmp / c.name / "inner");
    std::ofstream(tmp / c.name / "inner" / "left.txt") << "left";
  }
  { testsupport::ScratchFolder next("sweepcheck"); }
  for (const auto& c : cases) {
    EXPECT_EQ(fs::exists(tmp / c.name), !c.removed) << c.name;
    fs::remove_all(tmp / c.name);
  }
}

}  // namespace
