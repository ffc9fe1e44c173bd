/*
 * Reads profile files the way the system's profile functions do. parseProfile turns the whole text
 * into ordered sections and entries, and findProfileValue searches them. readProfileString joins
 * the two with the file read, the fallback and the buffer cut. Nothing is cached, so each read
 * parses the file afresh. profileFileLocation and windowsDirectory give a bare file name its
 * Windows-form folder; callers map that path to the host.
 */
#include "Profile.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include "DriveMap.h"

namespace winhost {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  }
  return true;
}

std::string_view withoutEnclosingQuotes(std::string_view v) {
  // Both ends must carry the same quote character, so "a' keeps both quotes. A single quote
  // character (size 1) is kept as it is.
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    return v.substr(1, v.size() - 2);
  }
  return v;
}

// Mirrors a C buffer of bufferSize bytes with one byte kept for the terminator. Size 4 keeps "abc"
// of "abcdef".
std::string cutToBuffer(std::string_view s, std::size_t bufferSize) {
  if (bufferSize == 0) return {};
  return std::string(s.substr(0, bufferSize - 1));
}

}  // namespace

std::vector<ProfileSection> parseProfile(std::string_view text) {
  static constexpr std::string_view kBom = "\xEF\xBB\xBF";
  if (text.substr(0, kBom.size()) == kBom) text.remove_prefix(kBom.size());

  std::vector<ProfileSection> sections;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = trimmed(text.substr(0, end));
    // Steps past the newline; the last line need not end in one. A CR before the LF is dropped by
    // trimmed, since CR counts as blank.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);

    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      // The last ']' closes the name, so "[a]b]" names the section "a]b".
      std::size_t close = line.rfind(']');
      if (close == std::string_view::npos) continue;
      // A repeated section name gets a new entry each time, and lookups use the first.
      sections.push_back({std::string(trimmed(line.substr(1, close - 1))), {}});
      continue;
    }
    // Keys before any section header are dropped.
    if (sections.empty()) continue;
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = trimmed(line.substr(0, eq));
    if (key.empty()) continue;
    sections.back().entries.push_back({std::string(key), std::string(trimmed(line.substr(eq + 1)))});
  }
  return sections;
}

bool findProfileValue(const std::vector<ProfileSection>& sections, std::string_view section,
                      std::string_view key, std::string& value) {
  for (const ProfileSection& s : sections) {
    if (!equalsIgnoringCase(s.name, section)) continue;
    for (const ProfileEntry& e : s.entries) {
      if (equalsIgnoringCase(e.key, key)) {
        value = std::string(withoutEnclosingQuotes(e.value));
        return true;
      }
    }
    // Only the first section with a matching name is searched, even if a later one holds the key.
    return false;
  }
  return false;
}

std::string readProfileString(const std::filesystem::path& hostFile, std::string_view section,
                              std::string_view key, std::string_view fallback, std::size_t bufferSize) {
  std::string value;
  std::error_code ec;
  // A missing path, a directory or a status error (ec) all go to the fallback.
  if (std::filesystem::is_regular_file(hostFile, ec)) {
    std::ifstream in(hostFile, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that parses but lacks the section or key also takes the fallback.
    if (!in.bad() && findProfileValue(parseProfile(text), section, key, value)) {
      return cutToBuffer(value, bufferSize);
    }
  }
  while (!fallback.empty() && isBlank(fallback.back())) fallback.remove_suffix(1);
  return cutToBuffer(fallback, bufferSize);
}

std::string windowsDirectory() {
  std::string dir = WindowsDir();
  // Drops one trailing backslash but keeps a root such as "C:\" (size 3).
  if (dir.size() > 3 && dir.back() == '\\') dir.pop_back();
  return dir;
}

std::string profileFileLocation(std::string_view fileName) {
  // Any slash, backslash or drive colon means the program gave a path, which is used as it stands.
  if (fileName.find_first_of("\\/:") != std::string_view::npos) return std::string(fileName);
  std::string dir = windowsDirectory();
  // An empty directory leaves the bare name unchanged.
  if (!dir.empty() && dir.back() != '\\') dir += '\\';
  return dir + std::string(fileName);
}

}  // namespace winhost
