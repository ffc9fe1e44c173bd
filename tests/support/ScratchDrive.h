// A folder of the test's own under the system's temporary folder, with drive
// letters mapped into it for as long as the test runs: made empty when the test
// starts, removed with all it holds when the test ends, and every environment
// variable set through it put back as it was.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// The folder itself, for a test that needs one outside a fixture of this kind
// or more than one: "<temp>/<prefix>-<pid>-<suite>-<test>[-<n>]" (with no
// suite and test outside a test), emptied when made, removed when this goes. Drive letters and variables set through it
// are put back as they were, and the drive map read again, when it goes; so is
// the process's working folder.
class ScratchFolder {
public:
  explicit ScratchFolder(const std::string& prefix);
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Maps drive `letter` to `folder` (made when missing) and reads the drive map again.
  void MapDrive(char letter, const std::filesystem::path& folder);
  // Sets the variable `name` to `value` (unsets it when `value` is null);
  // the drive map is not read again.
  void SetEnv(const std::string& name, const char* value);

private:
  std::filesystem::path path_;
  std::filesystem::path workingFolder_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A fixture over a ScratchFolder: root_ is the folder, and drive `letter`
// (none when 0) is mapped to root_ / `sub`. A fixture that sets up more calls
// this SetUp first and this TearDown last.
class ScratchDrive : public ::testing::Test {
protected:
  explicit ScratchDrive(std::string prefix, char letter = 'C', std::filesystem::path sub = {})
      : prefix_(std::move(prefix)), letter_(letter), sub_(std::move(sub)) {}
  void SetUp() override;
  void TearDown() override;

  void MapDrive(char letter, const std::filesystem::path& folder) { scratch_->MapDrive(letter, folder); }
  void SetEnv(const std::string& name, const char* value) { scratch_->SetEnv(name, value); }

  std::filesystem::path root_;

private:
  std::string prefix_;
  char letter_;
  std::filesystem::path sub_;
  std::optional<ScratchFolder> scratch_;
};

}  // namespace testsupport
