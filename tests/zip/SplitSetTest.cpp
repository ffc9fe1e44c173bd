// Sets in several parts, made by Info-ZIP zip -s (parts NAME.z01 ... beside
// NAME.zip) and judged by 7-Zip, read by the unzip component: a split set never
// asks for a disk, an encrypted entry may have its header cut by a part's end,
// and the same parts copied to removable disks make a spanned set that asks for
// each disk, again after a disk that could not be opened.
#include "Cases.h"
#include "ScriptedDesktop.h"
#include "WriterTestSupport.h"

namespace {

using namespace ziptest;

class SplitSets : public WriterDrive {
protected:
  struct Run {
    std::vector<std::string> failures;  // "name:code"
    std::vector<int> requests;          // disks asked for: -1 the last, else its number
    int boxes = 0;                      // disk prompts shown without hooks
    std::map<std::string, std::string> files;  // what was written, by stored name
  };

  // Extracts every entry of the archive Name (a host name in the scratch
  // folder) with the component into out/, with disk hooks or without them.
  Run extractAll(const std::string& name, bool hooks, const std::string& password = "",
                 const std::function<void(TAbUnZipper&, Run&)>& more = {}) {
    Run run;
    fs::remove_all(root_ / "out");
    fs::create_directories(root_ / "out");
    winhost::ScriptedDesktop desk;
    {
      TAbUnZipper z;
      z.SetPassword(password);
      if (hooks) {
        z.SetOnRequestLastDisk([&](void*, bool&) { run.requests.push_back(-1); });
        z.SetOnRequestNthDisk([&](void*, uint8_t n, bool&) { run.requests.push_back(n); });
      }
      z.OnProcessItemFailure = [&](void*, TAbArchiveItem* item, TAbProcessType, TAbErrorClass, int32_t code) {
        run.failures.push_back(item->GetStoredName() + ":" + std::to_string(code));
      };
      if (more) more(z, run);
      z.SetFileName("C:\\" + name);
      EXPECT_NE(z.Archive(), nullptr);
      z.SetExtractOptions(AbOption(eoCreateDirs) | AbOption(eoRestorePath));
      z.SetBaseDirectory("C:\\out");
      z.ExtractMatching("*.*");
    }
    for (const auto& box : desk.messageBoxes)
      if (box.caption == "Insert floppy") ++run.boxes;
    for (const auto& e : fs::recursive_directory_iterator(root_ / "out"))
      if (e.is_regular_file()) run.files[fs::relative(e.path(), root_ / "out").string()] = readFile(fs::relative(e.path(), root_).string());
    return run;
  }

  // The files under src/, by their names there.
  std::map<std::string, std::string> sources(const std::vector<std::string>& names) {
    std::map<std::string, std::string> m;
    for (const auto& n : names) m[n] = readFile("src/" + n);
    return m;
  }

  // 7-Zip tests the set through the part named Name.
  void sevenZipAccepts(const std::string& name, const std::string& password = "") {
    sh("7zz t -bd -p'" + password + "' " + name + " | grep -q '^Everything is Ok'");
  }
};

struct SplitCase {
  const char* what;
  const char* make;    // run in src/ to make ../set.zip and its parts
  const char* open;    // the part the component is given
  int parts;
  bool directoryAcross;  // the central directory begins on another part than its end
};

TEST_F(SplitSets, NoPartOfASplitSetIsAskedFor) {
  writeFile("src/big.bin", randomBytes(150000, 11));
  writeFile("src/mid.bin", randomBytes(70000, 12));
  writeFile("src/small.txt", sampleText(3000, 13));
  // Many entries with long names: a directory larger than a part.
  sh("cd src && mkdir -p many && for i in $(seq 1 700); do printf 'entry %s' $i > "
     "many/a-rather-long-file-name-that-makes-the-central-directory-large-$i.txt; done");
  const SplitCase cases[] = {
      {"two parts, an entry going on into the last", "zip -q -X -0 -s 64k ../set.zip mid.bin small.txt", "set.zip", 2,
       false},
      {"three parts, opened by the last", "zip -q -X -0 -s 64k ../set.zip big.bin small.txt", "set.zip", 3, false},
      {"three parts, opened by the first", "zip -q -X -0 -s 64k ../set.zip big.bin small.txt", "set.z01", 3, false},
      {"deflated across parts", "zip -q -X -9 -s 64k ../set.zip small.txt big.bin mid.bin", "set.zip", 4, false},
      {"a directory across parts", "zip -q -X -0 -r -s 64k ../set.zip small.txt many", "set.zip", 0, true},
      {"one part, begun like a first disk", "zip -q -X -s 64k ../set.zip small.txt", "set.zip", 1, false},
  };
  testsupport::ForEachCase(cases, [&](const SplitCase& c) {
    SCOPED_TRACE(c.what);
    sh("rm -f set.z* && cd src && " + std::string(c.make));
    sevenZipAccepts("set.zip");
    {
      winhost::ScriptedDesktop desk;  // a box that should not come does no harm here
      auto a = load("C:\\set.zip");
      const TAbZipDirectoryFileFooter& f = *a->DirectoryFooter;
      if (c.parts != 0) {
        EXPECT_EQ(f.DiskNumber + 1, c.parts);
      }
      EXPECT_EQ(f.StartDiskNumber != f.DiskNumber, c.directoryAcross);
    }
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(root_ / "src"))
      if (e.is_regular_file() && std::string(c.make).find(fs::relative(e.path(), root_ / "src").begin()->string()) !=
                                     std::string::npos)
        names.push_back(fs::relative(e.path(), root_ / "src").string());
    for (bool hooks : {true, false}) {
      SCOPED_TRACE(hooks ? "with disk hooks" : "without hooks");
      const Run run = extractAll(c.open, hooks);
      EXPECT_EQ(run.failures, std::vector<std::string>{});
      EXPECT_EQ(run.requests, std::vector<int>{});
      EXPECT_EQ(run.boxes, 0);
      EXPECT_TRUE(run.files == sources(names)) << run.files.size() << " files of " << names.size();
    }
  });
}

