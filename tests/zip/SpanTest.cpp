// Spanned sets: a new archive on a removable drive of small capacity, written over
// several disks that a hook swaps, then read back through the disk requests.
#include "AbUnZper.h"
#include "ScriptedDesktop.h"
#include "WriterTestSupport.h"

namespace {

using namespace ziptest;

// Drive A maps to the scratch folder A, and disks are folders on a shelf. data_ holds each entry's
// bytes by stored name and claims_ holds the compressed sizes some entries overstate. disksOut_
// counts the disks shelved so far, numbered from 1 in write order, and inDrive_ is the shelf
// number now in the drive, 0 for none.
class Spanning : public WriterDrive {
protected:
  void SetUp() override {
    WriterDrive::SetUp();
    fs::create_directories(root_ / "A");
    // newSet reads this through makeRemovable and ReloadDriveMap, so it must be set before any
    // archive is opened on A:.
    setenv("WINHOST_DRIVE_A", (root_ / "A").c_str(), 1);
  }

  // A new, empty archive on drive A of the given capacity, with entries of new
  // stored data that the hook supplies.
  std::unique_ptr<TAbZipArchive> newSet(int64_t capacity, const std::vector<std::pair<std::string, std::string>>& files) {
    // The capacity is set and the map reloaded before the archive is created, so the new file's
    // writer sees a removable drive of that size.
    makeRemovable('A', capacity);
    winhost::ReloadDriveMap();
    auto a = std::make_unique<TAbZipArchive>("A:\\SET.ZIP", fmCreate);
    a->Load();
    for (const auto& [name, bytes] : files) {
      // The hook at 717 looks bytes up in data_ by stored name with at(), so an entry whose stored
      // name is not one of the keys throws inside the save.
      auto* item = static_cast<TAbZipItem*>(a->NewItem("A:\\" + name));
      item->Action = iaAdded;
      a->Items->Add(item);
      data_[name] = bytes;
    }
    // Without Modified the Save has nothing pending to write.
    a->Modified = true;
    a->OnInsertEntry = [this](TAbZipArchive*, TAbZipItem* item, TStream& out) {
      const std::string& bytes = data_.at(item->GetStoredName());
      storeData(*item, out, bytes);
      // A hook may claim more than it wrote: the copy then fails part-way.
      if (auto it = claims_.find(item->GetStoredName()); it != claims_.end()) item->SetCompressedSize(it->second);
    };
    // Runs each time a disk fills: it either declines, or shelves the full disk as the next
    // number. In a three-disk set it runs twice, shelving disks 1 and 2, and shelveLast shelves
    // disk 3.
    a->OnRequestBlankDisk = [this](void*, bool& abort) {
      abort = abortBlankDisk_;
      if (!abort) winhost::EjectDisk('A', shelf(++disksOut_));
    };
    return a;
  }
  fs::path shelf(int disk) { return root_ / "shelf" / ("disk" + std::to_string(disk)); }

