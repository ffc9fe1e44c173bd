// Where a Windows-form path of the settings layer lies on this host.
#pragma once

#include <filesystem>
#include <string_view>

namespace winhost {
// The host path of a Windows-form path.
std::filesystem::path settingsHostPath(std::string_view windowsPath);
// The Windows-form path of an absolute host path: in the folder of a mapped
// drive it lies on that drive; anywhere else on drive Z:, which stands for "/".
std::string settingsWindowsPath(const std::filesystem::path& hostPath);
}
