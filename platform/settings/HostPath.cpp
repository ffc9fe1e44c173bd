#include "HostPath.h"

#include <cstdlib>
#include <string>

namespace winhost {

// Until the platform's drive map is available: "X:\a\b" lies in the folder
// WINHOST_DRIVE_X (or under "/" when that is unset), and a path without a
// drive is taken relative to the current folder.
std::filesystem::path settingsHostPath(std::string_view windowsPath) {
  std::string rest(windowsPath);
  std::string root;
  if (rest.size() >= 2 && rest[1] == ':' &&
      ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z'))) {
    std::string var = "WINHOST_DRIVE_";
    var += static_cast<char>(rest[0] & ~0x20);
    const char* env = std::getenv(var.c_str());
    root = (env != nullptr && *env != '\0') ? env : "/";
    rest.erase(0, 2);
    if (root.back() != '/') root += '/';
    while (!rest.empty() && (rest.front() == '\\' || rest.front() == '/')) rest.erase(0, 1);
  }
  for (char& c : rest) {
    if (c == '\\') c = '/';
  }
  return std::filesystem::path(root + rest);
}

}  // namespace winhost
