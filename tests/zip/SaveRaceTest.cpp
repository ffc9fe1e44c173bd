// Saves of several processes on one archive, each of which opens the archive for
// writing (its lock), adds an entry of its own and saves, trying again while
// another holds the archive. Two interleavings are staged on purpose, with a
// process stopped at the moment that matters; then 8 and 16 processes race
// freely. Every entry a process reports saved must be in the final archive once,
// and unzip -t, 7zz t and python's zipfile must accept it.
//
// The stop: this test program puts its own flock() in front of the C library's,
// which only passes the call on, unless a child process has armed it to stop at
// its Nth exclusive lock of the archive's file; the child then tells the test and
// waits for its word before it takes the lock.
#include <sched.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <set>
#include <sstream>

#include "ChildProcess.h"
#include "WriterTestSupport.h"

namespace {

struct TLockStop {
  bool armed = false;
  std::string path;  // host path of the archive's file
  int at = 0;        // stop before this exclusive lock of it (from 1)
  int seen = 0;
  int tell = -1, go = -1;
} gStop;

// Whether the descriptor is open on the file at Path, or on the file that was
// there before a rename put another one in its place.
bool onFile(int fd, const std::string& path) {
  char link[4096];
  const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, sizeof link - 1);
  if (n <= 0) return false;
  const std::string target(link, static_cast<size_t>(n));
  return target == path || target == path + " (deleted)";
}

void waitForWord(int fd) {
  char c;
  while (::read(fd, &c, 1) < 0 && errno == EINTR) {
  }
}

}  // namespace

extern "C" int flock(int fd, int operation) {
  if (gStop.armed && (operation & LOCK_EX) != 0 && onFile(fd, gStop.path) && ++gStop.seen == gStop.at) {
    testsupport::ChildProcess::Tell(gStop.tell, "P");
    waitForWord(gStop.go);
  }
  return static_cast<int>(::syscall(SYS_flock, fd, operation));
}

