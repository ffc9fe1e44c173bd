/*
 * Tests for the profile (INI) reader. Text rules are checked through parseProfile and
 * findProfileValue. File lookups go through TIniFile::ReadString on a scratch drive C:, where a
 * bare file name resolves into the Windows folder (C:\WINDOWS unless WINHOST_WINDOWS_DIR names
 * another). ProgramSettings read a program's section from the file named by WINHOST_CONFIG, or by
 * default from under HOME. The drive map takes its environment only at winhost::ReloadDriveMap, so
 * every test that changes those variables reloads after setting them and again after clearing
 * them.
 */
#include <gtest/gtest.h>

#include "DriveMap.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "IniFiles.h"
#include "Profile.h"
#include "ProgramSettings.h"
#include "ScratchDrive.h"

namespace fs = std::filesystem;

namespace {

// A private drive C: with a Windows folder, for the length of one test.
class ProfileFiles : public testsupport::ScratchDrive {
protected:
  // root_ of the scratch drive is what C: maps to, so "C:\cfg\x.ini" becomes root_/cfg/x.ini.
  ProfileFiles() : ScratchDrive("settings-tests") {}
  void SetUp() override {
    ScratchDrive::SetUp();
    fs::create_directories(root_ / "WINDOWS");
    SetEnv("WINHOST_WINDOWS_DIR", nullptr);
    // Reloading after clearing the override makes each test start from C:\WINDOWS, whatever the
    // surrounding environment held.
    winhost::ReloadDriveMap();
  }
  void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    // Binary mode keeps "\r\n" and other bytes exactly as given, so the line-end cases see the
    // real bytes.
    std::ofstream(file, std::ios::binary) << text;
  }
};

struct LookupCase {
  const char* what;
  const char* text;
  const char* section;
  const char* key;
  const char* expected;  // nullptr: not found
};

}  // namespace

TEST(ProfileRules, LookUpValuesTheWayTheProfileFunctionsDo) {
  const LookupCase cases[] = {
      {"plain value", "[Z]\nCDpath=e:\\data\n", "Z", "CDpath", "e:\\data"},
      {"section ignores case", "[z]\nCDpath=x\n", "Z", "CDpath", "x"},
      {"key ignores case", "[Z]\ncdPATH=x\n", "Z", "CDpath", "x"},
      {"blanks around name, key and value", "  [ Z ]  \n\t CDpath \t=  x y  \n", "Z", "CDpath", "x y"},
      {"CR LF line ends", "[Z]\r\nCDpath=x\r\nExtractPath=y\r\n", "Z", "ExtractPath", "y"},
      {"no final line end", "[Z]\nCDpath=x", "Z", "CDpath", "x"},
      {"byte-order mark skipped", "\xEF\xBB\xBF[Z]\nCDpath=x\n", "Z", "CDpath", "x"},
      {"first entry of a key wins", "[Z]\nCDpath=first\nCDpath=second\n", "Z", "CDpath", "first"},
      {"only the first section of a name is searched", "[Z]\na=1\n[Z]\nCDpath=late\n", "Z", "CDpath", nullptr},
      {"comment line", "[Z]\n; CDpath=commented\nCDpath=x\n", "Z", "CDpath", "x"},
      {"indented comment line", "[Z]\n   ;CDpath=commented\n", "Z", "CDpath", nullptr},
      {"semicolon inside a value kept", "[Z]\nCDpath=a ; b\n", "Z", "CDpath", "a ; b"},
      {"value splits at the first equals sign", "[Z]\nk=a=b\n", "Z", "k", "a=b"},
      {"empty value is found", "[Z]\nCDpath=\n", "Z", "CDpath", ""},
      {"double quotes stripped", "[Z]\nk=\" padded \"\n", "Z", "k", " padded "},
      {"single quotes stripped", "[Z]\nk='x'\n", "Z", "k", "x"},
      {"unmatched quote kept", "[Z]\nk=\"x\n", "Z", "k", "\"x"},
      {"lone quote kept", "[Z]\nk=\"\n", "Z", "k", "\""},
      {"key of another section", "[Y]\nCDpath=x\n[Z]\n", "Z", "CDpath", nullptr},
      {"key before any section", "CDpath=x\n[Z]\n", "Z", "CDpath", nullptr},
      {"line without equals sign", "[Z]\nCDpath\n", "Z", "CDpath", nullptr},
      {"section header without bracket", "[Z\nCDpath=x\n", "Z", "CDpath", nullptr},
      {"text after the bracket ignored", "[Z] trailing\nCDpath=x\n", "Z", "CDpath", "x"},
      {"section name is not a prefix match", "[Zed]\nCDpath=x\n", "Z", "CDpath", nullptr},
      {"key name is not a prefix match", "[Z]\nCDpathX=x\n", "Z", "CDpath", nullptr},
      {"empty text", "", "Z", "CDpath", nullptr},
  };
  for (const auto& c : cases) {
    // Not-found cases check only the returned flag, never what is left in value.
    std::string value = "untouched";
    bool found = winhost::findProfileValue(winhost::parseProfile(c.text), c.section, c.key, value);
    if (c.expected == nullptr) {
      EXPECT_FALSE(found) << c.what;
    } else {
      EXPECT_TRUE(found) << c.what;
      EXPECT_EQ(value, c.expected) << c.what;
    }
  }
}

