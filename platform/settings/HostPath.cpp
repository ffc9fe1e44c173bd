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

std::string settingsWindowsPath(const std::filesystem::path& hostPath) {
  std::string host = hostPath.lexically_normal().string();
  std::string bestRoot;
  char bestDrive = 'Z';
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    std::string var = std::string("WINHOST_DRIVE_") + letter;
    const char* env = std::getenv(var.c_str());
    if (env == nullptr || *env == '\0') continue;
    std::string root = std::filesystem::path(env).lexically_normal().string();
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    bool inside = host == root || (host.compare(0, root.size(), root) == 0 &&
                                   (root == "/" || host[root.size()] == '/'));
    if (inside && root.size() > bestRoot.size()) {
      bestRoot = root;
      bestDrive = letter;
    }
  }
  std::string rest = host.substr(bestRoot == "/" ? 1 : bestRoot.size());
  while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
  for (char& c : rest) {
    if (c == '/') c = '\\';
  }
  return std::string(1, bestDrive) + ":\\" + rest;
}

}  // namespace winhost
