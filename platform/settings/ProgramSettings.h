// Per-program settings: the values a program's forms were built with, which a
// user may override in the platform's config file. One section per program:
//
//   [lumaset]
//   Password=...
//
// The config file is WINHOST_CONFIG, default ~/.config/winhost/winhost.ini.
// Values may hold secrets: nothing here logs or shows them.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "Profile.h"

namespace winhost {

// The host path of the platform config file.
std::filesystem::path configFilePath();

class ProgramSettings {
public:
  // Reads the program's section of the config file once. A missing or
  // unreadable file leaves every setting at its default.
  explicit ProgramSettings(std::string program);

  const std::string& program() const { return program_; }

  // The configured value of `key` (case-insensitive), or `fallback`.
  std::string value(std::string_view key, std::string_view fallback) const;
  bool contains(std::string_view key) const;

private:
  std::string program_;
  std::vector<ProfileSection> sections_;
};

}  // namespace winhost
