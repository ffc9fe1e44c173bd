// The install command end to end, on archives made by Info-ZIP zip.
#include <gtest/gtest.h>

#include "DriveMap.h"

#include <QApplication>
#include <QImage>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Process.h"
#include "ScriptedDesktop.h"
#include "UserInput.h"
#include "Startup.h"
#include "Unit1.h"
#include "Util.h"
#include "Cases.h"
#include "ChildProcess.h"
#include "WaitFor.h"

namespace fs = std::filesystem;

namespace {

int argc = 1;
char arg0[] = "lumaset_tests";
char* argv[] = {arg0, nullptr};

int sh(const std::string& command) { return std::system(command.c_str()); }

// A sample machine: drive C: with the Windows folder and SAVERS, drive D:
// with the CD's DATA folder holding the nine archives.
class Install : public ::testing::Test {
protected:
  static void TearDownTestSuite() { fs::remove_all(cd_); }
  static void SetUpTestSuite() {
    if (QApplication::instance() == nullptr) new QApplication(argc, argv);
    // One sample per process: the test runner may run several at once.
    cd_ = fs::path(TEST_BINARY_DIR) / "lumaset-install" / ("sample-" + std::to_string(::getpid()));
    fs::remove_all(cd_);
    ASSERT_EQ(sh("bash " TEST_SOURCE_DIR "/tools/lumaset/make-sample-cd.sh '" + cd_.string() +
                 "' /bin/true 'quetzal\\' >/dev/null"),
              0);
  }

  void SetUp() override {
    root_ = fs::path(TEST_BINARY_DIR) / "lumaset-install" /
            ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(root_);
    fs::create_directories(root_ / "c" / "WINDOWS");
    fs::create_directories(root_ / "c" / "SAVERS");
    fs::copy(cd_ / "cd", root_ / "d", fs::copy_options::recursive);
    setenv("WINHOST_DRIVE_C", (root_ / "c").c_str(), 1);
    setenv("WINHOST_DRIVE_D", (root_ / "d").c_str(), 1);
    setenv("WINHOST_CONFIG", (root_ / "winhost.ini").c_str(), 1);
    unsetenv("WINHOST_WINDOWS_DIR");
    winhost::ReloadDriveMap();
    settings("[Z]\nCDpath=D:\\DATA\nExtractPath=C:\\SAVERS\\\n");
    Application->SetTitle("Snugglenook Screen Savers");
    Application->SetExceptionBoxRule(TExceptionBoxRule::FullStopAfterDot);
    form_ = std::make_unique<TForm1>();
  }

  void settings(const std::string& text) { std::ofstream(root_ / "c" / "WINDOWS" / "quillow.ini") << text; }

  // Chooses the item and presses Install the way a user does (a choice of
  // none is made from code: no click can unchoose): every exception goes to
  // the box.
  void install(int item = 0) {
    if (item >= 0) usertest::Click(usertest::RadioItem(form_->RadioGroup1, item));
    else form_->RadioGroup1->SetItemIndex(item);
    usertest::Click(form_->VoRunButton1);
  }

  // Replaces an archive of the CD with one made from `files` (name, text) by
  // Info-ZIP zip, encrypted with seeded headers.
  void archive(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files,
               const std::string& password = "quetzal\\", const std::string& options = "") {
    fs::path dir = root_ / "src";
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::string list;
    for (const auto& [file, text] : files) {
      std::ofstream(dir / file) << text;
      list += " '" + file + "'";
    }
    fs::remove(root_ / "d" / "DATA" / name);
    const std::string zip = (root_ / "d" / "DATA" / name).string();
    ASSERT_EQ(sh("cd '" + dir.string() + "' && zip -q -X " + options + " '" + zip + "'" + list +
                 " && python3 " TEST_SOURCE_DIR "/tools/zip-encrypt.py '" + zip + "' '" + password + "'"),
              0);
  }

  std::vector<std::string> boxes() const {
    std::vector<std::string> texts;
    for (const auto& b : desk_.messageBoxes) texts.push_back(b.text);
    return texts;
  }

