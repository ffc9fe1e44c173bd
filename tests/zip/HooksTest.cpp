// What the archive hands its hooks and callers: entries that stay valid as long
// as the archive, passwords asked for and tried, item progress that only goes
// forward, the entries counted while a directory loads, masks that name folders,
// the reader's own errors, and what the disk prompts and labels show.
#include <atomic>

#include "AbSrMgr.h"
#include "Cases.h"
#include "MessageLists.h"
#include "ScriptedDesktop.h"
#include "WriterTestSupport.h"

namespace {

using namespace ziptest;

class Hooks : public ScratchDrive {
protected:
  // An archive of Count small entries d/f000.txt ... made by python's zipfile.
  void makeArchive(const std::string& name, int count, const char* method = "ZIP_DEFLATED") {
    sh(std::string("python3 -c \"import zipfile\nz=zipfile.ZipFile('") + name + "','w',zipfile." + method +
       ")\n[z.writestr('d/f%03d.txt' % i, 'entry %d ' % i * 20) for i in range(" + std::to_string(count) +
       ")]\nz.close()\"");
  }
  static std::string nameOf(int i) {
    char b[16];
    std::snprintf(b, sizeof b, "d/f%03d.txt", i);
    return b;
  }
};

// A failure handler that keeps its items, a confirmation and an item progress
// handler that keep theirs, and CurrentItem read after the run: all of them
// still name their entries once far more entries than a few dozen were read.
TEST_F(Hooks, EntriesHandedOutStayValidAsLongAsTheArchive) {
  makeArchive("many.zip", 100);
  fs::create_directories(root_ / "out");
  TAbUnZipper z;
  std::vector<TAbArchiveItem*> failed, confirmed, progressed;
  z.OnProcessItemFailure = [&](void*, TAbArchiveItem* item, TAbProcessType, TAbErrorClass, int32_t) {
    failed.push_back(item);
  };
  z.OnConfirmProcessItem = [&](void*, TAbArchiveItem* item, TAbProcessType, bool&) { confirmed.push_back(item); };
  z.OnArchiveItemProgress = [&](void*, TAbArchiveItem* item, uint8_t, bool&) {
    if (progressed.empty() || progressed.back() != item) progressed.push_back(item);
  };
  z.SetFileName("C:\\many.zip");
  z.SetBaseDirectory("C:\\out");
  // Every odd entry fails: a folder stands where its file would go.
  z.SetExtractOptions(AbOption(eoRestorePath) | AbOption(eoCreateDirs));
  fs::create_directories(root_ / "out" / "d");
  for (int i = 1; i < 100; i += 2) fs::create_directories(root_ / "out" / "d" / (nameOf(i).substr(2)));
  z.ExtractMatching("*.*");
  ASSERT_EQ(confirmed.size(), 100u);
  ASSERT_EQ(failed.size(), 50u);
  ASSERT_EQ(progressed.size(), 100u);
  // The entry's own fields first, then what it gives through its operations.
  for (int i = 0; i < 100; ++i) EXPECT_EQ(confirmed[size_t(i)]->DiskFileName, "d\\" + nameOf(i).substr(2));
  for (int i = 0; i < 100; ++i) EXPECT_EQ(confirmed[size_t(i)]->GetStoredName(), nameOf(i));
  for (int i = 0; i < 100; ++i) EXPECT_EQ(progressed[size_t(i)]->GetStoredName(), nameOf(i));
  for (int i = 0; i < 50; ++i) EXPECT_EQ(failed[size_t(i)]->GetStoredName(), nameOf(2 * i + 1));
  ASSERT_NE(z.Archive()->CurrentItem, nullptr);
  EXPECT_EQ(z.Archive()->CurrentItem->GetStoredName(), nameOf(99));
  EXPECT_EQ(z.Archive()->CurrentItem, confirmed.back());
  // The same entry is the same object when it is asked for again.
  EXPECT_EQ(z.Archive()->Items->Items(3), confirmed[3]);
}

// Each request's answer is tried on the entry: the right password given at the
// last request the tries allow is taken, and none is asked for after that.
TEST_F(Hooks, APasswordGivenOnRequestIsTriedOnThatEntry) {
  writeFile("src/secret.txt", sampleText(4000, 41));
  sh("cd src && zip -q -X ../locked.zip secret.txt && python3 '" + std::string(TEST_SOURCE_DIR) +
     "/tools/zip-encrypt.py' ../locked.zip right");
  const struct {
    const char* what;
    int retries;
    int rightAt;  // the request whose answer is right (0: the password held at first)
    int asked;
    bool extracted;
  } cases[] = {
      {"right from the start", 3, 0, 0, true},
      {"right at the first request", 3, 1, 1, true},
      {"right at the last request of three", 3, 3, 3, true},
      {"right at a fourth request, which never comes", 3, 4, 3, false},
      {"one request allowed, right there", 1, 1, 1, true},
      {"one request allowed, right at a second", 1, 2, 1, false},
  };
  testsupport::ForEachCase(cases, [&](const auto& c) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root_ / "out");
    fs::create_directories(root_ / "out");
    TAbUnZipper z;
    int asked = 0;
    std::vector<int32_t> codes;
    z.SetPassword(c.rightAt == 0 ? "right" : "wrong");
    z.SetPasswordRetries(static_cast<uint8_t>(c.retries));
    z.OnNeedPassword = [&](void*, AnsiString& password) {
      ++asked;
      password = asked == c.rightAt ? "right" : "wrong " + std::to_string(asked);
    };
    z.OnProcessItemFailure = [&](void*, TAbArchiveItem*, TAbProcessType, TAbErrorClass, int32_t code) {
      codes.push_back(code);
    };
    z.SetFileName("C:\\locked.zip");
    z.SetBaseDirectory("C:\\out");
    z.ExtractMatching("*.*");
    EXPECT_EQ(asked, c.asked);
    EXPECT_EQ(fs::exists(root_ / "out" / "secret.txt"), c.extracted);
    EXPECT_EQ(codes, c.extracted ? std::vector<int32_t>{} : std::vector<int32_t>{4});
    if (c.extracted) {
      EXPECT_TRUE(readFile("out/secret.txt") == readFile("src/secret.txt"));
    }
  });
}

