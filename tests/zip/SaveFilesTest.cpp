// The file a save writes the new archive into: where it is made, how it takes the
// archive's place, and that nothing of it stays behind, on success, failure or a
// killed process. Each case runs on both of the host's roads: a file without a
// name until it is complete, and a named private file where the host has none
// of those. Archives are made by Info-ZIP zip and judged by unzip -t, 7zz t and
// python's zipfile.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "ChildProcess.h"
#include "Cases.h"
#include "FileSys.h"
#include "TempFiles.h"
#include "WriterTestSupport.h"

namespace {

using namespace ziptest;

const std::string kMakeThree = "cd src && zip -q -X ../a.zip one.txt two.bin three.txt";

void renameFirst(TAbZipArchive& a, const std::string& name) { a.RenameItem(a.ItemAt(0), name); }

enum class Road { Unnamed, Named };

void PrintTo(Road r, std::ostream* os) { *os << (r == Road::Unnamed ? "Unnamed" : "Named"); }

std::string RoadName(const ::testing::TestParamInfo<Road>& info) {
  return info.param == Road::Unnamed ? "Unnamed" : "Named";
}

class SaveFiles : public WriterDrive, public ::testing::WithParamInterface<Road> {
protected:
  void SetUp() override {
    WriterDrive::SetUp();
    winhost::SetUnnamedTemporaries(GetParam() == Road::Unnamed);
    // The host's folder for temporary files is one of the test's own.
    fs::create_directories(root_ / "tmp");
    fs::permissions(root_ / "tmp", fs::perms::all | fs::perms::sticky_bit);
    SetEnv("TMPDIR", (root_ / "tmp").c_str());
  }
  void TearDown() override {
    winhost::SetUnnamedTemporaries(true);
    for (const char* folder : {"ro", "tmp"})
      if (fs::exists(root_ / folder)) fs::permissions(root_ / folder, fs::perms::owner_all, fs::perm_options::add);
    WriterDrive::TearDown();
  }
  bool named() const { return GetParam() == Road::Named; }

  // The names in a folder of the scratch folder ("" for itself), but src.
  std::set<std::string> namesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(root_ / folder))
      if (e.path().filename() != "src") names.insert(e.path().filename().string());
    return names;
  }
};

// While the save runs, a named road's file is private to its owner; the other
// road's file is in no folder at all. Afterwards the archive has its permission
// bits again and the folder holds nothing else.
TEST_P(SaveFiles, TheNewFileIsPrivateUntilItTakesTheArchivesPlaceWithItsPermissions) {
  sh(kMakeThree + " && chmod 640 ../a.zip");
  auto a = openForWriting("C:\\a.zip");
  std::vector<std::string> seen;
  a->OnArchiveProgress = [&](void*, uint8_t, bool&) {
    for (const std::string& n : namesIn("")) {
      if (n == "a.zip" || n == "tmp") continue;
      struct stat st {};
      ::stat((root_ / n).c_str(), &st);
      seen.push_back(n.substr(0, 3) + ":" + std::to_string(st.st_mode & 0777));
    }
  };
  renameFirst(*a, "uno.txt");
  a->Save();
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()),
            named() ? std::set<std::string>{"abr:384"} : std::set<std::string>{});
  struct stat st {};
  ::stat((root_ / "a.zip").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(namesIn(""), (std::set<std::string>{"a.zip", "tmp"}));
  EXPECT_EQ(peerFailures("a.zip"), "");
}