  // The cursor came back before the first box was shown.
  bool cursorBackBeforeBox() const {
    bool hourglass = false, restored = false;
    for (const std::string& line : desk_.log) {
      if (line == "cursor: -11") hourglass = true;
      if (hourglass && line == "cursor: 0") restored = true;
      if (line.rfind("messageBox:", 0) == 0) return restored;
    }
    return false;
  }

  static fs::path cd_;
  fs::path root_;
  winhost::ScriptedDesktop desk_;
  winhost::RecordingProcessService starts_;
  winhost::ScopedProcessService scope_{starts_};
  std::unique_ptr<TForm1> form_;
};

fs::path Install::cd_;

}  // namespace

TEST_F(Install, ExtractsTheChosenSaverAndStartsItsSetupProgram) {
  install(8);
  ASSERT_EQ(desk_.messageDialogs.size(), 1u);
  EXPECT_EQ(desk_.messageDialogs[0].text, "Please Be Sure To Insert The Snugglenook Screen Saver CD Into Your CD-ROM Drive");
  EXPECT_EQ(desk_.messageDialogs[0].type, mtInformation);
  EXPECT_EQ(desk_.messageDialogs[0].caption, "Information");
  EXPECT_TRUE(desk_.messageDialogs[0].buttons == TMsgDlgButtons({mbOK}));
  EXPECT_EQ(desk_.cursors, (std::vector<TCursor>{crHourGlass, crDefault}));
  EXPECT_TRUE(desk_.messageBoxes.empty()) << boxes().front();
  for (const char* f : {"birdset.exe", "readme.txt", "bird.scr"}) {
    EXPECT_TRUE(fs::is_regular_file(root_ / "c" / "SAVERS" / f)) << f;
  }
  ASSERT_EQ(starts_.requests.size(), 1u);
  EXPECT_EQ(starts_.requests[0].commandLine, "C:\\SAVERS\\birdset.exe ");
  EXPECT_FALSE(starts_.requests[0].wait);
  EXPECT_EQ(form_->VoRunButton1->ExeFile, "C:\\SAVERS\\birdset.exe");
}

TEST_F(Install, TheExtractedSetupProgramReallyRuns) {
  winhost::HostProcessService host;
  winhost::ScopedProcessService real(host);
  install(0);
  EXPECT_TRUE(desk_.messageBoxes.empty()) << boxes().front();
  fs::path marker = root_ / "c" / "SAVERS" / "fireset.exe.ran";
  EXPECT_TRUE(testsupport::WaitFor([&] { return fs::exists(marker); })) << "the setup program never ran";
}

TEST_F(Install, WithoutASettingsFileTheDefaultFoldersAreUsed) {
  fs::remove(root_ / "c" / "WINDOWS" / "quillow.ini");
  fs::rename(root_ / "d" / "DATA", root_ / "d" / "data");
  install(1);
  EXPECT_TRUE(desk_.messageBoxes.empty()) << boxes().front();
  EXPECT_TRUE(fs::is_regular_file(root_ / "c" / "starset.exe"));
  ASSERT_EQ(starts_.requests.size(), 1u);
  EXPECT_EQ(starts_.requests[0].commandLine, "c:\\starset.exe ");
}

TEST_F(Install, FoldersJoinWithOneBackslash) {
  struct {
    const char* ini;
    const char* command;
  } cases[] = {
      {"[Z]\nCDpath=D:\\DATA\\\nExtractPath=C:\\SAVERS\n", "C:\\SAVERS\\fireset.exe "},
      {"[z]\ncdpath=D:\\DATA\nextractpath=C:\\SAVERS\\\n", "C:\\SAVERS\\fireset.exe "},
  };
  testsupport::ForEachCase(cases, [&](const auto& c) {
    settings(c.ini);
    starts_.requests.clear();
    install(0);
    EXPECT_TRUE(desk_.messageBoxes.empty()) << c.ini;
    ASSERT_EQ(starts_.requests.size(), 1u) << c.ini;
    EXPECT_EQ(starts_.requests[0].commandLine, c.command) << c.ini;
  });
}