// The second entry's 12-byte encryption header lies at the end of the first
// part, across its end, or at the start of the second: A's size puts it there.
TEST_F(SplitSets, AnEncryptedEntryWhoseHeaderAPartEndsCutsExtractsWithItsPassword) {
  writeFile("src/b.txt", sampleText(5400, 21));
  const struct {
    const char* what;
    size_t size;
  } cases[] = {
      {"header ends the first part", 65422},      {"10 bytes before the end, 2 after", 65424},
      {"6 bytes before the end, 6 after", 65428}, {"2 bytes before the end, 10 after", 65432},
      {"header begins the second part", 65434},
  };
  testsupport::ForEachCase(cases, [&](const auto& c) {
    SCOPED_TRACE(c.what);
    writeFile("src/a.bin", randomBytes(c.size, 22));
    sh("rm -f set.z* && cd src && zip -q -X -0 -P secret -s 64k ../set.zip a.bin b.txt");
    sevenZipAccepts("set.zip", "secret");
    for (bool hooks : {true, false}) {
      SCOPED_TRACE(hooks ? "with disk hooks" : "without hooks");
      const Run run = extractAll("set.zip", hooks, "secret");
      EXPECT_EQ(run.failures, std::vector<std::string>{});
      EXPECT_EQ(run.boxes + static_cast<int>(run.requests.size()), 0);
      EXPECT_TRUE(run.files == sources({"a.bin", "b.txt"})) << run.files.size() << " files";
    }
  });
}

// A file that begins like the first disk of a set is a whole set of one part
// only when an end record of disk 0 closes it; else the last disk is asked for.
TEST_F(SplitSets, AFirstDiskIsTakenForAWholeSetOnlyWhenItsEndRecordClosesIt) {
  const struct {
    const char* what;
    uint16_t disk;
    size_t after;  // bytes after the end record
    bool asks;
  } cases[] = {
      {"end record of disk 0 at the end", 0, 0, false},
      {"the same record with one byte after it", 0, 1, true},
      {"the same record with 40 bytes after it", 0, 40, true},
      {"end record of disk 1 at the end", 1, 0, true},
  };
  testsupport::ForEachCase(cases, [&](const auto& c) {
    SCOPED_TRACE(c.what);
    std::string file("PK\x07\x08", 4);
    file += randomBytes(300, 61);
    const uint32_t at = static_cast<uint32_t>(file.size());
    const uint8_t record[22] = {0x50, 0x4B, 0x05, 0x06, uint8_t(c.disk), 0, uint8_t(c.disk), 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                uint8_t(at), uint8_t(at >> 8), 0, 0, 0, 0};
    file.append(reinterpret_cast<const char*>(record), sizeof record);
    file += std::string(c.after, 'x');
    writeFile("first.zip", file);
    std::vector<int> asked;
    auto a = std::make_unique<TAbZipArchive>("C:\\first.zip", fmOpenRead | fmShareDenyNone);
    a->OnRequestLastDisk = [&](void*, bool& abort) {
      asked.push_back(-1);
      abort = true;
    };
    if (c.asks) {
      EXPECT_THROW(a->Load(), EAbUserAbort);
      EXPECT_EQ(asked, std::vector<int>{-1});
    } else {
      a->Load();
      EXPECT_EQ(asked, std::vector<int>{});
      EXPECT_EQ(a->Count(), 0);
    }
  });
}