TEST(ProfileRules, SurvivesBinaryGarbage) {
  std::string junk;
  // Since 131 is odd, i * 131 + 7 runs through all 256 byte values in every 256 steps, so the 4096
  // bytes hold each value 16 times, NUL, CR, LF, '[' and '=' included.
  for (int i = 0; i < 4096; ++i) junk += static_cast<char>((i * 131 + 7) & 0xFF);
  std::string value;
  EXPECT_NO_THROW(winhost::findProfileValue(winhost::parseProfile(junk), "Z", "k", value));
}

TEST_F(ProfileFiles, BareNameIsLookedForInTheWindowsFolder) {
  write(root_ / "WINDOWS" / "quillow.ini", "[Z]\nCDpath=e:\\cd\n");
  // A copy in the current folder must be ignored: a bare name is looked for only in the Windows
  // folder. The copy lies outside root_, so the test removes it itself.
  write(fs::current_path() / "quillow.ini", "[Z]\nCDpath=current folder\n");
  EXPECT_EQ(TIniFile("quillow.ini").ReadString("Z", "CDpath", "d:\\data"), "e:\\cd");
  fs::remove(fs::current_path() / "quillow.ini");
}

TEST_F(ProfileFiles, WindowsFolderComesFromTheEnvironment) {
  write(root_ / "OTHERWIN" / "quillow.ini", "[Z]\nCDpath=other\n");
  // The trailing backslash is dropped: windowsDirectory reports "C:\OTHERWIN".
  setenv("WINHOST_WINDOWS_DIR", "C:\\OTHERWIN\\", 1);
  winhost::ReloadDriveMap();
  EXPECT_EQ(winhost::windowsDirectory(), "C:\\OTHERWIN");
  EXPECT_EQ(winhost::profileFileLocation("quillow.ini"), "C:\\OTHERWIN\\quillow.ini");
  EXPECT_EQ(TIniFile("quillow.ini").ReadString("Z", "CDpath", "d:\\data"), "other");
  // Clearing the variable and reloading brings back the default folder for the tests that follow.
  unsetenv("WINHOST_WINDOWS_DIR");
  winhost::ReloadDriveMap();
  EXPECT_EQ(winhost::windowsDirectory(), "C:\\WINDOWS");
}

TEST_F(ProfileFiles, NameWithAFolderIsUsedAsItStands) {
  write(root_ / "cfg" / "quillow.ini", "[Z]\nCDpath=from cfg\n");
  // A name that already holds a folder is returned unchanged rather than placed in the Windows
  // folder.
  EXPECT_EQ(winhost::profileFileLocation("C:\\cfg\\quillow.ini"), "C:\\cfg\\quillow.ini");
  EXPECT_EQ(TIniFile("C:\\cfg\\quillow.ini").ReadString("Z", "CDpath", "d"), "from cfg");
}

TEST_F(ProfileFiles, MissingFileSectionOrKeyGivesTheDefault) {
  EXPECT_EQ(TIniFile("quillow.ini").ReadString("Z", "CDpath", "d:\\data"), "d:\\data");
  write(root_ / "WINDOWS" / "quillow.ini", "[Y]\nCDpath=x\n[Z]\nOther=y\n");
  TIniFile ini("quillow.ini");
  EXPECT_EQ(ini.ReadString("A", "CDpath", "d:\\data"), "d:\\data");
  EXPECT_EQ(ini.ReadString("Z", "CDpath", "d:\\data"), "d:\\data");
  EXPECT_EQ(ini.ReadString("Z", "ExtractPath", "c:\\"), "c:\\");
}