// An abort from the item progress ends the entry: no report after it goes back,
// and none is of 0 %.
TEST_F(Hooks, ItemProgressNeverGoesBackNorReportsNothingDone) {
  writeFile("src/big.bin", randomBytes(400000, 51));
  writeFile("src/text.txt", sampleText(400000, 52));
  sh("cd src && zip -q -X -0 ../stored.zip big.bin && zip -q -X -9 ../deflated.zip text.txt");
  const struct {
    const char* what;
    const char* archive;
    size_t abortAt;  // the report whose handler aborts, from 1
  } cases[] = {
      {"stored, abort at the first report", "stored.zip", 1},
      {"stored, abort at the second report", "stored.zip", 2},
      {"deflated, abort at the second report", "deflated.zip", 2},
      {"deflated, abort at the fourth report", "deflated.zip", 4},
  };
  testsupport::ForEachCase(cases, [&](const auto& c) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root_ / "out");
    fs::create_directories(root_ / "out");
    TAbUnZipper z;
    std::vector<int> reports;
    std::vector<int32_t> codes;
    z.OnArchiveItemProgress = [&](void*, TAbArchiveItem*, uint8_t p, bool& abort) {
      reports.push_back(p);
      abort = reports.size() == c.abortAt;
    };
    z.OnProcessItemFailure = [&](void*, TAbArchiveItem*, TAbProcessType, TAbErrorClass, int32_t code) {
      codes.push_back(code);
    };
    z.SetFileName(std::string("C:\\") + c.archive);
    z.SetBaseDirectory("C:\\out");
    EXPECT_THROW(z.ExtractMatching("*.*"), EAbUserAbort);
    EXPECT_EQ(codes, std::vector<int32_t>{9});
    EXPECT_EQ(reports.size(), c.abortAt);
    for (size_t i = 0; i < reports.size(); ++i) {
      EXPECT_GT(reports[i], 0) << "report " << i;
      if (i > 0) {
        EXPECT_GT(reports[i], reports[i - 1]) << "report " << i;
      }
    }
  });
}

// Each progress event of the directory sees the entries read so far, as made
// entries or held by reference, and each of them can be had from the list.
TEST_F(Hooks, EveryDirectoryProgressSeesTheEntriesReadSoFar) {
  makeArchive("six.zip", 6);
  auto a = std::make_unique<TAbZipArchive>("C:\\six.zip", fmOpenRead | fmShareDenyNone);
  std::vector<std::pair<int, int32_t>> seen;
  std::vector<std::string> last;
  a->OnArchiveProgress = [&](void*, uint8_t p, bool&) {
    seen.emplace_back(p, a->Count());
    if (a->Count() > 0) last.push_back(a->Items->Items(a->Count() - 1)->GetStoredName());
  };
  a->Load();
  EXPECT_EQ(seen, (std::vector<std::pair<int, int32_t>>{{16, 1}, {33, 2}, {50, 3}, {66, 4}, {83, 5}, {100, 6}, {100, 6}}));
  EXPECT_EQ(last, (std::vector<std::string>{nameOf(0), nameOf(1), nameOf(2), nameOf(3), nameOf(4), nameOf(5),
                                            nameOf(5)}));
  std::string five;
  for (int i = 0; i < 20; ++i) five += "entry 5 ";
  EXPECT_EQ(extract(*a, *a->ItemAt(5)), five);
}