// A process killed in the middle of a save leaves the archive as it was. On the
// named road its file stays until the next save in that folder, which removes
// it, but never removes the file of a save that still runs, nor a file of
// another kind.
TEST_P(SaveFiles, AKilledSaveLeavesTheArchiveAndNoFileOfItsOwnPastTheNextSave) {
  writeFile("src/big.bin", randomBytes(3 << 20, 5));
  sh("cd src && zip -q -X -0 ../a.zip one.txt big.bin three.txt && cp ../a.zip ../b.zip");
  const std::string before = readFile("a.zip");
  testsupport::ChildProcess child([&](int ready) {
    auto a = openForWriting("C:\\a.zip");
    a->OnArchiveProgress = [&](void*, uint8_t p, bool&) {
      if (p == 60) {
        testsupport::ChildProcess::Tell(ready, "w");
        testsupport::ChildProcess::AwaitKill();
      }
    };
    renameFirst(*a, "x.txt");
    a->Save();
    return 3;
  });
  ASSERT_TRUE(child.Started());
  ASSERT_TRUE(child.AwaitWord());
  std::set<std::string> during = namesIn("");
  during.erase("a.zip");
  during.erase("b.zip");
  during.erase("tmp");
  ASSERT_EQ(during.size(), named() ? 1u : 0u);
  const std::string partial = named() ? *during.begin() : "";
  if (named()) {
    EXPECT_GT(fs::file_size(root_ / partial), fs::file_size(root_ / "src/big.bin"));
    // Another save in the folder leaves the running one's file alone.
    auto b = openForWriting("C:\\b.zip");
    renameFirst(*b, "b.txt");
    b->Save();
    EXPECT_TRUE(fs::exists(root_ / partial));
  }
  EXPECT_TRUE(WIFSIGNALED(child.Kill()));
  EXPECT_EQ(readFile("a.zip"), before);
  EXPECT_EQ(peerFailures("a.zip"), "");

  // Only this kind of file is taken for a save's: a user's own is not.
  writeFile("notes.tmp", "mine");
  auto a = openForWriting("C:\\a.zip");
  renameFirst(*a, "y.txt");
  a->Save();
  EXPECT_EQ(namesIn(""), (std::set<std::string>{"a.zip", "b.zip", "notes.tmp", "tmp"}));
  EXPECT_EQ(peerFailures("a.zip"), "");
  EXPECT_EQ(load("C:\\a.zip")->ItemAt(0)->GetStoredName(), "y.txt");
}

// An archive on a memory or handle stream is written through the host's folder for
// temporary files, which the save leaves as it found it, whether it succeeds or fails.
TEST_P(SaveFiles, ASaveOnAMemoryOrHandleStreamLeavesNothingInTheTemporaryFolder) {
  sh(kMakeThree);
  const std::string bytes = readFile("a.zip");
  enum Kind { Memory, Handle };
  const struct {
    Kind Stream;
    bool Fails;
  } cases[] = {{Memory, false}, {Memory, true}, {Handle, false}, {Handle, true}};
  testsupport::ForEachCase(cases, [&](const auto& c) {
    SCOPED_TRACE(std::string(c.Stream == Memory ? "memory" : "handle") + (c.Fails ? ", aborted" : ""));
    writeFile("h.zip", bytes);
    const int fd = ::open((root_ / "h.zip").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    {
      auto a = openForWriting("C:\\a.zip");
      delete a->Stream;
      a->Stream = nullptr;
      if (c.Stream == Memory)
        a->Stream = new TMemoryStream(std::vector<uint8_t>(bytes.begin(), bytes.end()));
      else
        a->Stream = new THandleStream(fd);
      if (c.Fails) a->OnArchiveProgress = [](void*, uint8_t p, bool& abort) { abort = p == 90; };
      renameFirst(*a, "uno.txt");
      if (c.Fails)
        EXPECT_THROW(a->Save(), EAbUserAbort);
      else
        a->Save();
      EXPECT_EQ(namesIn("tmp"), std::set<std::string>{});
      if (c.Stream == Memory && !c.Fails) {
        auto* m = dynamic_cast<TMemoryStream*>(a->Stream);
        ASSERT_NE(m, nullptr);
        writeFile("h.zip", std::string(reinterpret_cast<const char*>(m->Memory()), static_cast<size_t>(m->Size())));
      }
    }
    ::close(fd);
    EXPECT_EQ(namesIn("tmp"), std::set<std::string>{});
    EXPECT_EQ(readFile("a.zip"), bytes);
    EXPECT_EQ(peerFailures("h.zip"), "");
    EXPECT_EQ(load("C:\\h.zip")->ItemAt(0)->GetStoredName(), c.Fails ? "one.txt" : "uno.txt");
  });
}

// What a save in the child process, as a user who may not write in the folder ro
// (nobody, when the tests run as root as they do in CI: root would write there
// anyway), tells of itself: "saved" or the error's message.
std::string SaveAsAnotherUser(const std::string& archive) {
  testsupport::ChildProcess child([&](int report) {
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
      return 4;
    try {
      auto a = openForWriting(archive);
      renameFirst(*a, "uno.txt");
      a->Save();
      testsupport::ChildProcess::Tell(report, "saved");
    } catch (const Exception& e) {
      testsupport::ChildProcess::Tell(report, e.Message());
    }
    return 0;
  });
  if (!child.Started()) return "no child";
  std::string said = child.ReadAll();
  const int status = child.Wait();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? said : "child ended with " + std::to_string(status);
}

// The user's archive in a folder the user cannot write: ro and its archive belong
// to nobody but root may write in ro (or, for a user who is not root, to that
// user, with ro's write bit taken away).
void MakeFolderTheUserCannotWrite(const fs::path& root, const fs::path& archive) {
  fs::create_directories(root / "ro");
  fs::rename(archive, root / "ro" / "a.zip");
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown((root / "ro" / "a.zip").c_str(), 65534, 65534), 0);
  }
  fs::permissions(root / "ro", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
}

