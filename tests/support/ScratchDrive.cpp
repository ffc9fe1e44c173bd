#include "ScratchDrive.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <set>

#include "DriveMap.h"

namespace fs = std::filesystem;

namespace testsupport {

namespace {

// "-<suite>-<test>" of the running test as a piece of a file name (a
// parameterised case's "Table/Suite" and "Name/Case" give no sub-folders);
// "" outside a test.
std::string TestPart() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  if (info == nullptr) return "";
  std::string part = std::string("-") + info->test_suite_name() + "-" + info->name();
  for (char& c : part)
    if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '-') c = '_';
  return part;
}

// Removes the folders of this prefix that a test process killed before its
// clean-up left behind: "<prefix>-<pid>..." of this user whose process is gone.
// A folder of a process that still runs, whoever it is, is left alone.
void RemoveAbandoned(const std::string& prefix) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(fs::temp_directory_path(), ec)) {
    const std::string name = e.path().filename().string();
    if (name.size() <= prefix.size() + 1 || name.compare(0, prefix.size() + 1, prefix + "-") != 0) continue;
    size_t end = prefix.size() + 1;
    while (end < name.size() && std::isdigit(static_cast<unsigned char>(name[end])) != 0) ++end;
    if (end == prefix.size() + 1 || end - prefix.size() - 1 > 9 || (end < name.size() && name[end] != '-')) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name.substr(prefix.size() + 1, end - prefix.size() - 1)));
    struct stat st {};
    if (::lstat(e.path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
    if (pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
    fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(e.path(), ec);
  }
}

}  // namespace

ScratchFolder::ScratchFolder(const std::string& prefix) {
  // A test that holds several of one prefix gets one folder each.
  static std::map<std::string, int> made;
  static std::set<std::string> swept;
  if (swept.insert(prefix).second) RemoveAbandoned(prefix);
  const std::string base = prefix + "-" + std::to_string(::getpid()) + TestPart();
  const int n = made[base]++;
  path_ = fs::temp_directory_path() / (n == 0 ? base : base + "-" + std::to_string(n));
  fs::remove_all(path_);
  fs::create_directories(path_);
  std::error_code ec;
  workingFolder_ = fs::current_path(ec);
}

ScratchFolder::~ScratchFolder() {
  const bool changed = !saved_.empty();
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second) setenv(it->first.c_str(), it->second->c_str(), 1);
    else unsetenv(it->first.c_str());
  }
  if (changed) winhost::ReloadDriveMap();
  // Making a folder of it current (SetCurrentDir) moved the process there.
  std::error_code ec;
  if (!workingFolder_.empty()) fs::current_path(workingFolder_, ec);
  // A case may have taken the folder's own rights away.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

void ScratchFolder::MapDrive(char letter, const fs::path& folder) {
  fs::create_directories(folder);
  SetEnv(std::string("WINHOST_DRIVE_") + static_cast<char>(std::toupper(static_cast<unsigned char>(letter))),
         folder.c_str());
  winhost::ReloadDriveMap();
}

void ScratchFolder::SetEnv(const std::string& name, const char* value) {
  bool seen = false;
  for (const auto& s : saved_) seen = seen || s.first == name;
  if (!seen) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old == nullptr ? std::nullopt : std::optional<std::string>(old));
  }
  if (value != nullptr) setenv(name.c_str(), value, 1);
  else unsetenv(name.c_str());
}

void ScratchDrive::SetUp() {
  scratch_.emplace(prefix_);
  root_ = scratch_->path();
  if (letter_ != 0) MapDrive(letter_, sub_.empty() ? root_ : root_ / sub_);
}

void ScratchDrive::TearDown() { scratch_.reset(); }

}  // namespace testsupport
