// The archive utilities: CRC-32, percentages, masks, path splitting, folders.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "WaitFor.h"

#include "AbUtils.h"
#include "Abziptyp.h"
#include "DriveMap.h"
#include "FileSys.h"
#include "ScratchDrive.h"
#include "zlib.h"

namespace {

// Starts the register at all ones, runs the given update function over the bytes, then inverts the
// result, so the update functions work on the raw register alone; for an empty string this gives
// ~0xFFFFFFFF, which is 0, the first expected value.
uint32_t zipCrc(const std::string& s, void (*update)(uint32_t&, const void*, size_t)) {
  uint32_t c = 0xFFFFFFFF;
  update(c, s.data(), s.size());
  return ~c;
}

// Each vector goes through all three update paths: UpdateCrc32, UpdateCrc32Tables and
// UpdateCrc32Bytewise, which must agree on the finished CRC.
TEST(Crc32, StandardVectorsOnBothPaths) {
  struct Case {
    std::string in;
    uint32_t crc;
  } cases[] = {
      {"", 0x00000000},
      {"a", 0xE8B7BE43},
      {"abc", 0x352441C2},
      {"123456789", 0xCBF43926},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339},
      {std::string(32, '\0'), 0x190A55AD},
      {std::string(32, '\xFF'), 0xFF6CAB0B},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zipCrc(c.in, UpdateCrc32), c.crc) << c.in;
    EXPECT_EQ(zipCrc(c.in, UpdateCrc32Tables), c.crc) << c.in;
    EXPECT_EQ(zipCrc(c.in, UpdateCrc32Bytewise), c.crc) << c.in;
  }
}

TEST(Crc32, FastPathAgreesWithBytewiseAndZlibInAnySplit) {
  std::mt19937 rng(7);
  std::vector<uint8_t> data(70000);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  // The lengths sit on and either side of multiples of 16 and 64, and the offsets 1 and 3 start
  // off a word boundary, so a path that works in blocks meets whole blocks, short tails and
  // unaligned starts.
  for (size_t len : {0u, 1u, 15u, 16u, 17u, 31u, 63u, 64u, 127u, 128u, 129u, 143u, 191u, 255u, 4096u, 65535u, 70000u}) {
    for (size_t offset : {0u, 1u, 3u}) {
      // Only the full-length case can overrun, for example 70000 bytes at offset 1, so it is
      // skipped.
      if (offset + len > data.size()) continue;
      uint32_t fast = 0xFFFFFFFF, tables = 0xFFFFFFFF, slow = 0xFFFFFFFF;
      UpdateCrc32(fast, data.data() + offset, len);
      UpdateCrc32Tables(tables, data.data() + offset, len);
      UpdateCrc32Bytewise(slow, data.data() + offset, len);
      EXPECT_EQ(fast, slow) << len << "+" << offset;
      EXPECT_EQ(tables, slow) << len << "+" << offset;
      // zlib's crc32 takes 0 as its start and does the inversion itself, so it is compared with
      // the inverted register.
      EXPECT_EQ(~fast, crc32(0, data.data() + offset, static_cast<uInt>(len))) << len;
    }
  }
  uint32_t split = 0xFFFFFFFF;
  // Feeds the buffer in uneven pieces of 1, 4, 13, 40, 121, 364, 93, 280 and so on bytes, the last
  // one cut by std::min, to show that a CRC carried across calls equals the one-pass CRC.
  for (size_t pos = 0, step = 1; pos < data.size(); pos += step, step = step * 3 % 1000 + 1)
    UpdateCrc32(split, data.data() + pos, std::min(step, data.size() - pos));
  EXPECT_EQ(~split, crc32(0, data.data(), static_cast<uInt>(data.size())));
}

// A count of zero must leave the register untouched and must not read through the null pointer.
TEST(Crc32, CountZeroAndSingleStep) {
  uint32_t c = 0x12345678;
  UpdateCrc32(c, nullptr, 0);
  EXPECT_EQ(c, 0x12345678u);
  EXPECT_EQ(Crc32Byte(0, 0), 0u);
  EXPECT_EQ(Crc32Byte(1, 0), 0x77073096u);
  EXPECT_EQ(AbCrc32Table[128], 0xEDB88320u);
}

