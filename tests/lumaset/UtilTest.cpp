/*
 * Tests the program-folder helpers: the functions that place a file name into a folder, the string
 * helpers they rest on, and the start-up routine that records the executable's full name, folder
 * and drive letter and makes that folder current. The start-up tests that pass a Windows-style
 * name first point drive C at a folder under the build tree through WINHOST_DRIVE_C and reload the
 * drive map, so the name resolves to a real directory. The tests that change the working directory
 * and succeed put back the one they found.
 */
#include <gtest/gtest.h>

#include "DriveMap.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "Util.h"
#include "Cases.h"

namespace fs = std::filesystem;

// Each row gives a name, a folder, then what QualifyFileName and FileInDir must make of them.
// QualifyFileName keeps a name that already has a drive or its own folder, while FileInDir drops
// the name's drive and folder and puts the bare name in the given folder. For example,
// "sub\\a.txt" with "C:\\dir\\" stays as it is for the first but becomes "C:\\dir\\a.txt" for the
// second. A folder of just "C:" gains a backslash, and an empty folder leaves the name alone.
TEST(ProgramFolderHelpers, QualifyAndFileInDirPlaceNamesIntoFolders) {
  struct {
    const char* name;
    const char* folder;
    const char* qualified;
    const char* inDir;
  } cases[] = {
      {"a.txt", "C:\\dir", "C:\\dir\\a.txt", "C:\\dir\\a.txt"},
      {"a.txt", "C:\\", "C:\\a.txt", "C:\\a.txt"},
      {"a.txt", "", "a.txt", "a.txt"},
      {"D:\\x\\a.txt", "C:\\dir", "D:\\x\\a.txt", "C:\\dir\\a.txt"},
      {"D:a.txt", "C:\\dir", "D:a.txt", "C:\\dir\\a.txt"},
      {"sub\\a.txt", "C:\\dir\\", "sub\\a.txt", "C:\\dir\\a.txt"},
      {"a.txt", "d:\\data", "d:\\data\\a.txt", "d:\\data\\a.txt"},
      {"a.txt", "C:", "C:\\a.txt", "C:\\a.txt"},
      {"", "C:\\dir", "C:\\dir\\", "C:\\dir\\"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QualifyFileName(c.name, c.folder), c.qualified) << c.name << " in " << c.folder;
    EXPECT_EQ(FileInDir(c.name, c.folder), c.inDir) << c.name << " in " << c.folder;
  }
}

// LastPos gives the 1-based start of the last match, and 0 when there is no match or either string
// is empty. Matching is case-sensitive. In "abcab", "ab" last starts at character 4, and
// overlapping matches count: "aa" in "aaa" gives 2.
TEST(ProgramFolderHelpers, StringHelpersFollowTheirRules) {
  EXPECT_EQ(LastPos("ab", "abcab"), 4);
  EXPECT_EQ(LastPos("", "abc"), 0);
  EXPECT_EQ(LastPos("a", ""), 0);
  EXPECT_EQ(LastPos("x", "abc"), 0);
  EXPECT_EQ(LastPos("A", "abc"), 0);
  EXPECT_EQ(LastPos("aa", "aaa"), 2);
  // An empty string counts as ending with the character.
  EXPECT_TRUE(EndsWithChar('\\', ""));
  EXPECT_TRUE(EndsWithChar('\\', "C:\\"));
  EXPECT_FALSE(EndsWithChar('\\', "C:\\x"));
  EXPECT_FALSE(EndsWithChar('\\', "abc"));
  EXPECT_TRUE(EndsWithChar('\\', "\\"));
  // The rows show that one call removes at most one trailing backslash. A drive root, a name whose
  // only backslash is the trailing one, and a lone pair of backslashes keep theirs.
  struct {
    const char* in;
    const char* out;
  } slashes[] = {{"C:\\", "C:\\"}, {"ab\\", "ab\\"}, {"C:\\x\\", "C:\\x"}, {"", ""}, {"C:\\x", "C:\\x"},
                 {"C:\\x\\\\", "C:\\x\\"}, {"\\\\", "\\\\"}};
  for (const auto& s : slashes) EXPECT_EQ(RemoveDirSlash(s.in), s.out) << s.in;
}

