/*
 * Loads the platform config file once per ProgramSettings. Lookups answer from the section named
 * after the program, with the profile parser's case-insensitive first-match rules. configFilePath
 * prefers a non-empty WINHOST_CONFIG, then HOME, then the current directory as the base.
 */
#include "ProgramSettings.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

namespace winhost {

std::filesystem::path configFilePath() {
  if (const char* env = std::getenv("WINHOST_CONFIG"); env != nullptr && *env != '\0') return env;
  const char* home = std::getenv("HOME");
  // An unset or empty HOME gives ./.config/winhost/winhost.ini.
  std::filesystem::path base = (home != nullptr && *home != '\0') ? home : ".";
  return base / ".config" / "winhost" / "winhost.ini";
}

ProgramSettings::ProgramSettings(std::string program) : program_(std::move(program)) {
  std::filesystem::path file = configFilePath();
  std::error_code ec;
  // A missing file leaves sections_ empty, so every lookup returns its fallback.
  if (!std::filesystem::is_regular_file(file, ec)) return;
  std::ifstream in(file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.bad()) sections_ = parseProfile(text);
}

std::string ProgramSettings::value(std::string_view key, std::string_view fallback) const {
  std::string v;
  // A key that is present but has an empty value returns the empty string, not the fallback.
  return findProfileValue(sections_, program_, key, v) ? v : std::string(fallback);
}

bool ProgramSettings::contains(std::string_view key) const {
  std::string v;
  return findProfileValue(sections_, program_, key, v);
}

}  // namespace winhost