TEST(PercentOf, Table) {
  struct Case {
    int32_t done, total;
    int pct;
  } cases[] = {{0, 0, 0},     {5, 0, 0},       {1, 3, 33},         {2, 3, 66},        {3, 3, 100},
               {4, 3, 100},   {-1, 3, 0},      {5, -2, 0},         {8192000, 16384001, 50},
               {0x7FFFFFFF, 0x7FFFFFFF, 100}, {0x3FFFFFFF, 0x7FFFFFFF, 50}, {16384000, 16384000, 100}};
  // The table fixes the edges: no total or a negative value gives 0, done past total stops at 100,
  // and values near the int32 limit still give 50 or 100 rather than a wrapped product.
  for (const Case& c : cases) EXPECT_EQ(PercentOf(c.done, c.total), c.pct) << c.done << "/" << c.total;
}

TEST(FileMatchesMask, Table) {
  struct Case {
    const char* name;
    const char* mask;
    bool match;
  } cases[] = {
      {"readme", "*.*", true},          {"sub\\readme.txt", "*.*", true},  {"Read.Me", "*.ME", true},
      {"a.txt2", "*.txt", false},       {"abc", "a?c", true},             {"ac", "a?c", false},
      {"ab", "ab?", false},             {"sub\\a.txt", "sub\\*.txt", true}, {"x\\sub\\a.txt", "sub\\*.txt", false},
      {"x\\sub\\a.txt", "*\\*.txt", true}, {"a.txt", "sub\\*.*", false},  {"dir\\", "*.*", false},
      {"dir\\", "dir\\", true},        {"x", "", false},                 {"README.TXT", "readme.txt", true},
      {"a.b.c", "*.c", true},           {"abcabd", "*abd", true},         {"abcab", "*ab*b", true}, {"abcac", "*ab*b", false},
      {"a", "*", true},                 {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "*a*a*a*a*a*a*a*a*c", false},
      {"\xe9t\xe9", "\xc9T\xc9", false},  // only ASCII letters change case
  };
  // The cases pin the rules: the mask must match the whole name, '?' takes exactly one character,
  // '*' also spans backslashes, an empty mask matches nothing, and only ASCII letters compare
  // without case.
  for (const Case& c : cases) EXPECT_EQ(FileMatchesMask(c.name, c.mask), c.match) << c.name << " ~ " << c.mask;
}

// An entry's stored name against a mask that matches every name ("*.*", "*"),
// which takes a short way, and against other masks: the short way gives what
// the general matcher gives for the name as an entry is matched ("/" as "\", a
// folder entry by its folder's name).
TEST(NameMatches, MasksOfEveryNameMatchAsTheGeneralMatcher) {
  struct Case {
    const char* stored;
    bool everyName;  // matched by "*.*" and "*"
  } cases[] = {
      {"readme", true},     {"a.txt", true},    {"sub/a.txt", true}, {"sub\\a.txt", true}, {"sub/", true},
      {"dir/sub\\", true},  {"sub//", false},   {"/", false},        {"\\", false},       {"", false},
      {"c:", false},        {"c:a", true},      {"sub/c:", false},   {".", true},         {"x/..", true},
      {"\xe9t\xe9", true},
  };
  for (const Case& c : cases) {
    TAbZipItem item;
    item.SetStoredName(c.stored);
    // Builds the name the way an entry is matched, with slashes turned into backslashes.
    std::string name = c.stored;
    ForwardToBackslash(name);
    // A folder entry drops one trailing backslash, but a one-character name keeps it. So "sub/"
    // becomes "sub", while "sub//" becomes "sub\" and, like "dir\", fails "*.*".
    if (name.size() > 1 && name.back() == '\\') name.pop_back();
    for (const char* mask : {"*.*", "*"}) {
      EXPECT_EQ(NameMatches(item, mask), c.everyName) << '"' << c.stored << "\" ~ " << mask;
      EXPECT_EQ(NameMatches(item, mask), FileMatchesMask(name, mask)) << '"' << c.stored << "\" ~ " << mask;
    }
    // For masks outside the short way, only agreement with FileMatchesMask is required.
    for (const char* mask : {"*.txt", "sub\\*.*", "?*", "*.*.*"})
      EXPECT_EQ(NameMatches(item, mask), FileMatchesMask(name, mask)) << '"' << c.stored << "\" ~ " << mask;
  }
}