// The parts of a three-part set copied to three removable disks, each under the
// set's name: a spanned set, which asks for its disks.
class SpannedCopies : public SplitSets {
protected:
  void SetUp() override {
    SplitSets::SetUp();
    fs::create_directories(root_ / "A");
    setenv("WINHOST_DRIVE_A", (root_ / "A").c_str(), 1);
    makeRemovable('A', -1);
    writeFile("src/one.bin", randomBytes(70000, 31));  // from disk 1 into disk 2
    writeFile("src/two.bin", randomBytes(70000, 32));  // from disk 2 into disk 3
    writeFile("src/three.txt", sampleText(9000, 33));
    sh("cd src && zip -q -X -0 -s 64k ../set.zip one.bin two.bin three.txt");
    const char* parts[] = {"set.z01", "set.z02", "set.zip"};
    for (int disk = 1; disk <= 3; ++disk) {
      fs::create_directories(shelf(disk));
      fs::copy_file(root_ / parts[disk - 1], shelf(disk) / "SET.ZIP");
    }
    winhost::InsertDisk('A', shelf(3));
    inDrive_ = 3;
  }
  fs::path shelf(int disk) { return root_ / "shelf" / ("disk" + std::to_string(disk)); }
  void insert(int disk) {
    if (inDrive_ == disk) return;
    if (inDrive_ != 0) winhost::EjectDisk('A', shelf(inDrive_));
    inDrive_ = 0;
    if (disk != 0) winhost::InsertDisk('A', shelf(disk));
    inDrive_ = disk;
  }
  int inDrive_ = 0;
};

TEST_F(SpannedCopies, EachDiskIsAskedForAndADiskNotThereIsAskedForAgain) {
  // First as it should go: every disk that an entry needs is asked for.
  winhost::ScriptedDesktop desk;
  std::vector<int> asked;
  std::vector<std::string> failures;
  auto read = [&](const std::function<void(uint8_t)>& answer) {
    asked.clear();
    failures.clear();
    fs::remove_all(root_ / "out");
    fs::create_directories(root_ / "out");
    insert(3);
    TAbUnZipper z;
    z.SetOnRequestNthDisk([&](void*, uint8_t n, bool&) {
      asked.push_back(n);
      answer(n);
    });
    z.OnProcessItemFailure = [&](void*, TAbArchiveItem* item, TAbProcessType, TAbErrorClass cls, int32_t code) {
      failures.push_back(item->GetStoredName() + ":" + std::to_string(cls) + ":" + std::to_string(code));
    };
    z.SetFileName("A:\\SET.ZIP");
    z.SetBaseDirectory("C:\\out");
    z.ExtractMatching("*.*");
  };
  read([&](uint8_t n) { insert(n); });
  EXPECT_EQ(failures, std::vector<std::string>{});
  EXPECT_EQ(asked, (std::vector<int>{1, 2, 3}));  // one.bin's two disks, two.bin going on
  EXPECT_TRUE(readFile("out/two.bin") == readFile("src/two.bin"));

  // The first request is answered with an empty drive: that entry cannot open
  // its disk. The next entry asks for its own disk, as the first did.
  bool first = true;
  read([&](uint8_t n) {
    insert(first ? 0 : n);
    first = false;
  });
  ASSERT_FALSE(failures.empty());
  EXPECT_EQ(failures.front(), "one.bin:4:0");  // the platform's open error
  EXPECT_EQ(failures.size(), 1u) << failures.back();
  EXPECT_EQ(asked, (std::vector<int>{1, 2, 3}));  // two.bin asks for its first disk
  EXPECT_FALSE(fs::exists(root_ / "out" / "one.bin"));
  EXPECT_TRUE(readFile("out/two.bin") == readFile("src/two.bin"));
  EXPECT_TRUE(readFile("out/three.txt") == readFile("src/three.txt"));
  EXPECT_TRUE(desk.messageBoxes.empty());
}

}  // namespace
