// Where a Windows-form path of the settings layer lies on this host: the
// platform's drive map, behind one pair of functions.
#pragma once

#include <filesystem>
#include <string_view>

namespace winhost {
// The host path of a Windows-form path.
std::filesystem::path settingsHostPath(std::string_view windowsPath);
// The Windows-form path of an absolute host path, by the drive map; empty
// when it has none.
std::string settingsWindowsPath(const std::filesystem::path& hostPath);
}
