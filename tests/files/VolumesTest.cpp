// Drives as volumes: removable drives, their capacities (against a real small tmpfs
// too), volume labels that travel with a disk, and private scratch files.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <vector>

#include "ChildProcess.h"
#include "DriveMap.h"
#include "ScratchDrive.h"
#include "FileSys.h"
#include "Streams.h"
#include "TempFiles.h"
#include "Volumes.h"

namespace fs = std::filesystem;

namespace {

// Drive C: on root_/c; A: and B: on root_/a and root_/b through the config
// file, A: removable. What a case sets of these variables is undone after it.
class Volumes : public testsupport::ScratchDrive {
protected:
  Volumes() : ScratchDrive("volumes", 'C', "c") {}
  void SetUp() override {
    ScratchDrive::SetUp();
    for (const char* d : {"a", "b"}) fs::create_directories(root_ / d);
    SetEnv("WINHOST_CONFIG", (root_ / "winhost.ini").c_str());
    std::ofstream(root_ / "winhost.ini") << "[Drives]\nA=" << (root_ / "a").string() << "\na.type = Removable\nA.Capacity=1000\nB="
                                         << (root_ / "b").string() << "\nB.Capacity=50\n[Other]\nC.Type=removable\n";
    for (const char* v : {"WINHOST_DRIVE_A", "WINHOST_DRIVE_B", "WINHOST_DRIVE_A_TYPE", "WINHOST_DRIVE_A_CAPACITY",
                          "WINHOST_DRIVE_C_TYPE", "WINHOST_DRIVE_C_CAPACITY"})
      SetEnv(v, nullptr);
    winhost::ReloadDriveMap();
  }
  void fill(const fs::path& p, size_t n) { std::ofstream(p, std::ios::binary) << std::string(n, 'x'); }
  // Writes n bytes in one call; the error's text, or "" when all went.
  std::string writeAll(const std::string& name, size_t n, uint16_t mode = fmCreate) {
    try {
      TFileStream f(name, mode);
      std::string bytes(n, 'y');
      f.WriteBuffer(bytes.data(), static_cast<int64_t>(n));
      return "";
    } catch (const Exception& e) {
      return e.Message();
    }
  }
};

TEST_F(Volumes, DriveTypesComeFromTheEnvironmentThenTheDrivesSection) {
  using winhost::TDriveType;
  EXPECT_EQ(winhost::GetDriveType("A:\\"), TDriveType::Removable);
  EXPECT_EQ(winhost::GetDriveType("b:\\"), TDriveType::Fixed);
  EXPECT_EQ(winhost::GetDriveType("C:\\"), TDriveType::Fixed);  // a Type outside [Drives] counts for nothing
  EXPECT_EQ(winhost::GetDriveType("Q:\\"), TDriveType::NoRootDir);
  EXPECT_EQ(winhost::GetDriveType(""), TDriveType::NoRootDir);
  setenv("WINHOST_DRIVE_C_TYPE", "removable", 1);
  winhost::ReloadDriveMap();
  EXPECT_EQ(winhost::GetDriveType("C:\\"), TDriveType::Removable);
  EXPECT_EQ(winhost::DriveCapacity('A'), 1000);
  EXPECT_EQ(winhost::DriveCapacity('B'), std::nullopt);  // only a removable drive has one
  EXPECT_EQ(winhost::DriveCapacity('C'), std::nullopt);
  setenv("WINHOST_DRIVE_C_CAPACITY", "12x", 1);
  winhost::ReloadDriveMap();
  EXPECT_EQ(winhost::DriveCapacity('C'), std::nullopt);
  setenv("WINHOST_DRIVE_A_CAPACITY", "77", 1);
  winhost::ReloadDriveMap();
  EXPECT_EQ(winhost::DriveCapacity('A'), 77);
}

// The drive map alone reads [Drives]: a drive's folder, type and capacity follow
// one set of key rules and come from one reading of the file.
TEST_F(Volumes, FoldersTypesAndCapacitiesAreReadByOneSetOfRules) {
  using winhost::TDriveType;
  std::ofstream(root_ / "winhost.ini") << "[drives]\n a: = " << (root_ / "b").string()
                                       << "\nA:.TYPE = removable\n\ta.capacity=700\n; A.Capacity=1\n# a:.capacity=2\n"
                                       << "B=" << (root_ / "a").string() << "\nb:.Type=removable\nB.Type=\n";
  winhost::ReloadDriveMap();
  EXPECT_EQ(winhost::DriveFolder('A'), root_ / "b");
  EXPECT_EQ(winhost::GetDriveType("A:\\"), TDriveType::Removable);
  EXPECT_EQ(winhost::DriveCapacity('A'), 700);
  EXPECT_EQ(winhost::DriveFolder('B'), root_ / "a");
  EXPECT_EQ(winhost::GetDriveType("B:\\"), TDriveType::Removable);  // an empty value is passed over

  // A changed file counts for folders and volumes alike once the map is read again.
  std::ofstream(root_ / "winhost.ini") << "[Drives]\nA=" << (root_ / "a").string() << "\nA.Type=removable\nA.Capacity=123456\n";
  EXPECT_EQ(winhost::DriveFolder('A'), root_ / "b");
  EXPECT_EQ(winhost::DriveCapacity('A'), 700);
  winhost::ReloadDriveMap();
  EXPECT_EQ(winhost::DriveFolder('A'), root_ / "a");
  EXPECT_EQ(winhost::DriveCapacity('A'), 123456);
  EXPECT_EQ(winhost::GetDriveType("B:\\"), TDriveType::NoRootDir);
}

TEST_F(Volumes, AWritePastTheCapacityFailsAsOnAFullDisk) {
  fill(root_ / "a/OLD.BIN", 600);
  EXPECT_EQ(winhost::RoomForFile("A:\\NEW.BIN"), 400);
  EXPECT_EQ(writeAll("A:\\NEW.BIN", 400), "");
  EXPECT_EQ(writeAll("A:\\NEW.BIN", 401), "Stream write error");
  EXPECT_EQ(fs::file_size(root_ / "a/NEW.BIN"), 400u);  // what fitted is on the disk
  // The file's own bytes do not count against it, nor the label: OLD.BIN may take
  // all that NEW.BIN leaves.
  ASSERT_EQ(winhost::SetVolumeLabel('A', "PKBACK# 001"), 0);
  EXPECT_EQ(writeAll("A:\\OLD.BIN", 600, fmOpenReadWrite), "");
  EXPECT_EQ(writeAll("A:\\OLD.BIN", 601, fmOpenReadWrite), "Stream write error");
  // A drive without a capacity takes anything.
  EXPECT_EQ(writeAll("B:\\BIG.BIN", 5000), "");
}

// The same on a real disk that fills up: a 64 KiB tmpfs mounted in a mount
// namespace of a child process. A host that mounts none (no right to) gets the
// capacity-limited drive in its place, and the run says so.
TEST_F(Volumes, ARealFullDiskFailsWithTheSameError) {
  fs::create_directories(root_ / "tmpfs");
  testsupport::ChildProcess child([&](int report) {
    std::string result;
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", (root_ / "tmpfs").c_str(), "tmpfs", 0, "size=64k") != 0) {
      result = "no mount";
    } else {
      // A: is the tmpfs alone, no capacity of the config file's.
      setenv("WINHOST_DRIVE_A", (root_ / "tmpfs").c_str(), 1);
      setenv("WINHOST_CONFIG", (root_ / "none.ini").c_str(), 1);
      winhost::ReloadDriveMap();
      result = winhost::DriveCapacity('A') ? "a capacity" : writeAll("A:\\FULL.BIN", 200000);
      ::umount((root_ / "tmpfs").c_str());
    }
    testsupport::ChildProcess::Tell(report, result);
    return 0;
  });
  ASSERT_TRUE(child.Started());
  std::string result = child.ReadAll();
  child.Wait();
  if (result == "no mount") {
    std::printf("this host refuses to mount a tmpfs: the full disk is the drive of 1000 bytes' capacity instead\n");
    ASSERT_EQ(winhost::DriveCapacity('A'), 1000);
    result = writeAll("A:\\FULL.BIN", 200000);
    EXPECT_EQ(fs::file_size(root_ / "a/FULL.BIN"), 1000u);
  }
  EXPECT_EQ(result, "Stream write error");
}

