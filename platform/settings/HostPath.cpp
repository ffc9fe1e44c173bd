/*
 * Forwards settings paths to the drive map. When the map gives no Windows form, the result is an
 * empty string.
 */
#include "HostPath.h"

#include "DriveMap.h"

namespace winhost {

std::filesystem::path settingsHostPath(std::string_view windowsPath) { return ToHostPath(windowsPath); }

std::string settingsWindowsPath(const std::filesystem::path& hostPath) {
  return FromHostPath(hostPath).value_or(std::string());
}

}  // namespace winhost