// A folder of the settings that climbs above its drive's root stays on the drive.
TEST_F(Install, SettingsFoldersThatClimbAboveTheRootStayOnTheirDrive) {
  const char* const cases[] = {
      "[Z]\nCDpath=D:\\..\\DATA\nExtractPath=C:\\SAVERS\\\n",
      "[Z]\nCDpath=D:\\DATA\nExtractPath=C:\\..\\SAVERS\\\n",
  };
  testsupport::ForEachCase(cases, [&](const char* ini) {
    SCOPED_TRACE(ini);
    fs::remove_all(root_ / "c" / "SAVERS");
    fs::create_directories(root_ / "c" / "SAVERS");
    desk_.messageBoxes.clear();
    settings(ini);
    install(8);
    EXPECT_TRUE(desk_.messageBoxes.empty()) << boxes().front();
    EXPECT_TRUE(fs::is_regular_file(root_ / "c" / "SAVERS" / "birdset.exe"));
  });
}

TEST_F(Install, EmptyCDpathLooksInTheCurrentFolder) {
  settings("[Z]\nCDpath=\nExtractPath=C:\\SAVERS\\\n");
  fs::path before = fs::current_path();
  fs::current_path(root_ / "d" / "DATA");
  ASSERT_TRUE(winhost::SetCurrentDir("D:\\DATA"));
  install(2);
  fs::current_path(before);
  EXPECT_TRUE(desk_.messageBoxes.empty()) << boxes().front();
  EXPECT_EQ(starts_.requests.size(), 1u);
}

