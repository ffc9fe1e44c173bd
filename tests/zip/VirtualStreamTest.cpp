// The scratch stream of new entry data: memory up to a limit, then a private swap
// file that no name in any folder leads to; its failures carry messages 200 to 206.
#include <fcntl.h>
#include <unistd.h>

#include "AbVMStrm.h"
#include "WriterTestSupport.h"

namespace {

using namespace ziptest;

class VirtualStream : public WriterDrive {
protected:
  std::vector<std::string> filesIn(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    return out;
  }
};

TEST_F(VirtualStream, MovesToAnUnnamedSwapFileOnlyPastItsLimit) {
  fs::create_directories(root_ / "swap");
  const std::string data = randomBytes(10000, 7);
  for (int64_t limit : {int64_t{0}, int64_t{4096}, int64_t{1} << 20}) {
    TAbVirtualMemoryStream s(limit, "C:\\swap");
    s.WriteBuffer(data.data(), 3000);
    EXPECT_EQ(s.Swapped(), limit < 3000) << limit;
    s.WriteBuffer(data.data() + 3000, 7000);
    EXPECT_EQ(s.Swapped(), limit < 10000) << limit;
    EXPECT_EQ(filesIn(root_ / "swap"), std::vector<std::string>{}) << limit;
    EXPECT_EQ(s.Size(), 10000);
    std::string back(10000, '\0');
    s.SetPosition(0);
    s.ReadBuffer(back.data(), 10000);
    EXPECT_TRUE(back == data) << limit;
    // Overwrite in the middle, a gap past the end, and cut back.
    s.SetPosition(5000);
    s.WriteBuffer("abc", 3);
    s.SetPosition(12000);
    s.WriteBuffer("z", 1);
    EXPECT_EQ(s.Size(), 12001);
    char mid[3], gap[2];
    s.SetPosition(5000);
    s.ReadBuffer(mid, 3);
    s.SetPosition(10998);
    s.ReadBuffer(gap, 2);
    EXPECT_EQ(std::string(mid, 3), "abc") << limit;
    EXPECT_EQ(std::string(gap, 2), std::string(2, '\0')) << limit;
    s.SetSize(100);
    EXPECT_EQ(s.Size(), 100);
    EXPECT_EQ(s.Position(), 100);
    EXPECT_EQ(s.Read(mid, 3), 0);
  }
}

TEST_F(VirtualStream, FailuresCarryTheirMessages) {
  auto failure = [](auto&& f) {
    try {
      f();
    } catch (const EAbException& e) {
      return std::to_string(e.ErrorCode) + " " + e.Message();
    }
    return std::string("none");
  };
  TAbVirtualMemoryStream s(16, "C:\\swap-missing");
  char b[32] = {};
  EXPECT_EQ(failure([&] { s.Read(b, int64_t{1} << 40); }), "200 VMS: request to read too many bytes [1099511627776]");
  EXPECT_EQ(failure([&] { s.Seek(0, static_cast<TSeekOrigin>(3)); }), "201 VMS: invalid origin 3, should be 0, 1, 2");
  EXPECT_EQ(failure([&] { s.Write(b, 32); }), "202 VMS: Cannot open swap file C:\\swap-missing");
  s.SetPosition(TAbVirtualMemoryStream::MaxSize);
  EXPECT_EQ(failure([&] { s.Write(b, 1); }), "206 VMS: request to write too many bytes [1]");
  // A swap file on a full disk.
  fs::create_directories(root_ / "A");
  setenv("WINHOST_DRIVE_A", (root_ / "A").c_str(), 1);
  makeRemovable('A', 100);
  winhost::ReloadDriveMap();
  TAbVirtualMemoryStream t(16, "A:\\");
  t.WriteBuffer(b, 32);
  EXPECT_TRUE(t.Swapped());
  std::string big(200, 'x');
  const std::string msg = failure([&] { t.Write(big.data(), 200); });
  EXPECT_EQ(msg.substr(0, 38), "205 VMS: Failed to write 200 bytes to ") << msg;
}

// A swap file that fails under the stream: its descriptor is made to stand for a pipe
// (no seek) or for an empty file opened for reading (no bytes, no writes), as a
// failing disk would answer.
TEST_F(VirtualStream, SwapFileSeekAndReadFailuresCarryTheirMessages) {
  fs::create_directories(root_ / "swap");
  // The stream's descriptor for its swap file, found among the process's own: the
  // one file of the swap folder, whose name is gone or that never had one.
  const fs::path swapFolder = fs::canonical(root_ / "swap");
  auto swapDescriptor = [&swapFolder](const TAbVirtualMemoryStream&) {
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      const std::string target = fs::read_symlink(e.path(), ec).string();
      if (!ec && fs::path(target).parent_path() == swapFolder) return std::stoi(e.path().filename().string());
    }
    return -1;
  };
  enum Stand { kPipe, kEmptyFile };
  struct Case {
    const char* name;
    Stand stand;
    bool read;  // else a write
    std::string message;  // up to the swap file's name
  } cases[] = {
      {"SeekBeforeARead", kPipe, true, "203 VMS: Failed to seek in swap file "},
      {"SeekBeforeAWrite", kPipe, false, "203 VMS: Failed to seek in swap file "},
      {"ReadOfBytesThatAreNotThere", kEmptyFile, true, "204 VMS: Failed to read 40 bytes from swap file "},
  };
  writeFile("empty", "");
  for (const Case& c : cases) {
    TAbVirtualMemoryStream s(16, "C:\\swap");
    const std::string data = randomBytes(100, 3);
    s.WriteBuffer(data.data(), 100);
    ASSERT_TRUE(s.Swapped()) << c.name;
    const int fd = swapDescriptor(s);
    ASSERT_GE(fd, 0) << c.name;
    int pipeEnds[2] = {-1, -1};
    int stand = -1;
    if (c.stand == kPipe) {
      ASSERT_EQ(::pipe(pipeEnds), 0);
      stand = pipeEnds[0];
    } else {
      stand = ::open((root_ / "empty").c_str(), O_RDONLY | O_CLOEXEC);
    }
    ASSERT_GE(::dup2(stand, fd), 0) << c.name;
    s.SetPosition(60);
    std::string message = "none";
    char buf[64] = {};
    try {
      if (c.read)
        s.Read(buf, 64);
      else
        s.Write(buf, 64);
    } catch (const EAbException& e) {
      message = std::to_string(e.ErrorCode) + " " + e.Message();
    }
    EXPECT_EQ(message, c.message + s.SwapFileName()) << c.name;
    ::close(stand);
    if (pipeEnds[1] >= 0) ::close(pipeEnds[1]);
  }
}

}  // namespace