TEST(SplitPath, Table) {
  struct Case {
    const char* name;
    const char *drive, *path, *file;
  } cases[] = {
      {"C:\\DIR\\SUB\\F.TXT", "C:", "DIR\\SUB\\", "F.TXT"},
      {"C:F.TXT", "C:", "", "F.TXT"},
      {"C:/dir/file.txt", "C:", "dir\\", "file.txt"},
      {"\\\\SERVER\\SHARE\\DIR\\F.TXT", "\\\\SERVER\\SHARE", "DIR\\", "F.TXT"},
      {"\\\\SERVER\\F.TXT", "\\\\SERVER\\", "", "F.TXT"},
      {"\\DIR\\F.TXT", "", "\\DIR\\", "F.TXT"},
      {"F.TXT", "", "", "F.TXT"},
      {"C:\\", "C:", "", ""},
      {"", "", "", ""},
  };
  for (const Case& c : cases) {
    std::string d, p, f;
    // The drive part is "C:" or the UNC server and share, and the path part ends in a backslash
    // with any forward slashes turned into backslashes.
    SplitPath(c.name, d, p, f);
    EXPECT_EQ(d, c.drive) << c.name;
    EXPECT_EQ(p, c.path) << c.name;
    EXPECT_EQ(f, c.file) << c.name;
  }
}

TEST(PathHelpers, BackslashPositionsAndParentRefs) {
  // In "C:\A\B", 2 and 4 are the zero-based indices of the first and second backslash; with no
  // third one the result is the length, 6.
  EXPECT_EQ(PosBeforeNthBackslash("C:\\A\\B", 1), 2);
  EXPECT_EQ(PosBeforeNthBackslash("C:\\A\\B", 2), 4);
  EXPECT_EQ(PosBeforeNthBackslash("C:\\A\\B", 3), 6);
  std::string s = "..\\..\\a\\..\\b";
  // Only the leading "..\" pieces go; a ".." inside the path stays.
  StripParentRefs(s);
  EXPECT_EQ(s, "a\\..\\b");
  std::string d = "C:\\X\\Y.TXT";
  DropDrive(d);
  EXPECT_EQ(d, "X\\Y.TXT");
  std::vector<std::string> parts;
  SplitFolders("A\\B\\", parts);
  EXPECT_EQ(parts, (std::vector<std::string>{"A", "B"}));
  parts.clear();
  // A trailing backslash adds no empty last piece, but an empty path still yields one empty piece.
  SplitFolders("", parts);
  EXPECT_EQ(parts, (std::vector<std::string>{""}));
}

TEST(ReverseBits16, KeepsHighBits) {
  struct Case {
    int32_t in, out;
  } cases[] = {{0x0001, 0x8000}, {0x00F0, 0x0F00}, {0x12340001, 0x12348000}, {0xFFFF, 0xFFFF}, {0x8000, 0x0001}};
  for (const Case& c : cases) {
    int32_t v = c.in;
    ReverseBits16(v);
    EXPECT_EQ(v, c.out);
  }
}

class Folders : public testsupport::ScratchDrive {
protected:
  Folders() : ScratchDrive("abutils") {}
  void SetUp() override {
    ScratchDrive::SetUp();
    // Relative paths in the cases then resolve against the drive's root folder.
    winhost::SetCurrentDir("C:\\");
  }
  // Checks on the host side, not through the code under test.
  bool hostDir(const std::string& rel) { return std::filesystem::is_directory(root_ / rel); }
};

TEST_F(Folders, DirExistsTable) {
  std::filesystem::create_directories(root_ / "DATA");
  std::ofstream(root_ / "file.txt") << "x";
  struct Case {
    const char* path;
    bool exists;
  } cases[] = {{"C:\\DATA", true}, {"C:\\data", true}, {"C:\\DATA\\", true}, {"C:\\", true},
               {"C:\\*", false},   {"C:\\DAT?", false}, {"C:\\missing", false}, {"C:\\file.txt", false},
               {"Q:\\", false}};
  for (const Case& c : cases) EXPECT_EQ(DirExists(c.path), c.exists) << c.path;
}

TEST_F(Folders, CreateDirTreeMakesEveryMissingLevel) {
  CreateDirTree("C:\\A\\B\\C");
  EXPECT_TRUE(hostDir("A/B/C"));
  CreateDirTree("C:\\A\\B\\C\\");  // all there: nothing to do, no error
  CreateDirTree("C:\\T\\");
  EXPECT_TRUE(hostDir("T"));
}