namespace {

using namespace ziptest;
using testsupport::ChildProcess;

const char* const kArchive = "C:\\a.zip";
const uint16_t kWriting = fmOpenReadWrite | fmShareDenyWrite;

// A pipe from the test to a child, made before the child is forked.
struct TGoPipe {
  TGoPipe() {
    if (::pipe(fds) != 0) fds[0] = fds[1] = -1;
  }
  ~TGoPipe() {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
  void Go() const { ChildProcess::Tell(fds[1], "g"); }
  int fds[2];
};

// Adds the stored entry Name to the archive open as A and saves it.
void addAndSave(TAbZipArchive& a, const std::string& name) {
  TAbArchiveItem* item = a.NewItem(name);
  item->Action = iaAdded;
  a.Items->Add(item);
  a.OnInsertEntry = [](TAbZipArchive*, TAbZipItem* it, TStream& out) {
    storeData(*it, out, "the entry " + it->GetStoredName() + "\n");
  };
  a.Modified = true;
  a.Save();
}

// One attempt to add Name: the archive opened, loaded, the entry added and saved.
void addOnce(const std::string& name) {
  TAbZipArchive a(kArchive, kWriting);
  a.Load();
  addAndSave(a, name);
}

// Adds Name until it is saved, opening the archive anew after every failure, as
// a caller that retries does; "SAVED name" when it is, or why it gave up.
std::string addUntilSaved(const std::string& name, std::chrono::steady_clock::time_point until) {
  std::string last = "none";
  while (std::chrono::steady_clock::now() < until) {
    try {
      addOnce(name);
      return "SAVED " + name + "\n";
    } catch (const EFOpenError& e) {
      last = e.Message();  // held by another process: try again
    } catch (const Exception& e) {
      last = e.Message();
    }
    ::sched_yield();
  }
  return "GAVE UP " + name + ": " + last + "\n";
}

class SaveRace : public WriterDrive {
protected:
  void SetUp() override {
    WriterDrive::SetUp();
    sh("cd src && zip -q -X ../a.zip one.txt");
    archivePath_ = fs::canonical(root_ / "a.zip").string();
  }
  // Arms the stop in a child process.
  void arm(int at, int tell, const TGoPipe& go) {
    gStop.armed = true;
    gStop.path = archivePath_;
    gStop.at = at;
    gStop.tell = tell;
    gStop.go = go.fds[0];
  }
  // How many times each entry is in the archive, read by our reader.
  std::map<std::string, int> entryCounts() {
    std::map<std::string, int> counts;
    auto a = load(kArchive);
    for (int32_t i = 0; i < a->Count(); ++i) {
      ++counts[a->ItemAt(i)->GetStoredName()];
      EXPECT_EQ(extract(*a, *a->ItemAt(i)), a->ItemAt(i)->GetStoredName() == "one.txt"
                                                 ? readFile("src/one.txt")
                                                 : "the entry " + a->ItemAt(i)->GetStoredName() + "\n");
    }
    return counts;
  }
  std::string archivePath_;
};

// A opens the archive; before it takes the lock, B saves an entry of its own,
// which puts a new file under the name. A must add to B's archive, not to the old
// file it opened.
TEST_F(SaveRace, AProcessThatOpenedTheArchiveBeforeAnotherSavedAddsToTheNewOne) {
  TGoPipe go;
  ChildProcess a([&](int pipe) {
    arm(1, pipe, go);
    std::string report;
    try {
      addOnce("a.txt");
      report = "SAVED";
    } catch (const Exception& e) {
      report = e.Message();
    }
    ChildProcess::Tell(pipe, report);
    return 0;
  });
  ASSERT_TRUE(a.Started());
  ASSERT_TRUE(a.AwaitWord());  // A has opened the file and stands before its lock
  ChildProcess b([&](int pipe) {
    std::string report = "SAVED";
    try {
      addOnce("b.txt");
    } catch (const Exception& e) {
      report = e.Message();
    }
    ChildProcess::Tell(pipe, report);
    return 0;
  });
  EXPECT_EQ(b.ReadAll(), "SAVED");
  b.Wait();
  go.Go();
  EXPECT_EQ(a.ReadAll(), "SAVED");
  a.Wait();
  EXPECT_EQ(entryCounts(), (std::map<std::string, int>{{"a.txt", 1}, {"b.txt", 1}, {"one.txt", 1}}));
  EXPECT_EQ(peerFailures("a.zip"), "");
}

// A saves. From the rename that puts its new file in place until it reads that
// file again, no other process can take the file: another that tries while A is
// in its OnSave hook (after the save) is refused, and A's save is reported as the
// success it is. Should A open the file again by name (a second lock of it), the
// test takes the file there first.
TEST_F(SaveRace, ASaveThatLandedKeepsTheNewFileAndIsReportedSaved) {
  TGoPipe go;
  ChildProcess a([&](int pipe) {
    arm(2, pipe, go);
    std::string report;
    try {
      TAbZipArchive archive(kArchive, kWriting);
      archive.Load();
      bool first = true;
      archive.OnSave = [&](void*) {
        if (!std::exchange(first, false)) return;
        ChildProcess::Tell(pipe, "S");
        waitForWord(go.fds[0]);
      };
      addAndSave(archive, "a.txt");
      report += "SAVED a.txt\n";
      // The same object saves again.
      addAndSave(archive, "a2.txt");
      report += "SAVED a2.txt\n";
    } catch (const Exception& e) {
      report += e.Message() + "\n";
    }
    ChildProcess::Tell(pipe, report);
    return 0;
  });
  ASSERT_TRUE(a.Started());
  std::unique_ptr<TFileStream> taken;
  bool heldInOnSave = false;
  char word = 0;
  ASSERT_TRUE(a.AwaitWord(word));
  if (word == 'P') {
    // A reopens its file by name: another process takes it in between.
    taken = std::make_unique<TFileStream>(kArchive, kWriting);
    go.Go();
  } else {
    ASSERT_EQ(word, 'S');
    try {
      TFileStream other(kArchive, kWriting);
    } catch (const EFOpenError&) {
      heldInOnSave = true;
    }
    go.Go();
  }
  const std::string report = a.ReadAll();
  a.Wait();
  taken.reset();
  EXPECT_EQ(report, "SAVED a.txt\nSAVED a2.txt\n");
  EXPECT_TRUE(heldInOnSave);
  EXPECT_EQ(entryCounts(), (std::map<std::string, int>{{"a.txt", 1}, {"a2.txt", 1}, {"one.txt", 1}}));
  EXPECT_EQ(peerFailures("a.zip"), "");
}

// Processes race freely, each adding entries of its own one save at a time.
class SaveStress : public SaveRace, public ::testing::WithParamInterface<int> {};

TEST_P(SaveStress, EveryEntryReportedSavedIsInTheArchiveOnce) {
  const int processes = GetParam();
  const int each = 240 / processes;  // saves per process
  // A few seconds are enough; a process still trying after this gives up.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::vector<std::unique_ptr<ChildProcess>> children;
  for (int p = 0; p < processes; ++p) {
    children.push_back(std::make_unique<ChildProcess>([&, p](int pipe) {
      for (int k = 0; k < each; ++k) {
        const std::string name = "p" + std::to_string(p) + "-" + std::to_string(k) + ".txt";
        ChildProcess::Tell(pipe, addUntilSaved(name, until));
      }
      return 0;
    }));
    ASSERT_TRUE(children.back()->Started());
  }
  std::set<std::string> saved;
  std::string failures;
  for (auto& child : children) {
    std::istringstream lines(child->ReadAll());
    child->Wait();
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("SAVED ", 0) == 0)
        saved.insert(line.substr(6));
      else
        failures += line + "\n";
    }
  }
  EXPECT_EQ(failures, "");
  EXPECT_EQ(saved.size(), size_t(processes * each));
  // Entries reported saved that are missing, and entries there more than once or
  // never reported saved.
  std::map<std::string, int> counts = entryCounts();
  std::string lost, extra;
  for (const std::string& name : saved)
    if (counts.count(name) == 0) lost += name + " ";
  for (const auto& [name, n] : counts)
    if (n != 1 || (saved.count(name) == 0 && name != "one.txt")) extra += name + " x" + std::to_string(n) + " ";
  EXPECT_EQ(lost, "");
  EXPECT_EQ(extra, "");
  EXPECT_EQ(counts.count("one.txt"), 1u);
  EXPECT_EQ(peerFailures("a.zip"), "");
}

INSTANTIATE_TEST_SUITE_P(Processes, SaveStress, ::testing::Values(8, 16),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "Of" + std::to_string(info.param);
                         });

}  // namespace
