// Where a Windows-form path of the settings layer lies on this host.
#pragma once

#include <filesystem>
#include <string_view>

namespace winhost {
std::filesystem::path settingsHostPath(std::string_view windowsPath);
}
