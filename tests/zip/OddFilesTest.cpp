// Files that are not what an archive should be: a device, a link to one or a pipe
// given as the archive, a central directory cut short behind the end record that
// was kept, and the scratch stream's swap file, which must never be left behind
// under a name. Peers (unzip -t, 7zz t, python's zipfile) judge the cut archives.
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "AbVMStrm.h"
#include "Cases.h"
#include "ChildProcess.h"
#include "FileSys.h"
#include "WriterTestSupport.h"

namespace {

using namespace ziptest;
using testsupport::ChildProcess;

// Runs Body in a child process that may take at most ten seconds, so that an open
// that waits or a crash ends that child only; what the child wrote to the pipe,
// and "(ended by signal N)" when it did not exit.
std::string InAChild(const std::function<std::string()>& Body) {
  ChildProcess child([&](int pipe) {
    ::alarm(10);
    std::string text;
    try {
      text = Body();
    } catch (const Exception& e) {
      text = std::string(e.ClassName()) + ": " + e.Message();
    }
    ChildProcess::Tell(pipe, text);
    return 0;
  });
  if (!child.Started()) return "(no child)";
  std::string text = child.ReadAll();
  const int status = child.Wait();
  if (WIFSIGNALED(status)) text += "(ended by signal " + std::to_string(WTERMSIG(status)) + ")";
  return text;
}

class OddFiles : public WriterDrive {};

// Each odd file is given as the archive to the reader, to the writer and to the
// unzip component; each refuses it at once with the same words, reading nothing.
// (A writer that took /dev/zero for an empty archive would go on to save it.)
TEST_F(OddFiles, AFileThatIsNotARegularFileIsRefusedBeforeItIsRead) {
  ASSERT_EQ(::mkfifo((root_ / "pipe.zip").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", root_ / "zero-link.zip");
  fs::create_symlink("pipe.zip", root_ / "pipe-link.zip");
  const struct {
    const char* name;
    const char* file;  // Windows form
  } odd[] = {
      {"the zero device", "Z:\\dev\\zero"},
      {"the random device", "Z:\\dev\\urandom"},
      {"a link to a device", "C:\\zero-link.zip"},
      {"a pipe", "C:\\pipe.zip"},
      {"a link to a pipe", "C:\\pipe-link.zip"},
  };
  const struct {
    const char* name;
    std::function<void(const std::string&)> open;
  } users[] = {
      {"reader", [](const std::string& f) { load(f); }},
      // Opened for writing and loaded only: a save that got this far would put its new
      // file in the device's place, which a process that may write /dev must never try.
      {"writer", [](const std::string& f) { openForWriting(f); }},
      {"unzip component",
       [](const std::string& f) {
         TAbUnZipper z(nullptr);
         z.SetFileName(f);
         z.ExtractMatching("*.*");
       }},
  };
  for (const auto& file : odd)
    for (const auto& user : users) {
      const std::string result = InAChild([&] {
        user.open(file.file);
        return std::string("opened");
      });
      EXPECT_EQ(result, std::string("EFOpenError: Cannot open file ") + file.file + ": it is not a regular file")
          << user.name << " given " << file.name;
    }
  // Nothing was written beside them, and the devices are what they were.
  for (const char* name : {"pipe.zip", "zero-link.zip", "pipe-link.zip"}) EXPECT_TRUE(fs::exists(fs::symlink_status(root_ / name)));
  EXPECT_TRUE(fs::is_fifo(root_ / "pipe.zip"));
  EXPECT_TRUE(fs::is_character_file("/dev/zero"));
  EXPECT_TRUE(fs::is_character_file("/dev/urandom"));
  EXPECT_EQ(leftovers(), "");
}

// A part of a split set that is a pipe where a file should be: the entry that
// runs on into it fails at once, and the entries before it are extracted.
TEST_F(OddFiles, APartOfASplitSetThatIsNotARegularFileFailsItsEntryWithoutWaiting) {
  writeFile("src/a.txt", sampleText(3000, 31));
  writeFile("src/big.bin", randomBytes(150000, 32));
  sh("cd src && zip -q -X -0 -s 64k ../set.zip a.txt big.bin");
  ASSERT_TRUE(fs::exists(root_ / "set.z02"));
  fs::remove(root_ / "set.z02");
  ASSERT_EQ(::mkfifo((root_ / "set.z02").c_str(), 0600), 0);
  fs::create_directories(root_ / "out");
  const std::string result = InAChild([&] {
    std::string failures;
    TAbUnZipper z(nullptr);
    z.OnProcessItemFailure = [&](void*, TAbArchiveItem* item, TAbProcessType, TAbErrorClass, int32_t) {
      failures += item->GetStoredName() + ";";
    };
    z.SetFileName("C:\\set.zip");
    z.SetBaseDirectory("C:\\out");
    z.ExtractMatching("*.*");
    return failures;
  });
  EXPECT_EQ(result, "big.bin;");
  EXPECT_EQ(readFile("out/a.txt"), readFile("src/a.txt"));
  EXPECT_TRUE(fs::is_fifo(root_ / "set.z02"));
}

// A stream on a device or a pipe that is not an archive's: its size is asked of
// the host, whether or not it reads ahead.
TEST_F(OddFiles, TheSizeOfAStreamOnADeviceOrAPipeIsTheHostsAnswer) {
  ASSERT_EQ(::mkfifo((root_ / "pipe").c_str(), 0600), 0);
  const struct {
    const char* name;
    const char* file;
    uint16_t mode;
    const char* size;
  } cases[] = {
      {"zero device, reading ahead", "Z:\\dev\\zero", fmOpenRead | fmShareDenyNone, "0"},
      {"zero device, read and write", "Z:\\dev\\zero", fmOpenReadWrite | fmShareDenyNone, "0"},
      {"null device, reading ahead", "Z:\\dev\\null", fmOpenRead | fmShareDenyNone, "0"},
      {"pipe, read and write", "C:\\pipe", fmOpenReadWrite | fmShareDenyNone, "-1"},
  };
  for (const auto& c : cases) {
    const std::string result = InAChild([&] {
      TFileStream s(c.file, c.mode);
      const int64_t size = s.Size();
      // A seek to the end finds the same place.
      return std::to_string(size) + (s.Seek(0, soEnd) == size ? "" : " (the end lies elsewhere)");
    });
    EXPECT_EQ(result, c.size) << c.name;
  }
}

// ---------------------------------------------------------------------------
// A central directory cut short

class CutDirectory : public WriterDrive {
protected:
  void SetUp() override {
    WriterDrive::SetUp();
    sh("python3 -c \"import zipfile\n"
       "z=zipfile.ZipFile('full.zip','w')\n"
       "for i in range(20): z.writestr(zipfile.ZipInfo('f%02d.txt' % i, (2005, 6, 7, 8, 9, 10)), 'entry %d ' % i * 9)\n"
       "z.close()\"");
    full_ = readFile("full.zip");
    const size_t eocd = full_.size() - 22;
    size_t at = le32(eocd + 16);
    while (at < eocd) {
      headers_.push_back(at);
      at += 46 + le16(at + 28) + le16(at + 30) + le16(at + 32);
    }
    headers_.push_back(eocd);
    ASSERT_EQ(headers_.size(), 21u);
  }
  size_t le16(size_t at) const { return uint8_t(full_[at]) | uint8_t(full_[at + 1]) << 8; }
  size_t le32(size_t at) const { return le16(at) | le16(at + 2) << 16; }
  // The archive without the central headers from..to (0-based, to excluded), the
  // end record as it was.
  std::string without(size_t from, size_t to) const {
    return full_.substr(0, headers_[from]) + full_.substr(headers_[to]);
  }
  std::string full_;
  std::vector<size_t> headers_;  // where each central header begins, then the end record
};

TEST_F(CutDirectory, ADirectoryWithFewerEntriesThanItsEndRecordCountsIsRefused) {
  const struct {
    const char* name;
    size_t from, to;  // the central headers cut out
    bool loads;
  } cases[] = {
      {"nothing cut", 0, 0, true},
      {"the last header cut", 19, 20, false},
      {"the last ten cut", 10, 20, false},
      {"the first ten cut", 0, 10, false},
      {"one in the middle cut", 7, 8, false},
  };
  testsupport::ForEachCase(cases, [&](const auto& c) {
    SCOPED_TRACE(c.name);
    writeFile("cut.zip", without(c.from, c.to));
    EXPECT_EQ(peerFailures("cut.zip"), c.loads ? "" : "unzip 7zz python ");
    std::string result = "loaded";
    int32_t count = -1;
    try {
      auto a = load("C:\\cut.zip");
      count = a->Count();
    } catch (const Exception& e) {
      result = e.ClassName();
    }
    EXPECT_EQ(result, c.loads ? "loaded" : "EAbZipInvalid");
    EXPECT_EQ(count, c.loads ? 20 : -1);
  });
}

// The end record's directory size counts too: the same twenty entries behind an
// end record that claims one byte more than they take are refused, and one byte
// less loads (a count or size past what is there is no cut).
TEST_F(CutDirectory, ADirectoryShorterThanItsEndRecordsSizeIsRefused) {
  const size_t eocd = full_.size() - 22;
  const uint32_t size = static_cast<uint32_t>(le32(eocd + 12));
  const struct {
    const char* name;
    uint32_t size;
    uint16_t entries;
    const char* result;
  } cases[] = {
      {"size one short", size - 1, 20, "loaded"},
      {"size as written", size, 20, "loaded"},
      {"size one past", size + 1, 20, "EAbZipInvalid"},
      {"count one past", size, 21, "EAbZipInvalid"},
      {"count one short", size, 19, "loaded"},
  };
  for (const auto& c : cases) {
    std::string bytes = full_;
    for (int k = 0; k < 4; ++k) bytes[eocd + 12 + k] = static_cast<char>(c.size >> (8 * k));
    for (size_t at : {eocd + 8, eocd + 10}) {
      bytes[at] = static_cast<char>(c.entries);
      bytes[at + 1] = static_cast<char>(c.entries >> 8);
    }
    writeFile("sized.zip", bytes);
    std::string result = "loaded";
    try {
      load("C:\\sized.zip");
    } catch (const Exception& e) {
      result = e.ClassName();
    }
    EXPECT_EQ(result, c.result) << c.name;
  }
}

// ---------------------------------------------------------------------------
// The scratch stream's swap file

// The names made in a folder and removed from it while Body runs, as the host
// reports them ("+name", "-name"), in order.
std::vector<std::string> NamesMadeIn(const fs::path& folder, const std::function<void()>& Body) {
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  EXPECT_GE(watch, 0);
  EXPECT_GE(::inotify_add_watch(watch, folder.c_str(), IN_CREATE | IN_DELETE | IN_MOVED_TO), 0);
  Body();
  std::vector<std::string> names;
  alignas(inotify_event) char buf[4096];
  for (ssize_t n; (n = ::read(watch, buf, sizeof buf)) > 0;)
    for (char* p = buf; p < buf + n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(p);
      names.push_back(std::string(e->mask & IN_DELETE ? "-" : "+") + (e->len ? e->name : ""));
      p += sizeof(inotify_event) + e->len;
    }
  ::close(watch);
  return names;
}

class SwapFile : public WriterDrive {
protected:
  void TearDown() override {
    winhost::SetUnnamedTemporaries(true);
    WriterDrive::TearDown();
  }
};

// Where the host has files without a name, the swap file never has one, so a
// process killed at any moment leaves nothing; elsewhere it has a name only until
// it is unlinked, at once.
TEST_F(SwapFile, TheSwapFileHasNoNameWhereTheHostAllowsIt) {
  fs::create_directories(root_ / "swap");
  const struct {
    const char* name;
    bool unnamed;
    size_t names;  // made, then removed
  } cases[] = {{"unnamed files allowed", true, 0}, {"unnamed files forbidden", false, 1}};
  for (const auto& c : cases) {
    winhost::SetUnnamedTemporaries(c.unnamed);
    const std::string data = randomBytes(300, 4);
    std::string back(300, '\0');
    const std::vector<std::string> names = NamesMadeIn(root_ / "swap", [&] {
      TAbVirtualMemoryStream s(100, "C:\\swap");
      s.WriteBuffer(data.data(), 300);
      EXPECT_TRUE(s.Swapped()) << c.name;
      s.SetPosition(0);
      s.ReadBuffer(back.data(), 300);
      EXPECT_TRUE(fs::is_empty(root_ / "swap")) << c.name;
    });
    EXPECT_EQ(back, data) << c.name;
    ASSERT_EQ(names.size(), 2 * c.names) << c.name;
    if (c.names == 1) {
      EXPECT_EQ(names[0].substr(0, 6), "+abvms") << c.name;
      EXPECT_EQ(names[1], "-" + names[0].substr(1)) << c.name;
    }
  }
}

}  // namespace