TEST_F(ProfileFiles, DefaultLosesItsTrailingBlanks) {
  // Trailing blanks and tabs of the default are trimmed, while leading ones stay, as the second
  // line shows.
  EXPECT_EQ(TIniFile("none.ini").ReadString("Z", "k", "c:\\  \t"), "c:\\");
  EXPECT_EQ(TIniFile("none.ini").ReadString("Z", "k", "  lead"), "  lead");
}

TEST_F(ProfileFiles, FolderInPlaceOfTheFileGivesTheDefault) {
  // A folder carrying the file's name cannot be read as a profile, so the default comes back.
  fs::create_directories(root_ / "WINDOWS" / "quillow.ini");
  EXPECT_EQ(TIniFile("quillow.ini").ReadString("Z", "CDpath", "d:\\data"), "d:\\data");
}

TEST_F(ProfileFiles, ValuesAreCutAt2047Characters) {
  std::string longValue(5000, 'v');
  // k is longer than the limit, and j is exactly 2047 long, so both the cut and the edge are
  // covered.
  write(root_ / "WINDOWS" / "long.ini", "[Z]\nk=" + longValue + "\nj=" + std::string(2047, 'w') + "\n");
  TIniFile ini("long.ini");
  EXPECT_EQ(ini.ReadString("Z", "k", ""), std::string(2047, 'v'));
  EXPECT_EQ(ini.ReadString("Z", "j", ""), std::string(2047, 'w'));
  // The default is cut to the same 2047 characters as a found value.
  EXPECT_EQ(ini.ReadString("Z", "missing", std::string(3000, 'd')), std::string(2047, 'd'));
  // With a limit of 0 the result is empty even though the key exists.
  EXPECT_EQ(winhost::readProfileString(root_ / "WINDOWS" / "long.ini", "Z", "k", "", 0), "");
}

TEST_F(ProfileFiles, EveryReadSeesTheFileAsItIsNow) {
  // The object is made before the file exists, and the second read still sees the new file, so
  // nothing is cached between reads.
  TIniFile ini("quillow.ini");
  EXPECT_EQ(ini.ReadString("Z", "CDpath", "d"), "d");
  write(root_ / "WINDOWS" / "quillow.ini", "[Z]\nCDpath=now\n");
  EXPECT_EQ(ini.ReadString("Z", "CDpath", "d"), "now");
}

TEST_F(ProfileFiles, ProgramSettingsComeFromTheConfigFileSectionOfTheProgram) {
  fs::path config = root_ / "winhost.ini";
  // lumaset's value is quoted: the quotes are stripped, the backslash stays literal and the
  // trailing space inside the quotes is kept.
  write(config, "[soundcat]\nPassword=cat secret\n[lumaset]\npassword=\"quetzal\\ \"\n");
  setenv("WINHOST_CONFIG", config.c_str(), 1);
  winhost::ReloadDriveMap();
  // WINHOST_CONFIG is taken as the config path just as given.
  EXPECT_EQ(winhost::configFilePath(), config);
  winhost::ProgramSettings luma("lumaset");
  EXPECT_TRUE(luma.contains("Password"));
  EXPECT_EQ(luma.value("Password", "quetzal\\"), "quetzal\\ ");
  EXPECT_EQ(luma.value("Other", "fallback"), "fallback");
  // Key names match without regard to case, and a program with no section of its own gets the
  // default.
  EXPECT_EQ(winhost::ProgramSettings("soundcat").value("PASSWORD", "plinth"), "cat secret");
  EXPECT_EQ(winhost::ProgramSettings("paradox").value("Password", "d"), "d");
  unsetenv("WINHOST_CONFIG");
  winhost::ReloadDriveMap();
}

TEST_F(ProfileFiles, MissingConfigFileLeavesTheDefaults) {
  setenv("WINHOST_CONFIG", (root_ / "absent.ini").c_str(), 1);
  winhost::ReloadDriveMap();
  winhost::ProgramSettings s("lumaset");
  EXPECT_FALSE(s.contains("Password"));
  EXPECT_EQ(s.value("Password", "quetzal\\"), "quetzal\\");
  unsetenv("WINHOST_CONFIG");
  winhost::ReloadDriveMap();
  // HOME is set with no reload before configFilePath is called, so the path is expected to come
  // from HOME at call time once WINHOST_CONFIG is unset.
  std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  setenv("HOME", root_.c_str(), 1);
  EXPECT_EQ(winhost::configFilePath(), root_ / ".config" / "winhost" / "winhost.ini");
  setenv("HOME", home.c_str(), 1);
}