TEST_F(Install, ArchiveLevelFailuresShowTheirMessageAndStartNothing) {
  // Not a ZIP; a central directory cut short; an archive cut in two (its
  // directory and end record lost, as in a copy that stopped half-way).
  std::ofstream(root_ / "d" / "DATA" / "starry.zip") << std::string(300, 'x');
  fs::resize_file(root_ / "d" / "DATA" / "snowfall.zip", fs::file_size(root_ / "d" / "DATA" / "snowfall.zip") / 2);
  {
    fs::path p = root_ / "d" / "DATA" / "aquarium.zip";
    std::ifstream in(p, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    // The end record stays, but the directory it points to is cut off
    // inside its first header.
    std::size_t eocd = bytes.rfind("PK\x05\x06");
    std::size_t central = bytes.find("PK\x01\x02");
    ASSERT_NE(eocd, std::string::npos);
    ASSERT_NE(central, std::string::npos);
    bytes = bytes.substr(0, central + 20) + bytes.substr(eocd);
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
  }
  struct {
    const char* ini;
    int item;
    const char* message;
  } cases[] = {
      {"[Z]\nCDpath=D:\\NOCD\nExtractPath=C:\\SAVERS\\\n", 0, "Archive does not exist - FileName is blank."},
      {"[Z]\nCDpath=D:\\DATA\nExtractPath=C:\\MISSING\\\n", 0, "Directory does not exist."},
      {"[Z]\nCDpath=D:\\DATA\nExtractPath=C:\\SAVERS\\\n", 1,
       "Starry Night was not installed: Invalid file - not a PKZip file."},
      {"[Z]\nCDpath=D:\\DATA\nExtractPath=C:\\SAVERS\\\n", 2, "Aquarium was not installed: Stream read error."},
      {"[Z]\nCDpath=D:\\DATA\nExtractPath=C:\\SAVERS\\\n", 3,
       "Falling Snow was not installed: Invalid file - not a PKZip file."},
  };
  testsupport::ForEachCase(cases, [&](const auto& c) {
    settings(c.ini);
    desk_.messageBoxes.clear();
    desk_.log.clear();
    install(c.item);
    ASSERT_EQ(desk_.messageBoxes.size(), 1u) << c.message;
    EXPECT_EQ(desk_.messageBoxes[0].text, c.message);
    EXPECT_EQ(desk_.messageBoxes[0].caption, "Snugglenook Screen Savers");
    EXPECT_EQ(desk_.messageBoxes[0].flags, unsigned{MB_OK | MB_ICONERROR});
    EXPECT_TRUE(cursorBackBeforeBox()) << c.message;
    EXPECT_EQ(Screen->Cursor(), crDefault);
    EXPECT_TRUE(starts_.requests.empty()) << c.message;
    EXPECT_EQ(form_->VoRunButton1->ExeFile, "");
  });
}

TEST_F(Install, FailedEntriesAreNamedAndNothingStarts) {
  archive("fireplc.zip", {{"fireset.exe", "#!/bin/sh\n"}, {"readme.txt", "hello\n"}}, "not the password");
  install(0);
  ASSERT_EQ(desk_.messageBoxes.size(), 1u);
  // The encryption headers are seeded: this password fails the check of both.
  EXPECT_EQ(desk_.messageBoxes[0].text,
            "Cosy Fireplace was not installed: fireset.exe: Cannot extract file - invalid password; readme.txt: "
            "Cannot extract file - invalid password.");
  EXPECT_TRUE(cursorBackBeforeBox());
  EXPECT_TRUE(starts_.requests.empty());
  EXPECT_FALSE(fs::exists(root_ / "c" / "SAVERS" / "fireset.exe"));
}

TEST_F(Install, CorruptEntryIsNamedWithItsReason) {
  // Stored, so that a changed byte reaches the CRC check unchanged.
  archive("fireplc.zip", {{"fireset.exe", "#!/bin/sh\n"}, {"big.txt", std::string(5000, 'a')}}, "quetzal\\",
          "-0");
  fs::path p = root_ / "d" / "DATA" / "fireplc.zip";
  std::fstream f(p, std::ios::binary | std::ios::in | std::ios::out);
  std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // A byte in the middle of big.txt's data, which ends where the directory begins.
  std::size_t central = bytes.find("PK\x01\x02");
  ASSERT_NE(central, std::string::npos);
  f.seekp(static_cast<std::streamoff>(central - 2500));
  f.put(static_cast<char>(bytes[central - 2500] ^ 0x55));
  f.close();
  install(0);
  ASSERT_EQ(desk_.messageBoxes.size(), 1u);
  EXPECT_EQ(desk_.messageBoxes[0].text, "Cosy Fireplace was not installed: big.txt: Failed CRC Check.");
  EXPECT_TRUE(starts_.requests.empty());
}

// What a folder holds: every name below it with its bytes (folders "/"),
// permission bits and date.
static std::map<std::string, std::string> Snapshot(const fs::path& folder) {
  std::map<std::string, std::string> out;
  for (auto& p : fs::recursive_directory_iterator(folder)) {
    struct stat st {};
    ::lstat(p.path().c_str(), &st);
    std::string what = std::to_string(st.st_mode) + " " + std::to_string(st.st_mtime) + " ";
    if (p.is_regular_file()) {
      std::ifstream in(p.path(), std::ios::binary);
      what += std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    out[fs::relative(p.path(), folder).string() + (p.is_directory() ? "/" : "")] = what;
  }
  return out;
}

TEST_F(Install, AFailedInstallLeavesTheExtractFolderAsItWas) {
  const fs::path savers = root_ / "c" / "SAVERS";
  const std::vector<std::pair<std::string, std::string>> files = {
      {"readme.txt", "new readme\n"}, {"fireset.exe", "#!/bin/sh\n"}, {"big.txt", std::string(5000, 'a')}};
  const struct {
    const char* Name;
    std::function<void()> Arrange;
    std::string Message;
  } cases[] = {
      {"CorruptLastEntry",
       [&] {
         archive("fireplc.zip", files, "quetzal\\", "-0");
         fs::path p = root_ / "d" / "DATA" / "fireplc.zip";
         std::fstream f(p, std::ios::binary | std::ios::in | std::ios::out);
         std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
         const std::size_t central = bytes.find("PK\x01\x02");  // big.txt's data end where it begins
         f.seekp(static_cast<std::streamoff>(central - 2500));
         f.put(static_cast<char>(bytes[central - 2500] ^ 0x55));
       },
       "Cosy Fireplace was not installed: big.txt: Failed CRC Check."},
      {"NoSetupProgram", [&] { archive("fireplc.zip", {files[0], files[2]}); },
       "Cosy Fireplace was not installed: the archive D:\\DATA\\fireplc.zip holds no setup program fireset.exe."},
      {"AFolderWhereAFileGoes",
       [&] {
         archive("fireplc.zip", files);
         fs::create_directories(savers / "BIG.TXT" / "inside");
       },
       "Cosy Fireplace was not installed: C:\\SAVERS\\BIG.TXT is in the way."},
  };
  testsupport::ForEachCase(cases, [&](const auto& c) {
    SCOPED_TRACE(c.Name);
    fs::remove_all(savers);
    fs::create_directories(savers);
    std::ofstream(savers / "readme.txt") << "old readme\n";
    std::ofstream(savers / "fireset.exe") << "#!/bin/sh\necho old\n";
    std::ofstream(savers / "mine.txt") << "the user's own";
    fs::permissions(savers / "mine.txt", fs::perms::owner_read | fs::perms::owner_write);
    c.Arrange();
    const auto before = Snapshot(savers);
    desk_.messageBoxes.clear();
    install(0);
    ASSERT_EQ(desk_.messageBoxes.size(), 1u);
    EXPECT_EQ(desk_.messageBoxes[0].text, c.Message);
    EXPECT_TRUE(starts_.requests.empty());
    EXPECT_EQ(Snapshot(savers), before);
  });
}

// A central directory cut short between two of its headers, the end record kept
// (so that it counts more entries than are left): the archive is refused as it is
// opened, before any entry is extracted, and the extract folder stays as it was.
TEST_F(Install, ADirectoryCutBetweenItsHeadersInstallsNothing) {
  const fs::path savers = root_ / "c" / "SAVERS";
  archive("fireplc.zip", {{"fireset.exe", "#!/bin/sh\n"}, {"readme.txt", "hello\n"}, {"zlast.txt", "last\n"}});
  const fs::path p = root_ / "d" / "DATA" / "fireplc.zip";
  std::ifstream in(p, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  const std::size_t first = bytes.find("PK\x01\x02");
  const std::size_t second = bytes.find("PK\x01\x02", first + 1);
  const std::size_t eocd = bytes.rfind("PK\x05\x06");
  ASSERT_TRUE(first < second && second < eocd && eocd != std::string::npos);
  bytes = bytes.substr(0, second) + bytes.substr(eocd);  // only fireset.exe's header is left
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
  std::ofstream(savers / "mine.txt") << "the user's own";
  const auto before = Snapshot(savers);
  install(0);
  ASSERT_EQ(desk_.messageBoxes.size(), 1u);
  EXPECT_EQ(desk_.messageBoxes[0].text, "Cosy Fireplace was not installed: Invalid file - not a PKZip file.");
  EXPECT_TRUE(starts_.requests.empty());
  EXPECT_EQ(Snapshot(savers), before);
}

TEST_F(Install, ReplacedFilesKeepTheirPermissionBitsAndNothingElseIsLeft) {
  const fs::path savers = root_ / "c" / "SAVERS";
  archive("fireplc.zip", {{"fireset.exe", "#!/bin/sh\necho new\n"}, {"readme.txt", "new readme\n"}});
  std::ofstream(savers / "FIRESET.EXE") << "#!/bin/sh\necho old\n";  // found without regard to case
  fs::permissions(savers / "FIRESET.EXE", fs::perms::owner_all);
  std::ofstream(savers / "readme.txt") << "old readme\n";
  fs::permissions(savers / "readme.txt", fs::perms::owner_read | fs::perms::owner_write);
  // A stage that an install killed in its middle left behind.
  fs::create_directories(savers / ".~stage.Dead01");
  std::ofstream(savers / ".~stage.Dead01" / "fireset.exe") << "half";
  install(0);
  EXPECT_TRUE(desk_.messageBoxes.empty()) << boxes().front();
  EXPECT_EQ(starts_.requests.size(), 1u);
  std::set<std::string> names;
  for (auto& p : fs::directory_iterator(savers)) names.insert(p.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"FIRESET.EXE", "readme.txt"}));
  std::ifstream setup(savers / "FIRESET.EXE");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(setup)), std::istreambuf_iterator<char>()),
            "#!/bin/sh\necho new\n");
  EXPECT_EQ(fs::status(savers / "FIRESET.EXE").permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(savers / "readme.txt").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(Install, ArchiveWithoutItsSetupProgramStartsNothing) {
  archive("fireplc.zip", {{"readme.txt", "no setup here\n"}});
  // A setup program left over from another install does not count.
  std::ofstream(root_ / "c" / "SAVERS" / "fireset.exe") << "#!/bin/sh\n";
  install(0);
  ASSERT_EQ(desk_.messageBoxes.size(), 1u);
  EXPECT_EQ(desk_.messageBoxes[0].text,
            "Cosy Fireplace was not installed: the archive D:\\DATA\\fireplc.zip holds no setup program "
            "fireset.exe.");
  EXPECT_TRUE(starts_.requests.empty());
}

TEST_F(Install, AFailedOrEmptyInstallNeverStartsThePreviousSaver) {
  install(0);
  ASSERT_EQ(starts_.requests.size(), 1u);
  settings("[Z]\nCDpath=D:\\NOCD\nExtractPath=C:\\SAVERS\\\n");
  install(1);
  EXPECT_EQ(starts_.requests.size(), 1u);
  EXPECT_EQ(form_->VoRunButton1->ExeFile, "");
  settings("[Z]\nCDpath=D:\\DATA\nExtractPath=C:\\SAVERS\\\n");
  install(-1);
  EXPECT_EQ(starts_.requests.size(), 1u);
  EXPECT_EQ(desk_.messageDialogs.size(), 3u) << "the CD prompt comes every time";
}

TEST_F(Install, TwoInstallsInARowEachAskForTheCD) {
  install(3);
  install(4);
  EXPECT_EQ(desk_.messageDialogs.size(), 2u);
  ASSERT_EQ(starts_.requests.size(), 2u);
  EXPECT_EQ(starts_.requests[1].commandLine, "C:\\SAVERS\\leafset.exe ");
}

TEST_F(Install, ArchivePasswordIsAProgramSetting) {
  archive("fireplc.zip", {{"fireset.exe", "#!/bin/sh\n"}}, "my own");
  std::ofstream(root_ / "winhost.ini") << "[lumaset]\nPassword=my own\n";
  form_ = std::make_unique<TForm1>();
  install(0);
  EXPECT_TRUE(desk_.messageBoxes.empty()) << boxes().front();
  EXPECT_EQ(starts_.requests.size(), 1u);
}

TEST_F(Install, ChoosingAnotherSaverDoesNothingUntilInstall) {
  EXPECT_EQ(form_->RadioGroup1->ItemIndex(), 0);
  EXPECT_EQ(form_->RadioGroup1->Count(), 9);
  usertest::Click(usertest::RadioItem(form_->RadioGroup1, 5));
  EXPECT_EQ(form_->RadioGroup1->ItemIndex(), 5);
  EXPECT_TRUE(desk_.log.empty());
  EXPECT_TRUE(starts_.requests.empty());
}

TEST_F(Install, AboutAndHelp) {
  usertest::Click(form_->BitBtn3);
  EXPECT_EQ(desk_.modalForms, std::vector<std::string>{"About Snugglenook Screen Savers"});

  fs::path before = fs::current_path();
  InitProgramFolder();
  winhost::runGuarded([&] { form_->FormCreate(form_.get()); });
  fs::path hlp = fs::canonical("/proc/self/exe").parent_path() / "saver.hlp";
  std::ofstream(hlp) << "help";
  fs::current_path(root_);  // help does not depend on the current folder
  setenv("WINHOST_HELP_VIEWER", "/bin/true", 1);
  usertest::Click(form_->BitBtn4);
  unsetenv("WINHOST_HELP_VIEWER");
  fs::current_path(before);
  ASSERT_EQ(desk_.helpViewerLaunches.size(), 1u) << (desk_.messageBoxes.empty() ? "" : boxes().front());
  EXPECT_EQ(desk_.helpViewerLaunches[0].args.at(0), hlp.string());
  fs::remove(hlp);
}

TEST_F(Install, StartUpRunsInOrderAndTheWindowIsDrawn) {
  fs::path before = fs::current_path();
  std::vector<std::string> steps;
  std::unique_ptr<TForm1> form = StartLumaset(&steps);
  EXPECT_EQ(steps, (std::vector<std::string>{"program folder", "application", "help file", "title", "main form"}));
  EXPECT_EQ(fs::current_path(), fs::canonical("/proc/self/exe").parent_path());
  EXPECT_EQ(Application->Title(), "Snugglenook Screen Savers");
  EXPECT_EQ(Application->HelpFile(), ExeDirFile("saver.hlp"));
  EXPECT_EQ(form->Caption(), "Snugglenook Screen Savers");
  EXPECT_EQ(form->VoRunButton1->Caption(), "&Install");
  EXPECT_EQ(form->BitBtn2->Caption(), "&Close");
  EXPECT_EQ(form->RzClockStatus1->Format(), "dddddd tt");

  form->show();
  QImage shot = form->grab().toImage();
  shot.save(QString::fromStdString((root_ / "main-window.png").string()));
  std::set<QRgb> colours;
  for (int y = 0; y < shot.height(); y += 3) {
    for (int x = 0; x < shot.width(); x += 3) colours.insert(shot.pixel(x, y));
  }
  EXPECT_GT(colours.size(), 3u) << "the window is blank";
  EXPECT_GE(shot.width(), 500);
  EndLumaset();
  EXPECT_EQ(ExeDir, "");
  fs::current_path(before);
}

// Every install tests the folder it extracts to, whatever the install before
// it was given: settings changed between installs, and the old folder gone.
TEST_F(Install, EachInstallTestsTheFolderItExtractsTo) {
  const struct {
    const char* Name;
    const char* Ini;
    const char* Made;     // the folder the install sets up first, or null
    const char* Removed;  // the folder it removes first, or null
    const char* Message;  // the box, or null when the saver installs
  } steps[] = {
      {"FirstFolder", "[Z]\nCDpath=D:\\DATA\nExtractPath=C:\\OLD\\\n", "OLD", nullptr, nullptr},
      {"OldFolderGoneNewOneNamed", "[Z]\nCDpath=D:\\DATA\nExtractPath=C:\\NEW\\\n", "NEW", "OLD", nullptr},
      {"NamedFolderMissing", "[Z]\nCDpath=D:\\DATA\nExtractPath=C:\\MISSING\\\n", nullptr, nullptr,
       "Directory does not exist."},
      {"AfterAMissingOne", "[Z]\nCDpath=D:\\DATA\nExtractPath=C:\\OLD\n", "OLD", "NEW", nullptr},
      {"NoCD", "[Z]\nCDpath=D:\\NOCD\nExtractPath=C:\\MISSING\\\n", nullptr, nullptr,
       "Archive does not exist - FileName is blank."},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.Name);
    settings(step.Ini);
    if (step.Made) fs::create_directories(root_ / "c" / step.Made);
    if (step.Removed) fs::remove_all(root_ / "c" / step.Removed);
    desk_.messageBoxes.clear();
    starts_.requests.clear();
    install(1);
    if (step.Message) {
      ASSERT_EQ(desk_.messageBoxes.size(), 1u);
      EXPECT_EQ(desk_.messageBoxes[0].text, step.Message);
      EXPECT_TRUE(starts_.requests.empty());
    } else {
      EXPECT_TRUE(desk_.messageBoxes.empty()) << boxes().front();
      EXPECT_TRUE(fs::is_regular_file(root_ / "c" / step.Made / "starset.exe"));
      EXPECT_EQ(starts_.requests.size(), 1u);
    }
  }
}

