// Names beyond ASCII on their way through the drive map: Windows-form names
// are in the ANSI code page (1252), the host's are UTF-8.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "DriveMap.h"
#include "FileSys.h"
#include "ScratchDrive.h"
#include "Streams.h"

namespace fs = std::filesystem;

namespace {

class HostNames : public testsupport::ScratchDrive {
protected:
  HostNames() : ScratchDrive("hostnames", 'C', "c") {}
};

struct NameCase {
  const char* what;
  std::string windows;  // one part of a name, Windows form
  std::string host;     // the same part as the host spells it
};

// Each row goes both ways.
const NameCase kNames[] = {
    {"ASCII stays as it is", "PLAIN.TXT", "PLAIN.TXT"},
    {"Latin-1 letters", "caf\xE9.wav", "caf\xC3\xA9.wav"},
    {"letters of the code page's own row 0x80..0x9F", "\x80 \x8A\x9C\x9F.txt", "\xE2\x82\xAC \xC5\xA0\xC5\x93\xC5\xB8.txt"},
    {"the last byte", "\xFF", "\xC3\xBF"},
    {"a byte the code page leaves unassigned", "a\x81z", "a\xC2\x81z"},
    {"a host name the code page cannot spell keeps its bytes", "\xD0\xB8\xD0\xBC\xD1\x8F.txt",
     "\xD0\xB8\xD0\xBC\xD1\x8F.txt"},
};

TEST_F(HostNames, EachPartIsSpelledForTheHostAndBack) {
  for (const NameCase& c : kNames) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(winhost::HostName(c.windows), c.host);
    EXPECT_EQ(winhost::WindowsName(c.host), c.windows);
  }
}

TEST_F(HostNames, ANameAlreadyInUtf8GoesToTheHostAsItIs) {
  EXPECT_EQ(winhost::HostName("caf\xC3\xA9.txt"), "caf\xC3\xA9.txt");
  EXPECT_EQ(winhost::HostName("caf\xC3"), "caf\xC3\x83");  // cut short: the code page's letter
}

TEST_F(HostNames, AFileMadeByItsWindowsNameHasTheHostSpellingAndIsFoundByIt) {
  fs::create_directories(root_ / "c");
  for (const NameCase& c : kNames) {
    SCOPED_TRACE(c.what);
    const std::string folder = "C:\\Gr\xF6\xDF" "e";  // Größe
    ASSERT_TRUE(ForceDirectories(folder));
    const std::string name = folder + "\\" + c.windows;
    { TFileStream f(name, fmCreate); f.WriteBuffer("12345", 5); }
    const fs::path host = root_ / "c" / "Gr\xC3\xB6\xC3\x9F" "e" / c.host;
    EXPECT_TRUE(fs::is_regular_file(host)) << host;
    EXPECT_EQ(winhost::ToHostPath(name), host);
    EXPECT_EQ(winhost::FromHostPath(host), name);
    TSearchRec rec;
    std::vector<std::string> found;
    for (int r = FindFirst(folder + "\\*", faAnyFile, rec); r == 0; r = FindNext(rec)) found.push_back(rec.Name);
    FindClose(rec);
    EXPECT_NE(std::find(found.begin(), found.end(), c.windows), found.end());
    EXPECT_TRUE(DeleteFile(name));
    EXPECT_FALSE(fs::exists(host));
  }
}

TEST_F(HostNames, AHostFolderWithNamesBeyondTheCodePageStaysReachable) {
  // A folder the user made on the host, say a home folder in Cyrillic letters,
  // with a file in an accented name under it.
  const fs::path folder = root_ / "c" / "\xD0\xB8\xD0\xBC\xD1\x8F";
  fs::create_directories(folder);
  std::ofstream(folder / "caf\xC3\xA9.txt") << "x";
  const std::optional<std::string> windows = winhost::FromHostPath(folder / "caf\xC3\xA9.txt");
  ASSERT_TRUE(windows);
  EXPECT_EQ(*windows, "C:\\\xD0\xB8\xD0\xBC\xD1\x8F\\caf\xE9.txt");
  EXPECT_EQ(winhost::ToHostPath(*windows), folder / "caf\xC3\xA9.txt");
  EXPECT_TRUE(FileExists(*windows));
}

}  // namespace