// There the new archive is made in the folder for temporary files and copied into
// the archive's file, which stays the user's.
TEST_P(SaveFiles, AnArchiveInAFolderTheUserCannotWriteIsSavedThroughTheTemporaryFolder) {
  sh(kMakeThree);
  MakeFolderTheUserCannotWrite(root_, root_ / "a.zip");
  struct stat was {};
  ASSERT_EQ(::stat((root_ / "ro/a.zip").c_str(), &was), 0);
  EXPECT_EQ(SaveAsAnotherUser("C:\\ro\\a.zip"), "saved");
  struct stat now {};
  ASSERT_EQ(::stat((root_ / "ro/a.zip").c_str(), &now), 0);
  EXPECT_EQ(now.st_ino, was.st_ino);
  EXPECT_EQ(now.st_uid, was.st_uid);
  EXPECT_EQ(now.st_gid, was.st_gid);
  EXPECT_EQ(namesIn("ro"), std::set<std::string>{"a.zip"});
  EXPECT_EQ(namesIn("tmp"), std::set<std::string>{});
  EXPECT_EQ(peerFailures("ro/a.zip"), "");
  EXPECT_EQ(load("C:\\ro\\a.zip")->ItemAt(0)->GetStoredName(), "uno.txt");
}

// When the folder for temporary files takes no new file either, the save fails
// naming the archive's folder, and the archive stays byte for byte as it was.
TEST_P(SaveFiles, WhenNoFolderTakesTheNewFileTheErrorNamesTheArchivesFolder) {
  sh(kMakeThree);
  const std::string before = readFile("a.zip");
  MakeFolderTheUserCannotWrite(root_, root_ / "a.zip");
  fs::permissions(root_ / "tmp", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
  EXPECT_EQ(SaveAsAnotherUser("C:\\ro\\a.zip"), "Cannot create file C:\\ro\\");
  EXPECT_EQ(readFile("ro/a.zip"), before);
  EXPECT_EQ(namesIn("ro"), std::set<std::string>{"a.zip"});
  EXPECT_EQ(namesIn("tmp"), std::set<std::string>{});
}

// A save that replaces another user's archive by a rename (root's) gives the new
// file the archive's owner and group.
TEST_P(SaveFiles, AReplacedArchiveKeepsItsOwnerAndGroup) {
  sh(kMakeThree);
  const uid_t owner = ::geteuid() == 0 ? 65534 : ::geteuid();
  const gid_t group = ::geteuid() == 0 ? 65534 : ::getegid();
  ASSERT_EQ(::chown((root_ / "a.zip").c_str(), owner, group), 0);
  struct stat was {};
  ASSERT_EQ(::stat((root_ / "a.zip").c_str(), &was), 0);
  auto a = openForWriting("C:\\a.zip");
  renameFirst(*a, "uno.txt");
  a->Save();
  struct stat now {};
  ASSERT_EQ(::stat((root_ / "a.zip").c_str(), &now), 0);
  EXPECT_NE(now.st_ino, was.st_ino);  // a new file took the archive's place
  EXPECT_EQ(now.st_uid, owner);
  EXPECT_EQ(now.st_gid, group);
  EXPECT_EQ(peerFailures("a.zip"), "");
}

INSTANTIATE_TEST_SUITE_P(Roads, SaveFiles, ::testing::Values(Road::Unnamed, Road::Named), RoadName);

}  // namespace