TEST_F(Folders, CreateDirTreeCreatesTheFirstLevelOfARelativePath) {
  ASSERT_TRUE(winhost::SetCurrentDir("C:\\"));
  CreateDirTree("REL\\SUB");
  EXPECT_TRUE(hostDir("REL/SUB"));
  CreateDirTree("ONE");
  EXPECT_TRUE(hostDir("ONE"));
  // A path rooted without a drive lands on the current drive, which is C: here.
  CreateDirTree("\\ROOTED\\X");
  EXPECT_TRUE(hostDir("ROOTED/X"));
}

TEST_F(Folders, CreateDirTreeFailureRaisesInOutErrorWithTheSystemCode) {
  std::ofstream(root_ / "plain") << "x";
  try {
    // A plain file where a folder level must go makes the creation fail.
    CreateDirTree("C:\\plain\\sub");
    ADD_FAILURE();
  } catch (const EInOutError& e) {
    EXPECT_NE(e.ErrorCode, 0);
  }
  // A server and share are never created: the UNC name has no host folder.
  EXPECT_THROW(CreateDirTree("\\\\SRV\\SH\\A"), EInOutError);
}

// In a process started afresh, which has one thread, the lock costs nothing:
// the case runs itself again in such a process and checks there.
TEST(PadLock, SingleThreadCostsNothing) {
  // Taken only in the child process that the outer branch starts; in it, Engage leaves the count
  // at 0 both ways.
  if (std::getenv("PADLOCK_ONE_THREAD") != nullptr) {
    ASSERT_FALSE(IsMultiThread());
    TAbPadLock lock;
    lock.Engage(true);
    EXPECT_EQ(lock.Count(), 0);
    lock.Engage(false);
    EXPECT_EQ(lock.Count(), 0);
    return;
  }
  // Runs this same executable with only this test selected and the variable set; std::system
  // returns 0 only when the child's test passes.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string command =
      "PADLOCK_ONE_THREAD=1 '" + self + "' --gtest_filter=PadLock.SingleThreadCostsNothing > /dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0);
}

// Any thread makes the process one of several threads, whoever starts it: from
// then on the lock is entered, serializes the threads, and only the thread
// inside leaves it.
TEST(PadLock, OnceASecondThreadHasRunTheLockHoldsOffTheOthers) {
  // Starting and joining an empty thread is enough to make IsMultiThread true from then on.
  std::thread([] {}).join();
  EXPECT_TRUE(IsMultiThread());
  TAbPadLock lock;
  lock.Engage(true);
  // The lock is re-entrant for its owner: two entries count 2.
  lock.Engage(true);
  EXPECT_EQ(lock.Count(), 2);
  std::atomic<bool> entered{false}, leftForeign{false};
  std::thread foreign([&] { lock.Engage(false); leftForeign = true; });
  foreign.join();
  EXPECT_TRUE(leftForeign);
  EXPECT_EQ(lock.Count(), 2);  // a thread that is not inside leaves nothing
  std::thread other([&] {
    lock.Engage(true);
    entered = true;
    lock.Engage(false);
  });
  // The other thread must still wait while the count is 2, and again after one release leaves it
  // at 1.
  EXPECT_FALSE(testsupport::WaitFor([&] { return entered.load(); }, std::chrono::milliseconds(200)));
  lock.Engage(false);
  EXPECT_FALSE(testsupport::WaitFor([&] { return entered.load(); }, std::chrono::milliseconds(100)));
  lock.Engage(false);
  lock.Engage(false);  // one release too many: nothing to leave
  // The second release frees the lock, and the extra one has no effect, so the other thread gets
  // in and leaves the count at 0.
  EXPECT_TRUE(testsupport::WaitFor([&] { return entered.load(); }));
  other.join();
  EXPECT_EQ(lock.Count(), 0);
}

TEST(PadLock, ThreadsInsideTheLockNeverOverlap) {
  std::thread([] {}).join();
  TAbPadLock lock;
  std::atomic<int> inside{0}, most{0};
  auto work = [&] {
    for (int i = 0; i < 2000; ++i) {
      lock.Engage(true);
      // Records the most threads ever inside at once; with the lock held this can only be 1.
      most = std::max(most.load(), ++inside);
      std::this_thread::yield();
      --inside;
      lock.Engage(false);
    }
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  EXPECT_EQ(most.load(), 1);
}

}  // namespace