// A CD copied to disk and used in place: the extract folder is the CD folder,
// and an entry named as its own archive (in any case) would replace it. The
// install refuses, naming the archive, and the folder stays as it was.
TEST_F(Install, AnEntryNamedAsItsOwnArchiveNeverReplacesIt) {
  const fs::path data = root_ / "d" / "DATA";
  testsupport::ForEachCase({"starry.zip", "STARRY.ZIP"}, [&](const char* entry) {
    settings("[Z]\nCDpath=D:\\DATA\nExtractPath=D:\\DATA\\\n");
    archive("starry.zip", {{"starset.exe", "#!/bin/sh\n"}, {entry, "not the archive, 23 b\n"}});
    const auto before = Snapshot(data);
    desk_.messageBoxes.clear();
    install(1);
    ASSERT_EQ(desk_.messageBoxes.size(), 1u);
    EXPECT_EQ(desk_.messageBoxes[0].text, "Starry Night was not installed: Cannot create file D:\\DATA\\starry.zip.");
    EXPECT_TRUE(starts_.requests.empty());
    EXPECT_EQ(Snapshot(data), before);
  });
}

// The install as a user other than root (nobody, when the tests run as root,
// as in CI: root writes whatever the permission bits say), in a process of its
// own: the boxes it showed, one a line, or "installed". A forked process cannot
// run the window system's event loop, so there the Install button's click runs
// from code, through the guard every user command goes through.
std::string InstallAsAnotherUser(const std::function<void()>& Install, const std::vector<std::string>* Boxes) {
  testsupport::ChildProcess child([&](int report) {
    ::alarm(30);  // a child that hangs ends, and the case fails
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
      return 4;
    Install();
    std::string said;
    for (const std::string& b : *Boxes) said += b + "\n";
    testsupport::ChildProcess::Tell(report, said.empty() ? "installed" : said);
    return 0;
  });
  if (!child.Started()) return "no child";
  std::string said = child.ReadAll();
  const int status = child.Wait();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? said : "child ended with " + std::to_string(status);
}

