// What the unzipper tests share: scratch folders, whole-file reads and writes,
// Windows-form names of host paths, archives of named entries made by python's
// zipfile, and the failures an extraction reports.
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "AbUnZper.h"
#include "DriveMap.h"
#include "ScratchDrive.h"

namespace unzipper_test {

namespace fs = std::filesystem;

using Bytes = std::vector<uint8_t>;

inline Bytes ReadAll(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}
inline std::string ReadText(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}
inline void WriteAll(const fs::path& p, const Bytes& b) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}
inline std::string Win(const fs::path& p) { return *winhost::FromHostPath(fs::absolute(p)); }

// One scratch folder for the run, holding the cases' folders; removed after the run.
class TWorkFolders : public ::testing::Environment {
public:
  void SetUp() override { Root.emplace("unzipper"); }
  void TearDown() override { Root.reset(); }
  std::optional<testsupport::ScratchFolder> Root;
};
inline TWorkFolders* const kWorkFolders =
    static_cast<TWorkFolders*>(::testing::AddGlobalTestEnvironment(new TWorkFolders));

inline const fs::path& WorkRoot() { return kWorkFolders->Root->path(); }

// A fresh host folder for one case.
inline fs::path FreshDir(const std::string& name) {
  const fs::path dir = WorkRoot() / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

inline int Sh(const std::string& command) { return std::system(command.c_str()); }

inline std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// An archive of the given entries, written by python's zipfile (zip_entries.py).
inline void ZipEntries(const fs::path& archive, const std::vector<std::string>& entries) {
  std::string cmd = "python3 " TEST_SOURCE_DIR "/tests/unzipper/zip_entries.py " + Quote(archive.string());
  for (const std::string& e : entries) cmd.append(" ").append(Quote(e));
  ASSERT_EQ(Sh(cmd), 0) << cmd;
}

// One entry's failure as the item-failure event reports it.
struct TFailure {
  std::string Name;
  TAbErrorClass Class;
  int32_t Code;
};

}  // namespace unzipper_test