// Masks that end in a separator name folders: they match folder entries as
// the entries stand, while other masks still match a folder entry by its
// folder's name.
TEST(FolderMasks, AMaskEndingInASeparatorMatchesFolderEntries) {
  const struct {
    const char* name;
    const char* mask;
    bool matches;
  } cases[] = {
      {"docs/", "docs\\", true},
      {"docs/", "DOCS\\", true},
      {"docs/", "docs/", true},
      {"docs/", "C:\\docs\\", true},
      {"docs/readme.txt", "docs\\", false},
      {"docs", "docs\\", false},  // a file of that name is no folder
      {"x/sub/", "x\\sub\\", true},
      {"x/sub/", "x\\", false},
      {"x/", "x\\sub\\", false},
      {"docs/", "*\\", true},
      {"docs/empty/", "*\\", true},
      {"docs/readme.txt", "*\\", false},
      {"docs/", "d?cs\\", true},
      // by the folder's name, as before
      {"docs/", "docs", true},
      {"docs/empty/", "docs\\empty", true},
      {"docs/", "*.txt", false},
      {"docs/", "*.*", true},
  };
  for (const auto& c : cases) {
    TAbZipItem item;
    item.SetStoredName(c.name);
    EXPECT_EQ(NameMatches(item, c.mask), c.matches) << c.name << " against " << c.mask;
  }
}

// Opened again under a name that has no table, the reader of the reader's own
// messages reports with its built-in texts, and can be opened again.
TEST(ReaderErrors, ReopeningTheReadersOwnTableUnderAMissingNameReportsAndRecovers) {
  const struct {
    const char* name;
    const char* message;
  } cases[] = {
      {"NO_SUCH_TABLE", "String resource not found: NO_SUCH_TABLE"},
      {"ABSRMGR_STRING", "String resource not found: ABSRMGR_STRING"},
  };
  for (const auto& c : cases) {
    try {
      SrMgrStrings->Open(HInstance, c.name);
      ADD_FAILURE() << "no exception for " << c.name;
    } catch (const ETpsStringResourceError& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
    EXPECT_FALSE(SrMgrStrings->HoldsTable());
    try {
      SrMgrStrings->GetString(3);
      ADD_FAILURE() << "no exception for a lookup";
    } catch (const ETpsStringResourceError& e) {
      EXPECT_EQ(e.Message(), "Cannot lock resource");
    }
    // Every archive message that needs the reader's texts still gets them.
    ArchiveStrings->RaiseOnUnknown = true;
    try {
      ArchiveStrings->GetString(29);
      ADD_FAILURE() << "no exception for an unknown number";
    } catch (const ETpsStringResourceError& e) {
      EXPECT_EQ(e.Message(), "String not found: 29");
    }
    ArchiveStrings->RaiseOnUnknown = false;
    SrMgrStrings->Open(HInstance, AbSrMgrStringsName);
    EXPECT_EQ(SrMgrStrings->GetString(3), "String resource not found: %s");
  }
}

// The prompt for disk 256 of a set, whose number reaches the prompt as the
// byte 0, shows the disk's number; the disks around it too.
TEST_F(Hooks, TheDiskPromptShowsTheNumberOfEveryDisk) {
  makeArchive("one.zip", 1);
  const struct {
    uint16_t disk;  // from 0
    const char* text;
  } cases[] = {
      {0, "Insert disk number 1 of the spanned disk set"},
      {254, "Insert disk number 255 of the spanned disk set"},
      {255, "Insert disk number 256 of the spanned disk set"},
      {256, "Insert disk number 257 of the spanned disk set"},
      {511, "Insert disk number 512 of the spanned disk set"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    winhost::ScriptedDesktop desk;
    auto a = load("C:\\one.zip");
    a->IsSpannedSet = true;
    a->DirectoryFooter->DiskNumber = 600;
    a->SwitchToDisk(c.disk);  // no hook: the box, then the same file again
    ASSERT_EQ(desk.messageBoxes.size(), 1u);
    EXPECT_EQ(desk.messageBoxes[0].caption, "Insert floppy");
    EXPECT_EQ(desk.messageBoxes[0].text, c.text);
    // The engine's prompt, when an entry goes on to that disk.
    TMemoryStream out;
    TStream* none = nullptr;
    TAbUnzipHelper h(none, out, nullptr, {.Spanned = true, .CurrentDisk = c.disk, .LastDisk = 600});
    bool abort = false;
    h.RequestNthDisk(static_cast<uint8_t>(c.disk + 1), abort);
    ASSERT_EQ(desk.messageBoxes.size(), 2u);
    EXPECT_EQ(desk.messageBoxes[1].text, c.text);
  }
}

class Labels : public WriterDrive {
protected:
  void SetUp() override {
    WriterDrive::SetUp();
    fs::create_directories(root_ / "A");
    setenv("WINHOST_DRIVE_A", (root_ / "A").c_str(), 1);
    makeRemovable('A', -1);
  }
};

// A disk's label holds at most 11 characters: the label of a set's thousandth
// disk is cut there.
TEST_F(Labels, ADiskLabelIsCutToElevenCharacters) {
  const struct {
    const char* label;
    const char* kept;
  } cases[] = {
      {"PKBACK# 99", "PKBACK# 99"},
      {"PKBACK# 001", "PKBACK# 001"},
      {"PKBACK# 1000", "PKBACK# 100"},
      {"PKBACK# 65536", "PKBACK# 655"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SetDiskLabel(c.label, 'A'), 0) << c.label;
    EXPECT_EQ(winhost::GetVolumeLabel('A').value_or("none"), c.kept) << c.label;
  }
}

}  // namespace
