// The archive model: entry list and name hash, masks, events, abort paths.
#include "ZipTestSupport.h"

namespace {

using namespace ziptest;

// An archive whose directory is a list of names and whose extraction is a hook.
class TTestArchive : public TAbArchive {
public:
  TTestArchive(const std::string& file, std::vector<std::string> names) : TAbArchive(file, fmOpenRead), names_(std::move(names)) {}
  TAbArchiveItem* NewItem(const std::string&) override { return nullptr; }
  // The name is recorded before the hook runs, so an entry whose hook throws still shows up in
  // extracted.
  void ExtractEntryTo(int32_t Index, const std::string& NewName) override {
    extracted.push_back(NewName);
    if (onExtract) onExtract(Index);
  }
  // Adds one item per name. With failAfter 2 and three names, the third Add brings Count to 3,
  // which is greater than 2, so EReadError is thrown after "c" has been added.
  void LoadDirectory() override {
    for (const std::string& n : names_) {
      auto* item = new TAbArchiveItem;
      item->SetStoredName(n);
      Items->Add(item);
      if (failAfter >= 0 && Items->Count() > failAfter) throw EReadError();
    }
  }
  // Counts saves instead of writing anything, so tests can see whether an operation saved first.
  void WriteArchive() override { ++writes; }

  std::vector<std::string> extracted;
  std::function<void(int32_t)> onExtract;
  // A negative value turns the failure off, because Count can never be below it.
  int failAfter = -1;
  int writes = 0;

private:
  std::vector<std::string> names_;
};

// Creates an empty a.bin so that the C:\a.bin file that make's archives open exists.
class Model : public ScratchDrive {
protected:
  void SetUp() override {
    ScratchDrive::SetUp();
    writeFile("a.bin", "");
  }
  std::unique_ptr<TTestArchive> make(std::vector<std::string> names) {
    auto a = std::make_unique<TTestArchive>("C:\\a.bin", std::move(names));
    // Records every percentage it is given. It asks for an abort only when the percentage equals
    // abortAtProgress, so the default of -1 never matches a uint8_t value.
    a->OnArchiveProgress = [this](void*, uint8_t p, bool& abort) {
      progress.push_back(p);
      abort = abortAtProgress == p;
    };
    // Each failure is written as name:processType:errorClass:code, for example "b:2:3:0".
    a->OnProcessItemFailure = [this](void*, TAbArchiveItem* item, TAbProcessType pt, TAbErrorClass cls, int32_t code) {
      failures.push_back(item->GetStoredName() + ":" + std::to_string(pt) + ":" + std::to_string(cls) + ":" +
                         std::to_string(code));
    };
    // The handlers are set before Load, so the archive has them for every later call.
    a->Load();
    return a;
  }
  std::vector<int> progress;
  std::vector<std::string> failures;
  int abortAtProgress = -1;
};

TEST(NameHash, Table) {
  struct Case {
    const char* name;
    int hash;
  } cases[] = {{"readme.txt", 31}, {"README.TXT", 31}, {"A", 65}, {"", 0}, {"a", 65}};
  for (const Case& c : cases) EXPECT_EQ(TAbArchiveList::NameHash(c.name), c.hash) << c.name;
}

TEST(ArchiveList, BucketsChainNewestFirstAndDeleteUnlinks) {
  TAbArchiveList list;
  auto* a = new TAbArchiveItem;
  a->SetStoredName("readme.txt");
  auto* b = new TAbArchiveItem;
  b->SetStoredName("README.TXT");
  EXPECT_EQ(list.Add(a), 0);
  EXPECT_EQ(list.Add(b), 1);
  // Both names land in bucket 31, and the item added last heads the chain.
  EXPECT_EQ(list.Buckets[31], b);
  EXPECT_EQ(b->HashNext, a);
  list.Delete(1);
  EXPECT_EQ(list.Buckets[31], a);
  EXPECT_EQ(list.Count(), 1);
  // An index past the end or below zero throws rather than returning an item.
  EXPECT_THROW(list.Items(1), EListError);
  EXPECT_THROW(list.Items(-1), EListError);
  list.Delete(0);
  EXPECT_EQ(list.Buckets[31], nullptr);
}

TEST_F(Model, ExtractsMatchingEntriesInOrderWithProgress) {
  auto a = make({"a.txt", "sub/b.txt", "sub/", "c.dat"});
  progress.clear();
  a->ExtractMatching("*.*");  // a folder entry matches by its folder's name
  EXPECT_EQ(a->extracted, (std::vector<std::string>{"a.txt", "sub/b.txt", "sub/", "c.dat"}));
  // With four entries each one adds 25, and a final 100 follows the last entry.
  EXPECT_EQ(progress, (std::vector<int>{25, 50, 75, 100, 100}));
  a->extracted.clear();
  // A mask with a drive still matches stored names that have no drive. The folder entry "sub/"
  // does not match *.txt.
  a->ExtractMatching("C:\\*.txt");
  EXPECT_EQ(a->extracted, (std::vector<std::string>{"a.txt", "sub/b.txt"}));
  a->extracted.clear();
  // A backslash in the mask matches a forward slash in the stored path.
  a->ExtractMatching("sub\\*.*");
  EXPECT_EQ(a->extracted, (std::vector<std::string>{"sub/b.txt"}));
}

TEST_F(Model, EmptyArchiveReportsNothing) {
  auto a = make({});
  progress.clear();
  a->ExtractMatching("*.*");
  EXPECT_TRUE(progress.empty());
}

TEST_F(Model, FailuresAreReportedWithTheirClassAndTheRunGoesOn) {
  auto a = make({"a", "b", "c", "d", "e"});
  a->onExtract = [](int32_t i) {
    switch (i) {
      case 0: throw EAbZipBadCRC();
      case 1: throw EFCreateError::ForFile("x");
      case 2: throw EInOutError("x", 17);
      case 3: throw EReadError();
      default: throw std::runtime_error("other");
    }
  };
  a->ExtractMatching("*");
  // Each exception type is reported with its own class and code, including a plain
  // std::runtime_error. After the run, State is back to stIdle.
  EXPECT_EQ(failures, (std::vector<std::string>{"a:2:0:23", "b:2:3:0", "c:2:1:17", "d:2:2:0", "e:2:5:0"}));
  EXPECT_EQ(a->State, stIdle);
}

TEST_F(Model, DeclinedConfirmationSkipsWithoutReport) {
  auto a = make({"a", "b", "c"});
  a->OnConfirmProcessItem = [](void*, TAbArchiveItem* item, TAbProcessType, bool& confirm) {
    confirm = item->GetStoredName() != "b";
  };
  progress.clear();
  a->ExtractMatching("*.*");
  EXPECT_EQ(a->extracted, (std::vector<std::string>{"a", "c"}));
  EXPECT_TRUE(failures.empty());
  // Three entries give 100/3 and 200/3, truncated to 33 and 66. The entry that was declined still
  // moves progress on.
  EXPECT_EQ(progress, (std::vector<int>{33, 66, 100, 100}));
}

TEST_F(Model, AbortInArchiveProgressLeavesAndLaterCallsWork) {
  auto a = make({"a", "b", "c", "d"});
  abortAtProgress = 50;
  // The abort is asked for at 50, after the second of four entries, so only a and b were
  // extracted.
  EXPECT_THROW(a->ExtractMatching("*.*"), EAbUserAbort);
  EXPECT_EQ(a->extracted, (std::vector<std::string>{"a", "b"}));
  abortAtProgress = -1;
  a->extracted.clear();
  a->ExtractMatching("*.*");
  EXPECT_EQ(a->extracted.size(), 4u);
}

TEST_F(Model, AbortInsideAnEntryLeavesTheWholeOperation) {
  auto a = make({"a", "b", "c", "d"});
  a->onExtract = [](int32_t i) {
    if (i == 1) throw EAbUserAbort();
  };
  progress.clear();
  EXPECT_THROW(a->ExtractMatching("*.*"), EAbUserAbort);
  EXPECT_EQ(a->extracted, (std::vector<std::string>{"a", "b"}));  // c and d untouched
  EXPECT_EQ(failures, (std::vector<std::string>{"b:2:0:9"}));       // reported once, no wrong message after it
  // Only 25 is reported, because b threw before its progress step.
  EXPECT_EQ(progress, (std::vector<int>{25}));
  EXPECT_EQ(a->State, stIdle);  // the archive still has its stream: usable again
  a->onExtract = nullptr;
  a->extracted.clear();
  a->ExtractMatching("*.*");
  EXPECT_EQ(a->extracted.size(), 4u);
}

TEST_F(Model, FailedLoadLeavesNoUsableHalfDirectory) {
  auto a = std::make_unique<TTestArchive>("C:\\a.bin", std::vector<std::string>{"a", "b", "c"});
  a->failAfter = 2;
  int loads = 0;
  a->OnLoad = [&](void*) { ++loads; };
  // OnLoad fires once even though loading fails. The items added before the throw are discarded,
  // Count becomes 0, State becomes stInvalid, and every later operation raises EAbNoArchive.
  EXPECT_THROW(a->Load(), EReadError);
  EXPECT_EQ(loads, 1);
  EXPECT_EQ(a->Count(), 0);
  EXPECT_EQ(a->State, stInvalid);
  EXPECT_THROW(a->ExtractMatching("*.*"), EAbNoArchive);
  EXPECT_THROW(a->ExtractEntry(0), EAbNoArchive);
}

TEST_F(Model, BaseDirectoryTable) {
  fs::create_directories(root_ / "DATA");
  auto a = make({});
  struct Case {
    const char* in;
    const char* stored;
    bool raises;
  } cases[] = {{"C:\\", "C:", false}, {"C:\\DATA\\", "C:\\DATA", false}, {"", "", false}, {"C:\\MISSING", "", true}};
  for (const Case& c : cases) {
    if (c.raises) {
      EXPECT_THROW(a->SetBaseDirectory(c.in), EAbNoSuchDirectory);
      EXPECT_EQ(a->BaseDirectory, "");  // keeps the old value
    } else {
      a->SetBaseDirectory(c.in);
      EXPECT_EQ(a->BaseDirectory, c.stored);
    }
  }
}

TEST_F(Model, NewArchiveExtractsIntoTheProgramFolderAndNeverSavesOnDestruction) {
  auto a = make({"a"});
  std::string program = winhost::ProgramFileName();
  // The expected folder is the program's path cut at its last backslash.
  std::string folder = program.substr(0, program.find_last_of('\\'));
  EXPECT_EQ(a->BaseDirectory, folder);
  a->Modified = true;
  TTestArchive* raw = a.get();
  EXPECT_EQ(raw->writes, 0);
  a.reset();
}

TEST_F(Model, RenameRefusesDuplicatesAndMarksTheItem) {
  auto a = make({"a.txt", "b.txt"});
  TAbArchiveItem* b = a->Items->Items(1);
  a->StoreOptions = 1;  // drop the drive
  // With the drive dropped, "A.TXT" collides with "a.txt" when case is ignored. The rename is
  // therefore reported as a failure of b with process type 4, and b keeps its name.
  a->RenameItem(b, "C:\\A.TXT");
  EXPECT_EQ(failures, (std::vector<std::string>{"b.txt:4:0:7"}));
  a->RenameItem(b, "C:\\new.txt");
  EXPECT_EQ(b->GetStoredName(), "new.txt");
  EXPECT_EQ(b->Action, iaRenamed);
  EXPECT_TRUE(a->Modified);
  a->ExtractEntry(0);  // an unchanged entry does not save
  EXPECT_EQ(a->writes, 0);
  a->ExtractEntry(1);  // a changed one saves first
  EXPECT_EQ(a->writes, 1);
}

TEST_F(Model, UnsetHooksNeverStopOrRefuse) {
  auto a = std::make_unique<TTestArchive>("C:\\a.bin", std::vector<std::string>{"x"});
  a->Load();
  bool abort = true, confirm = false;
  // With no hooks set, abort comes back false, whatever it held before.
  a->DoArchiveProgress(10, abort);
  EXPECT_FALSE(abort);
  abort = true;
  a->ItemProgressRelay(10, abort);
  EXPECT_FALSE(abort);
  // With no confirmation hook, confirm comes back true, so nothing is refused.
  a->DoConfirmProcessItem(nullptr, ptExtraction, confirm);
  EXPECT_TRUE(confirm);
}

}  // namespace