TEST_F(Volumes, ALabelTravelsWithItsDisk) {
  EXPECT_EQ(winhost::GetVolumeLabel('A'), std::nullopt);
  EXPECT_EQ(winhost::SetVolumeLabel('A', "PKBACK# 001"), 0);
  EXPECT_EQ(winhost::SetVolumeLabel('B', "FIXED"), ENOTSUP);
  EXPECT_EQ(winhost::SetVolumeLabel('Q', "NONE"), ENOENT);
  EXPECT_EQ(winhost::GetVolumeLabel('a'), "PKBACK# 001");
  fill(root_ / "a/data.bin", 10);
  winhost::EjectDisk('A', root_ / "shelf1");
  EXPECT_TRUE(fs::is_empty(root_ / "a"));
  EXPECT_EQ(winhost::GetVolumeLabel('A'), std::nullopt);
  EXPECT_EQ(winhost::SetVolumeLabel('A', "PKBACK# 002"), 0);
  winhost::EjectDisk('A', root_ / "shelf2");
  winhost::InsertDisk('A', root_ / "shelf1");
  EXPECT_EQ(winhost::GetVolumeLabel('A'), "PKBACK# 001");
  EXPECT_TRUE(fs::exists(root_ / "a/data.bin"));
  winhost::InsertDisk('A', root_ / "shelf2");
  EXPECT_EQ(winhost::GetVolumeLabel('A'), "PKBACK# 002");
  EXPECT_FALSE(fs::exists(root_ / "a/data.bin"));
  EXPECT_THROW(winhost::EjectDisk('Q', root_ / "shelf3"), EInOutError);
}