  // After the write: every disk on its shelf, their first bytes and labels.
  void shelveLast() {
    // The last disk stays in the drive after the write; shelving it makes disksOut_ the total
    // count and leaves the drive empty.
    winhost::EjectDisk('A', shelf(++disksOut_));
    inDrive_ = 0;
  }
  // Returns an empty string when the shelf has no SET.ZIP, since the stream then yields nothing.
  std::string diskBytes(int disk) {
    std::ifstream in(shelf(disk) / "SET.ZIP", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string label(int disk) {
    std::ifstream in(shelf(disk) / ".volume-label");
    std::string l;
    std::getline(in, l);
    return l;
  }
  // Puts the drive's current disk back on its own shelf before the requested one goes in; asking
  // for the disk already there does nothing.
  void insert(int disk) {
    if (inDrive_ == disk) return;
    if (inDrive_ != 0) winhost::EjectDisk('A', shelf(inDrive_));
    winhost::InsertDisk('A', shelf(disk));
    inDrive_ = disk;
  }

  // Reads the set back with the unzip component, the last disk first, and checks
  // every entry byte for byte; returns the disks asked for.
  std::vector<int> readBack() {
    // Records -1 for each last-disk request and the disk number for each numbered request, in the
    // order they come.
    std::vector<int> asked;
    // The last disk goes in first because the reader starts from the directory at the end of the
    // set.
    insert(disksOut_);
    fs::create_directories(root_ / "out");
    TAbUnZipper z;
    z.SetOnRequestLastDisk([&](void*, bool&) {
      asked.push_back(-1);
      insert(disksOut_);
    });
    z.SetOnRequestNthDisk([&](void*, uint8_t n, bool&) {
      asked.push_back(n);
      insert(n);
    });
    std::vector<std::string> failures;
    z.OnProcessItemFailure = [&](void*, TAbArchiveItem* item, TAbProcessType, TAbErrorClass, int32_t code) {
      failures.push_back(item->GetStoredName() + ":" + std::to_string(code));
    };
    z.SetFileName("A:\\SET.ZIP");
    EXPECT_NE(z.Archive(), nullptr);
    z.SetBaseDirectory("C:\\out");
    z.ExtractMatching("*.*");
    EXPECT_EQ(failures, std::vector<std::string>{});
    size_t found = 0;
    // Entries with an overstated size were dropped by the save and are skipped, so found equals
    // Count only if the archive holds exactly the other entries.
    for (const auto& [name, bytes] : data_) {
      if (claims_.count(name)) continue;
      const std::string got = readFile("out/" + name);
      EXPECT_TRUE(got == bytes) << name << ": " << got.size() << " bytes, not " << bytes.size();
      ++found;
    }
    // With no archive this compares against -1, so the check fails.
    EXPECT_EQ(static_cast<int32_t>(found), z.Archive() ? z.Archive()->Count() : -1);
    return asked;
  }

  std::map<std::string, std::string> data_;
  std::map<std::string, uint32_t> claims_;
  bool abortBlankDisk_ = false;
  int disksOut_ = 0, inDrive_ = 0;
};

TEST_F(Spanning, ANewArchiveThatFitsBeginsWithPK00AndGetsNoLabel) {
  auto a = newSet(1 << 20, {{"a.txt", sampleText(3000, 1)}, {"b.bin", randomBytes(2000, 2)}});
  a->Save();
  EXPECT_FALSE(a->IsSpannedSet);
  // 4 is the length of the PK00 marker in front of the first local header.
  EXPECT_EQ(a->ItemAt(0)->LocalHeaderOffset(), 4u);
  EXPECT_EQ(readFile("A/SET.ZIP").substr(0, 4), "PK00");
  EXPECT_FALSE(winhost::GetVolumeLabel('A').has_value());
  EXPECT_EQ(peerFailures("A/SET.ZIP"), "");
  EXPECT_EQ(leftovers(), "");
}

// Offsets trace as 4 for the marker, plus a 36-byte header (30 fixed plus "e1.bin"), plus 30000
// data bytes, which gives 30040. Disk 1 ends with e2's 36-byte header at 30076, and disk 2 holds
// e2's 40000 bytes plus e3's header, 40036. FirstDisk counts from 0 while the shelves count from
// 1.
TEST_F(Spanning, ThreeDisksWithTheirLabelsFirstDisksAndOffsets) {
  auto a = newSet(50000, {{"e1.bin", randomBytes(30000, 1)}, {"e2.bin", randomBytes(40000, 2)}, {"e3.txt", sampleText(20000, 3)}});
  a->Save();
  EXPECT_TRUE(a->IsSpannedSet);
  EXPECT_EQ(a->ActiveDisk, 2);
  EXPECT_EQ(a->DirectoryFooter->DiskNumber, 2);
  EXPECT_EQ(a->DirectoryFooter->StartDiskNumber, 2);
  EXPECT_EQ(a->DirectoryFooter->TotalEntries, 3);
  // e2's header ends disk 1; its first chunk did not fit and opens disk 2.
  std::vector<std::pair<int, uint32_t>> places;
  for (int32_t i = 0; i < 3; ++i) places.emplace_back(a->ItemAt(i)->FirstDisk(), a->ItemAt(i)->LocalHeaderOffset());
  EXPECT_EQ(places, (std::vector<std::pair<int, uint32_t>>{{0, 4}, {0, 30040}, {1, 40000}}));
  a.reset();
  shelveLast();
  EXPECT_EQ(diskBytes(1).substr(0, 4), std::string("PK\x07\x08", 4));
  EXPECT_EQ(diskBytes(1).size(), 30076u);
  EXPECT_EQ(diskBytes(2).size(), 40036u);
  EXPECT_EQ(diskBytes(3).substr(0, 4), std::string(data_["e3.txt"].substr(0, 4)));
  EXPECT_EQ(label(1), "PKBACK# 001");
  EXPECT_EQ(label(2), "PKBACK# 002");
  EXPECT_EQ(label(3), "PKBACK# 003");
  EXPECT_EQ(readBack(), (std::vector<int>{1, 2, 3}));  // e1, then e2 and e3 going on
}

// Disk 1 takes 4 + 2 × (30 + 5 + 500) = 1074 bytes. The 30 bytes left cannot hold a 51-byte
// central header (46 + 5), so both headers and the 22-byte footer go to disk 2, offset 0.
TEST_F(Spanning, ADiskFullInTheFirstCentralHeaderMovesTheWholeDirectory) {
  auto a = newSet(1074 + 30, {{"a.bin", randomBytes(500, 1)}, {"b.bin", randomBytes(500, 2)}});
  a->Save();
  const TAbZipDirectoryFileFooter& f = *a->DirectoryFooter;
  EXPECT_EQ(f.StartDiskNumber, 1);
  EXPECT_EQ(f.DirectoryOffset, 0u);
  EXPECT_EQ(f.DiskNumber, 1);
  EXPECT_EQ(f.EntriesOnDisk, 2);
  EXPECT_EQ(f.TotalEntries, 2);
  EXPECT_EQ(f.DirectorySize, 2u * 51);
  a.reset();
  shelveLast();
  EXPECT_EQ(diskBytes(1).size(), 1074u);
  EXPECT_EQ(diskBytes(2).size(), 2u * 51 + 22);
  EXPECT_EQ(label(1), "PKBACK# 001");
  EXPECT_EQ(label(2), "PKBACK# 002");
  readBack();
}

// Here the 102-byte directory fits after offset 1074, but only 10 bytes remain for the 22-byte
// footer. The footer alone opens disk 2, so EntriesOnDisk is 0 and StartDiskNumber stays 0.
TEST_F(Spanning, ADiskFullJustAtTheFooterPutsItAloneOnTheNextDisk) {
  auto a = newSet(1074 + 102 + 10, {{"a.bin", randomBytes(500, 1)}, {"b.bin", randomBytes(500, 2)}});
  a->Save();
  const TAbZipDirectoryFileFooter& f = *a->DirectoryFooter;
  EXPECT_EQ(f.StartDiskNumber, 0);
  EXPECT_EQ(f.DirectoryOffset, 1074u);
  EXPECT_EQ(f.DiskNumber, 1);
  EXPECT_EQ(f.EntriesOnDisk, 0);
  a.reset();
  shelveLast();
  EXPECT_EQ(diskBytes(2).size(), 22u);
  EXPECT_EQ(label(1), "PKBACK# 001");
  EXPECT_EQ(label(2), "PKBACK# 002");
  readBack();
}

// liar.bin's copy fails once the disk has changed, so e3 takes its place at offset 0 of the second
// disk, and only two disks are used.
TEST_F(Spanning, AFailedEntryOnALaterDiskIsDroppedAndTheNextGoesOnAtThatDisksStart) {
  claims_["liar.bin"] = 60000;  // writes 40000: the copy fails after the disk change
  auto a = newSet(50000, {{"e1.bin", randomBytes(30000, 1)}, {"liar.bin", randomBytes(40000, 2)}, {"e3.txt", sampleText(20000, 3)}});
  std::vector<std::string> failures;
  a->OnProcessItemFailure = [&](void*, TAbArchiveItem* item, TAbProcessType pt, TAbErrorClass cls, int32_t) {
    failures.push_back(item->GetStoredName() + ":" + std::to_string(pt) + ":" + std::to_string(cls));
  };
  a->Save();
  EXPECT_EQ(failures, std::vector<std::string>{"liar.bin:0:2"});
  EXPECT_EQ(a->ItemAt(1)->Action, iaFailed);
  EXPECT_EQ(a->ItemAt(2)->FirstDisk(), 1);
  EXPECT_EQ(a->ItemAt(2)->LocalHeaderOffset(), 0u);
  EXPECT_EQ(a->DirectoryFooter->TotalEntries, 2);
  a.reset();
  shelveLast();
  EXPECT_EQ(disksOut_, 2);
  readBack();
}

// A declined blank disk throws out of Save, leaves the archive invalid with changes still pending,
// and marks the entry being written as failed.
TEST_F(Spanning, DecliningTheBlankDiskAbortsTheWrite) {
  abortBlankDisk_ = true;
  auto a = newSet(50000, {{"e1.bin", randomBytes(30000, 1)}, {"e2.bin", randomBytes(40000, 2)}});
  EXPECT_THROW(a->Save(), EAbUserAbort);
  EXPECT_EQ(a->State, stInvalid);
  EXPECT_EQ(a->ItemAt(1)->Action, iaFailed);
  EXPECT_TRUE(a->Modified);
}

// With the hooks cleared, both requests go through the desktop's message box; the queued IDCANCEL
// does not turn abort back to true.
TEST_F(Spanning, WithoutHooksTheDiskPromptsAskThroughTheDesktopsMessageBox) {
  auto a = newSet(50000, {});
  winhost::ScriptedDesktop desk;
  desk.messageBoxAnswers.push_back(IDCANCEL);  // not looked at
  a->OnRequestBlankDisk = nullptr;
  bool abort = true;
  a->RequestBlankDisk(abort);
  EXPECT_FALSE(abort);
  EXPECT_TRUE(a->IsSpannedSet);
  ASSERT_EQ(desk.messageBoxes.size(), 1u);
  EXPECT_EQ(desk.messageBoxes[0].caption, "Insert floppy");
  EXPECT_EQ(desk.messageBoxes[0].text, "Insert a blank floppy disk");
  EXPECT_EQ(desk.messageBoxes[0].flags, 0x2000u);  // MB_OK, task-modal
  a->RequestNthDisk(3, abort);
  EXPECT_FALSE(abort);
  ASSERT_EQ(desk.messageBoxes.size(), 2u);
  EXPECT_EQ(desk.messageBoxes[1].caption, "Insert floppy");
  EXPECT_EQ(desk.messageBoxes[1].text, "Insert disk number 3 of the spanned disk set");
}

}  // namespace