// The folder under the mapped drive is created first, because making a missing folder current
// fails (see the missing-folder test below).
TEST(ProgramFolder, StartUpRecordsTheFolderAndMakesItCurrent) {
  fs::path root = fs::path(TEST_BINARY_DIR) / "lumaset-util" / "drive-c";
  fs::create_directories(root / "Saver Prog");
  setenv("WINHOST_DRIVE_C", root.c_str(), 1);
  // The map is reloaded after the variable is set, so the new mapping of drive C is the one in
  // use.
  winhost::ReloadDriveMap();
  fs::path before = fs::current_path();

  InitProgramFolderFor("C:\\Saver Prog\\lumaset.exe");
  EXPECT_EQ(ExeName, "C:\\Saver Prog\\lumaset.exe");
  EXPECT_EQ(ExeDir, "C:\\Saver Prog");
  EXPECT_EQ(ExeDrive, 'C');
  // canonical resolves any symbolic links in the build path, so it compares with what current_path
  // reports.
  EXPECT_EQ(fs::current_path(), fs::canonical(root / "Saver Prog"));
  EXPECT_EQ(ExeDirFile("saver.hlp"), "C:\\Saver Prog\\saver.hlp");
  // ExeDirFile drops a name's own drive and folder and always uses the program folder.
  EXPECT_EQ(ExeDirFile("D:\\other\\saver.hlp"), "C:\\Saver Prog\\saver.hlp");

  // For a program at the drive root, ExeDir keeps its backslash and ExeDirFile does not add a
  // second one.
  InitProgramFolderFor("C:\\lumaset.exe");
  EXPECT_EQ(ExeDir, "C:\\");
  EXPECT_EQ(ExeDirFile("saver.hlp"), "C:\\saver.hlp");

  // DoneProgramFolder empties the recorded names, but the working directory has to be put back by
  // hand.
  DoneProgramFolder();
  EXPECT_EQ(ExeDir, "");
  EXPECT_EQ(ExeName, "");
  fs::current_path(before);
}

// The program's full name is kept whole, however long: a name of 260
// characters, the first one past, and one whose folder alone is longer.
TEST(ProgramFolder, TheProgramsNameIsKeptWholeHoweverLong) {
  fs::path root = fs::path(TEST_BINARY_DIR) / "lumaset-util" / "drive-c";
  setenv("WINHOST_DRIVE_C", root.c_str(), 1);
  winhost::ReloadDriveMap();
  const fs::path before = fs::current_path();
  const struct {
    size_t Outer, Inner;  // the lengths of the two folder names
    size_t Length;        // and of the whole name
  } cases[] = {{200, 44, 260}, {200, 45, 261}, {200, 80, 296}};
  testsupport::ForEachCase(cases, [&](const auto& c) {
    SCOPED_TRACE(c.Length);
    const std::string outer(c.Outer, 'o'), inner(c.Inner, 'i');
    fs::create_directories(root / outer / inner);
    const std::string folder = "C:\\" + outer + "\\" + inner;
    const std::string name = folder + "\\lumaset.exe";
    // Checks the row's arithmetic before the call, so a wrong row fails here rather than as a
    // puzzling mismatch later.
    ASSERT_EQ(name.size(), c.Length);
    InitProgramFolderFor(name);
    EXPECT_EQ(ExeName, name);
    EXPECT_EQ(ExeDir, folder);
    EXPECT_EQ(fs::current_path(), fs::canonical(root / outer / inner));
    EXPECT_EQ(ExeDirFile("saver.hlp"), folder + "\\saver.hlp");
  });
  DoneProgramFolder();
  fs::current_path(before);
}

// The failure surfaces as EInOutError with a non-zero code, and the message names the folder in
// its Windows form rather than as the mapped host path.
TEST(ProgramFolder, MissingFolderEndsTheStartWithAnIOError) {
  fs::path root = fs::path(TEST_BINARY_DIR) / "lumaset-util" / "drive-c";
  fs::create_directories(root);
  setenv("WINHOST_DRIVE_C", root.c_str(), 1);
  winhost::ReloadDriveMap();
  try {
    InitProgramFolderFor("C:\\no such folder\\lumaset.exe");
    FAIL() << "no error";
  } catch (const EInOutError& e) {
    EXPECT_NE(e.ErrorCode, 0);
    EXPECT_NE(e.Message().find("C:\\no such folder"), std::string::npos) << e.Message();
  }
}

// Without a given name, the executable is found from the running process. "lumaset_tests" has 13
// characters, and the drive letter equals the first character of ExeDir.
TEST(ProgramFolder, TheRunningProgramFindsItsOwnFolder) {
  fs::path before = fs::current_path();
  InitProgramFolder();
  EXPECT_EQ(fs::current_path(), fs::canonical("/proc/self/exe").parent_path());
  EXPECT_EQ(ExeName.substr(ExeName.size() - 13), "lumaset_tests");
  EXPECT_EQ(ExeDrive, ExeDir.front());
  fs::current_path(before);
}