// A file the user may not write is not replaced, nor is a folder that takes no
// new file written in: the install fails naming the file or the folder, and the
// folder stays as it was. A file or folder the user may write is the edge.
TEST_F(Install, FilesAndFoldersTheUserMayNotWriteFailTheInstallAndStayAsTheyWere) {
  const fs::path savers = root_ / "c" / "SAVERS";
  const uid_t user = ::geteuid() == 0 ? 65534 : ::geteuid();
  const struct {
    const char* Name;
    mode_t Folder;        // the extract folder's bits (its owner: root, or the user)
    mode_t Readme;        // readme.txt's bits
    bool ReadmeTheUsers;  // readme.txt belongs to the user
    const char* Said;
  } cases[] = {
      {"ReadOnlyFile", 0777, 0444, true,
       "Cosy Fireplace was not installed: Cannot create file C:\\SAVERS\\readme.txt.\n"},
      {"AnotherUsersFile", 0777, 0644, false,
       "Cosy Fireplace was not installed: Cannot create file C:\\SAVERS\\readme.txt.\n"},
      {"WritableFile", 0777, 0644, true, "installed"},
      {"ReadOnlyFolder", 0555, 0644, true,
       "Cosy Fireplace was not installed: the folder C:\\SAVERS takes no new file (I/O error 13: Permission denied)\n"},
  };
  testsupport::ForEachCase(cases, [&](const auto& c) {
    SCOPED_TRACE(c.Name);
    if (!c.ReadmeTheUsers && ::geteuid() != 0) return;  // only root can give a file to another user
    fs::remove_all(savers);
    fs::create_directories(savers);
    std::ofstream(savers / "readme.txt") << "old readme\n";
    std::ofstream(savers / "mine.txt") << "the user's own";
    if (c.ReadmeTheUsers) {
      ASSERT_EQ(::chown((savers / "readme.txt").c_str(), user, user), 0);
    }
    ASSERT_EQ(::chmod((savers / "readme.txt").c_str(), c.Readme), 0);
    ASSERT_EQ(::chmod(savers.c_str(), c.Folder), 0);
    const auto before = Snapshot(savers);
    desk_.messageBoxes.clear();
    std::vector<std::string> texts;
    usertest::Click(usertest::RadioItem(form_->RadioGroup1, 0));
    const std::string said = InstallAsAnotherUser(
        [&] {
          winhost::runGuarded([&] { form_->VoRunButton1->Click(); });
          texts = boxes();
        },
        &texts);
    ::chmod(savers.c_str(), 0755);
    EXPECT_EQ(said, c.Said);
    if (std::string(c.Said) != "installed") {
      EXPECT_EQ(Snapshot(savers), before);
    } else {
      std::ifstream in(savers / "readme.txt");
      EXPECT_NE(std::string(std::istreambuf_iterator<char>(in), {}), "old readme\n");
      EXPECT_TRUE(fs::is_regular_file(savers / "fireset.exe"));
    }
  });
}
