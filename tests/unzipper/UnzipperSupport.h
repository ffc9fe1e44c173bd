// What the unzipper tests share: scratch folders, whole-file reads and writes,
// Windows-form names of host paths, and the failures an extraction reports.
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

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

// One entry's failure as the item-failure event reports it.
struct TFailure {
  std::string Name;
  TAbErrorClass Class;
  int32_t Code;
};

}  // namespace unzipper_test
