// Extraction over the host's file system: folder entries and their dates, links
// in the base folder, permission bits of replaced files, and what a process
// killed in the middle of an entry leaves. Archives come from Info-ZIP zip and
// python3's zipfile, made as each case needs them.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "AbUnZper.h"
#include "ChildProcess.h"
#include "DriveMap.h"
#include "FileSys.h"
#include "UnzipperSupport.h"
#include "Cases.h"

namespace fs = std::filesystem;

namespace {

using namespace unzipper_test;

std::vector<TFailure> Extract(const fs::path& archive, const fs::path& base, TAbExtractOptions options,
                              const std::string& mask = "*.*") {
  std::vector<TFailure> failures;
  TAbUnZipper z(nullptr);
  z.SetExtractOptions(options);
  z.OnProcessItemFailure = [&](void*, TAbArchiveItem* item, TAbProcessType, TAbErrorClass cls, int32_t code) {
    failures.push_back({item->GetStoredName(), cls, code});
  };
  z.SetFileName(Win(archive));
  z.SetBaseDirectory(Win(base));
  z.ExtractMatching(mask);
  return failures;
}

const TAbExtractOptions kWithFolders = AbOption(eoCreateDirs) | AbOption(eoRestorePath);

// Every name below a folder, relative to it, folders ending in "/".
std::set<std::string> Tree(const fs::path& folder) {
  std::set<std::string> names;
  for (auto& p : fs::recursive_directory_iterator(folder))
    names.insert(fs::relative(p.path(), folder).string() + (p.is_directory() && !p.is_symlink() ? "/" : ""));
  return names;
}

time_t MTime(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mtime;
}

time_t LocalTime(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

// ---------------------------------------------------------------------------
// Folder entries

// Info-ZIP's archive of docs/readme.txt with the folder entries docs/,
// docs/empty/ and blank/, each folder dated on its own.
fs::path FolderArchive() {
  const fs::path src = FreshDir("folders-src");
  fs::create_directories(src / "docs" / "empty");
  fs::create_directories(src / "blank");
  std::ofstream(src / "docs" / "readme.txt") << "read me\n";
  EXPECT_EQ(Sh("cd " + Quote(src.string()) +
               " && touch -d '2001-02-03 04:05:06' docs/readme.txt && touch -d '2002-03-04 05:06:08' docs/empty"
               " && touch -d '2003-04-05 06:07:10' blank && touch -d '2005-06-07 08:09:12' docs"
               " && zip -q -X -r ../folders.zip docs blank"),
            0);
  return src.parent_path() / "folders.zip";
}

TEST(UnzipperFolderEntries, AMaskMatchesAFolderEntryByItsFolderName) {
  const fs::path archive = FolderArchive();
  const struct {
    const char* Mask;
    std::set<std::string> Tree;
  } cases[] = {
      {"*.*", {"docs/", "docs/readme.txt", "docs/empty/", "blank/"}},
      {"*", {"docs/", "docs/readme.txt", "docs/empty/", "blank/"}},
      {"*.txt", {"docs/", "docs/readme.txt"}},
      {"BLANK", {"blank/"}},
      {"docs\\*.*", {"docs/", "docs/readme.txt", "docs/empty/"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Mask);
    const fs::path base = FreshDir("folders");
    EXPECT_TRUE(Extract(archive, base, kWithFolders, c.Mask).empty());
    EXPECT_EQ(Tree(base), c.Tree);
  }
}

TEST(UnzipperFolderEntries, FoldersTakeTheirEntriesDatesOnceTheirFilesAreWritten) {
  const fs::path archive = FolderArchive();
  const fs::path base = FreshDir("folder-dates");
  EXPECT_TRUE(Extract(archive, base, kWithFolders).empty());
  EXPECT_EQ(MTime(base / "docs"), LocalTime(2005, 6, 7, 8, 9, 12));  // after readme.txt went in
  EXPECT_EQ(MTime(base / "docs" / "empty"), LocalTime(2002, 3, 4, 5, 6, 8));
  EXPECT_EQ(MTime(base / "blank"), LocalTime(2003, 4, 5, 6, 7, 10));
  EXPECT_EQ(MTime(base / "docs" / "readme.txt"), LocalTime(2001, 2, 3, 4, 5, 6));
}

TEST(UnzipperFolderEntries, FlatExtractionMakesNoFoldersAndReportsNone) {
  const fs::path base = FreshDir("folders-flat");
  EXPECT_TRUE(Extract(FolderArchive(), base, AbOption(eoCreateDirs)).empty());
  EXPECT_EQ(Tree(base), (std::set<std::string>{"readme.txt"}));
}

// Stored names beyond ASCII: one in the code page, as an archive of the time
// has it, and one that zipfile marks as UTF-8; each file gets the host's
// (UTF-8) spelling of its name.
TEST(UnzipperHostNames, EntriesNamedBeyondAsciiGetTheHostsSpelling) {
  const fs::path root = FreshDir("host-names");
  const fs::path archive = root / "names.zip";
  ZipEntries(archive, {"cafX-1252.txt=a", "caf\xC3\xA9-utf8.txt=b"});
  // The code page's name, put in place of the stand-in in both headers.
  Bytes bytes = ReadAll(archive);
  const std::string standIn = "cafX-1252.txt";
  int replaced = 0;
  for (auto at = std::search(bytes.begin(), bytes.end(), standIn.begin(), standIn.end()); at != bytes.end();
       at = std::search(at, bytes.end(), standIn.begin(), standIn.end())) {
    at[3] = uint8_t(0xE9);
    ++replaced;
  }
  ASSERT_EQ(replaced, 2) << "the local and the central header";
  WriteAll(archive, bytes);
  const fs::path base = root / "base";
  fs::create_directories(base);
  EXPECT_TRUE(Extract(archive, base, AbOption(eoCreateDirs)).empty());
  EXPECT_EQ(Tree(base), (std::set<std::string>{"caf\xC3\xA9-1252.txt", "caf\xC3\xA9-utf8.txt"}));
  EXPECT_EQ(ReadText(base / "caf\xC3\xA9-1252.txt"), "a");
}

TEST(UnzipperFolderEntries, OneEntryExtractedOnItsOwnGetsItsDateAtOnce) {
  const fs::path base = FreshDir("folder-alone");
  TAbUnZipper z(nullptr);
  z.SetExtractOptions(kWithFolders);
  z.SetFileName(Win(FolderArchive()));
  z.SetBaseDirectory(Win(base));
  for (int32_t i = 0; i < z.Archive()->Count(); ++i)
    if (z.Archive()->ItemAt(i)->GetStoredName() == "blank/") z.Archive()->ExtractEntry(i);
  EXPECT_EQ(MTime(base / "blank"), LocalTime(2003, 4, 5, 6, 7, 10));
}

// ---------------------------------------------------------------------------
// Links in the base folder, on both roads: entries written straight into the base
// folder, and entries written into a staging folder inside it, then moved into
// place (as an install does).

enum class Road { Direct, Staged };

void PrintTo(Road r, std::ostream* os) { *os << (r == Road::Direct ? "Direct" : "Staged"); }

// What an extraction on a road did: the entries' failures and, on the staged
// road, whether the files moved into place and what stood in the way.
struct TOutcome {
  std::vector<TFailure> Failures;
  bool Moved = true;
  std::string InTheWay;
};

TOutcome ExtractBy(Road road, const fs::path& archive, const fs::path& base, TAbExtractOptions options,
                   const std::string& mask = "*.*") {
  if (road == Road::Direct) return {Extract(archive, base, options, mask), true, ""};
  TStagingFolder stage(Win(base));
  TOutcome outcome{Extract(archive, winhost::ToHostPath(stage.Name()), options, mask), true, ""};
  outcome.Moved = stage.MoveIntoPlace(outcome.InTheWay);
  return outcome;
}

class UnzipperLinks : public ::testing::TestWithParam<Road> {};

// Each entry is extracted on its own (the mask names it), so that on the staged
// road a refused one stops no other.
TEST_P(UnzipperLinks, NoEntryIsWrittenThroughALinkThatLeadsOutOfTheBaseFolder) {
  const fs::path root = FreshDir("links");
  const fs::path base = root / "base", outside = root / "outside", outside2 = root / "outside2";
  const fs::path sibling = root / "base-evil";  // its name begins with the base folder's
  for (const fs::path& p : {base / "real", outside, outside2, sibling}) fs::create_directories(p);
  fs::create_directory_symlink(outside, base / "sub");
  fs::create_directory_symlink(outside2, base / "sub2");
  fs::create_directory_symlink("real", base / "inside");          // stays in the base folder
  fs::create_directory_symlink("../outside", base / "real" / "up");  // a link below a good one
  fs::create_directory_symlink("/nonexistent/place", base / "dangling");
  fs::create_directory_symlink("../outside", base / "rel");        // relative, out of the base folder
  fs::create_directory_symlink("../base-evil", base / "near");     // beside the base folder
  const struct {
    const char* Entry;
    const char* WrittenAs;  // below the base folder, or nullptr: refused
    const char* InTheWay;   // where the staged road stops, below the base folder
  } cases[] = {
      {"sub/a.txt", nullptr, "sub"},
      {"SUB2/b.txt", nullptr, "sub2"},  // reaches sub2 without regard to case
      {"sub/deep/c.txt", nullptr, "sub"},
      {"sub/made/", nullptr, "sub"},
      {"inside/up/d.txt", nullptr, "real\\up"},
      {"dangling/e.txt", nullptr, "dangling"},
      {"rel/i.txt", nullptr, "rel"},
      {"near/j.txt", nullptr, "near"},
      {"near/deep/k.txt", nullptr, "near"},
      {"inside/f.txt", "real/f.txt", nullptr},
      {"Inside/g.txt", "real/g.txt", nullptr},
      {"plain/h.txt", "plain/h.txt", nullptr},
  };
  std::vector<std::string> entries;
  for (const auto& c : cases) entries.push_back(c.Entry);
  ZipEntries(root / "links.zip", entries);
  testsupport::ForEachCase(cases, [&](const auto& c) {
    SCOPED_TRACE(c.Entry);
    std::string mask = c.Entry;
    if (mask.back() == '/') mask.pop_back();
    for (char& ch : mask)
      if (ch == '/') ch = '\\';
    const TOutcome outcome = ExtractBy(GetParam(), root / "links.zip", base, kWithFolders, mask);
    if (c.WrittenAs) {
      EXPECT_TRUE(outcome.Failures.empty());
      EXPECT_TRUE(outcome.Moved) << outcome.InTheWay;
      EXPECT_EQ(ReadText(base / c.WrittenAs), c.Entry);
    } else if (GetParam() == Road::Direct) {
      ASSERT_EQ(outcome.Failures.size(), 1u);
      EXPECT_EQ(outcome.Failures[0].Name, c.Entry);
      EXPECT_EQ(outcome.Failures[0].Class, ecFileCreate);
    } else {
      EXPECT_TRUE(outcome.Failures.empty());
      EXPECT_FALSE(outcome.Moved);
      EXPECT_EQ(outcome.InTheWay, Win(base) + "\\" + c.InTheWay);
    }
    EXPECT_TRUE(fs::is_empty(outside)) << *Tree(outside).begin();
    EXPECT_TRUE(fs::is_empty(outside2)) << *Tree(outside2).begin();
    EXPECT_TRUE(fs::is_empty(sibling)) << *Tree(sibling).begin();
  });
  // Nothing of a stage is left in the base folder.
  for (const auto& e : fs::directory_iterator(base))
    EXPECT_EQ(e.path().filename().string().rfind(".~stage.", 0), std::string::npos) << e.path();
}

TEST_P(UnzipperLinks, AFileThatIsALinkIsReplacedNotWrittenThrough) {
  const fs::path root = FreshDir("file-link");
  const fs::path base = root / "base";
  fs::create_directories(base);
  std::ofstream(root / "precious.txt") << "precious";
  ZipEntries(root / "a.zip", {"a.txt=new"});
  for (TAbExtractOptions options : {AbOption(eoCreateDirs), kWithFolders}) {
    fs::remove(base / "a.txt");
    fs::create_symlink(root / "precious.txt", base / "a.txt");
    const TOutcome outcome = ExtractBy(GetParam(), root / "a.zip", base, options);
    EXPECT_TRUE(outcome.Failures.empty());
    EXPECT_TRUE(outcome.Moved) << outcome.InTheWay;
    EXPECT_FALSE(fs::is_symlink(base / "a.txt"));
    EXPECT_EQ(ReadText(base / "a.txt"), "new");
    EXPECT_EQ(ReadText(root / "precious.txt"), "precious");
  }
}

// A file of the base folder where an entry needs a folder (or a link to one),
// and a folder where an entry is a file: the direct road fails that entry and
// writes the others; the staged road names what is in the way and moves nothing,
// not even the files it would have moved before it came to that one.
TEST_P(UnzipperLinks, AFileWhereAFolderGoesOrAFolderWhereAFileGoesStopsThatEntry) {
  const struct {
    const char* what;
    const char* entry;
    const char* inTheWay;
  } cases[] = {
      {"a file where a folder goes", "clash/o.txt", "clash"},
      {"a folder where a file goes", "dir", "dir"},
      {"a link to a file where a folder goes", "tofile/o.txt", "tofile"},
  };
  testsupport::ForEachCase(cases, [&](const auto& c) {
    SCOPED_TRACE(c.what);
    const fs::path root = FreshDir("kinds");
    const fs::path base = root / "base";
    fs::create_directories(base / "dir" / "inner");
    std::ofstream(base / "clash") << "kept";
    fs::create_symlink("clash", base / "tofile");
    std::vector<std::string> entries{c.entry};
    std::set<std::string> others;
    for (int i = 0; i < 30; ++i) {
      entries.push_back(std::string("f").append(std::to_string(i)).append(".txt"));
      others.insert(entries.back());
    }
    ZipEntries(root / "kinds.zip", entries);
    const TOutcome outcome = ExtractBy(GetParam(), root / "kinds.zip", base, kWithFolders);
    EXPECT_EQ(ReadText(base / "clash"), "kept");
    EXPECT_TRUE(fs::is_directory(base / "dir" / "inner"));
    std::set<std::string> written;
    for (const std::string& name : others)
      if (fs::exists(base / name)) written.insert(name);
    if (GetParam() == Road::Direct) {
      ASSERT_EQ(outcome.Failures.size(), 1u);
      EXPECT_EQ(outcome.Failures[0].Name, c.entry);
      EXPECT_EQ(written, others);
    } else {
      EXPECT_TRUE(outcome.Failures.empty());
      EXPECT_FALSE(outcome.Moved);
      EXPECT_EQ(outcome.InTheWay, Win(base) + "\\" + c.inTheWay);
      EXPECT_TRUE(written.empty()) << *written.begin();
    }
  });
}

INSTANTIATE_TEST_SUITE_P(Roads, UnzipperLinks, ::testing::Values(Road::Direct, Road::Staged),
                         [](const ::testing::TestParamInfo<Road>& info) {
                           return info.param == Road::Direct ? "Direct" : "Staged";
                         });

// ---------------------------------------------------------------------------
// Permission bits

TEST(UnzipperReplacing, AReplacedFileKeepsItsPermissionBits) {
  const fs::path root = FreshDir("modes");
  ZipEntries(root / "a.zip", {"a.txt=new"});
  const mode_t umask_ = ::umask(022);
  ::umask(umask_);
  testsupport::ForEachCase({0600, 0640, 0755, 0444}, [&](mode_t mode) {
    SCOPED_TRACE(mode);
    const fs::path base = FreshDir("modes-base");
    std::ofstream(base / "a.txt") << "old";
    ASSERT_EQ(::chmod((base / "a.txt").c_str(), mode), 0);
    EXPECT_TRUE(Extract(root / "a.zip", base, AbOption(eoCreateDirs)).empty());
    EXPECT_EQ(ReadText(base / "a.txt"), "new");
    struct stat st {};
    ASSERT_EQ(::stat((base / "a.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
  });
  const fs::path base = FreshDir("modes-new");
  EXPECT_TRUE(Extract(root / "a.zip", base, AbOption(eoCreateDirs)).empty());
  struct stat st {};
  ASSERT_EQ(::stat((base / "a.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0666 & ~umask_);
}

// ---------------------------------------------------------------------------
// A process killed in the middle of an entry

std::vector<std::string> Temporaries(const fs::path& folder) {
  std::vector<std::string> names;
  for (auto& p : fs::directory_iterator(folder))
    if (p.path().extension() == ".tmp") names.push_back(p.path().filename().string());
  return names;
}

bool HostHasUnnamedFiles(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// Runs the extraction of archive into base in a child process, which stops in
// the middle of its one entry; runs Meanwhile, then kills it there.
void ExtractAndGetKilled(const fs::path& archive, const fs::path& base, bool unnamed,
                         std::vector<std::string>& whileWriting, const std::function<void()>& meanwhile = {}) {
  testsupport::ChildProcess child([&](int ready) {
    winhost::SetUnnamedTemporaries(unnamed);
    TAbUnZipper z(nullptr);
    z.OnArchiveItemProgress = [&](void*, TAbArchiveItem*, uint8_t, bool&) {
      testsupport::ChildProcess::Tell(ready, "x");
      testsupport::ChildProcess::AwaitKill();
    };
    z.SetFileName(Win(archive));
    z.SetBaseDirectory(Win(base));
    z.ExtractMatching("*.*");
    return 3;  // it should never get here
  });
  ASSERT_TRUE(child.Started());
  const bool stopped = child.AwaitWord();
  whileWriting = Temporaries(base);
  if (stopped && meanwhile) meanwhile();
  const int status = child.Kill();
  ASSERT_TRUE(stopped) << "the child ended before its entry was under way";
  EXPECT_TRUE(WIFSIGNALED(status));
}

// Root/big.zip, made by Info-ZIP zip, of one entry big.bin of Big's 4 MB.
void MakeBigArchive(const fs::path& root, const std::string& big) {
  const fs::path src = FreshDir(root.filename().string() + "-src");
  std::ofstream(src / "big.bin") << big;
  ASSERT_EQ(Sh("cd " + Quote(src.string()) + " && zip -q -X -1 " + Quote((root / "big.zip").string()) + " big.bin"), 0);
}

TEST(UnzipperKilled, AKilledExtractionLeavesNoTemporaryFileForLong) {
  const fs::path root = FreshDir("killed");
  const std::string big(4 << 20, 'b');
  MakeBigArchive(root, big);
  const bool hostHasThem = HostHasUnnamedFiles(root);
  for (bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed files" : "named temporaries");
    const fs::path base = FreshDir("killed-base");
    std::ofstream(base / "big.bin") << "old";
    std::vector<std::string> whileWriting;
    ExtractAndGetKilled(root / "big.zip", base, unnamed, whileWriting);
    const bool named = !(unnamed && hostHasThem);
    // Written without a name, nothing of it is ever seen; with one, it stays
    // until the next extraction of that file.
    EXPECT_EQ(whileWriting, named ? std::vector<std::string>{"big.bin.~0.tmp"} : std::vector<std::string>{});
    EXPECT_EQ(Temporaries(base), whileWriting);
    EXPECT_EQ(ReadText(base / "big.bin"), "old");
    winhost::SetUnnamedTemporaries(unnamed);
    EXPECT_TRUE(Extract(root / "big.zip", base, AbOption(eoCreateDirs)).empty());
    winhost::SetUnnamedTemporaries(true);
    EXPECT_EQ(Temporaries(base), std::vector<std::string>{});
    EXPECT_TRUE(ReadText(base / "big.bin") == big);
  }
}

// An extraction of the same file while another one is in the middle of it, on
// the road of named temporaries: the running one's temporary is left alone, and
// goes only with the next extraction once its process is gone.
TEST(UnzipperKilled, AnExtractionLeavesTheTemporaryOfOneThatStillRuns) {
  const fs::path root = FreshDir("running");
  const std::string big(4 << 20, 'r');
  MakeBigArchive(root, big);
  const fs::path base = FreshDir("running-base");
  std::ofstream(base / "big.bin") << "old";
  std::vector<std::string> whileWriting, afterTheOther;
  ExtractAndGetKilled(root / "big.zip", base, false, whileWriting, [&] {
    winhost::SetUnnamedTemporaries(false);
    EXPECT_TRUE(Extract(root / "big.zip", base, AbOption(eoCreateDirs)).empty());
    winhost::SetUnnamedTemporaries(true);
    afterTheOther = Temporaries(base);
  });
  EXPECT_EQ(whileWriting, std::vector<std::string>{"big.bin.~0.tmp"});
  EXPECT_EQ(afterTheOther, whileWriting);
  EXPECT_TRUE(ReadText(base / "big.bin") == big);
  winhost::SetUnnamedTemporaries(false);
  EXPECT_TRUE(Extract(root / "big.zip", base, AbOption(eoCreateDirs)).empty());
  winhost::SetUnnamedTemporaries(true);
  EXPECT_EQ(Temporaries(base), std::vector<std::string>{});
}

}  // namespace