TEST_F(Volumes, ScratchFilesArePrivateUniqueAndBesideTheirTarget) {
  std::set<std::string> names;
  for (int i = 0; i < 20; ++i) {
    auto f = winhost::CreateUniqueFile("C:\\", "abr");
    const std::string n = f->FileName();
    EXPECT_EQ(n.rfind("C:\\abr", 0), 0u) << n;
    EXPECT_EQ(n.substr(n.size() - 4), ".tmp") << n;
    struct stat st {};
    ASSERT_EQ(::stat(winhost::ToHostPath(n).c_str(), &st), 0) << n;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << n;
    names.insert(n);
  }
  EXPECT_EQ(names.size(), 20u);
  EXPECT_THROW(winhost::CreateUniqueFile("C:\\missing", "abr"), EFCreateError);

  // The replacement takes the target's permissions, and a link leads to its file.
  fill(root_ / "c/target.zip", 5);
  fs::permissions(root_ / "c/target.zip", fs::perms(0640));
  fs::create_symlink(root_ / "c/target.zip", root_ / "c/link.zip");
  EXPECT_EQ(winhost::ResolvedFolder("C:\\link.zip"), "C:\\");
  auto f = winhost::CreateUniqueFile("C:\\", "abr");
  f->WriteBuffer("new", 3);
  const std::string n = f->FileName();
  f.reset();
  EXPECT_EQ(winhost::ReplaceFile(n, "C:\\link.zip"), 0);
  EXPECT_TRUE(fs::is_symlink(root_ / "c/link.zip"));
  EXPECT_EQ(fs::file_size(root_ / "c/target.zip"), 3u);
  EXPECT_EQ(static_cast<unsigned>(fs::status(root_ / "c/target.zip").permissions()), 0640u);
  EXPECT_NE(winhost::ReplaceFile("C:\\gone.tmp", "C:\\target.zip"), 0);
  EXPECT_EQ(fs::file_size(root_ / "c/target.zip"), 3u);
}

}  // namespace
