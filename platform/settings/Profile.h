// Windows profile (INI) files, read the way the system's profile functions
// read them. Used by the class library's INI reader and by the platform's own
// per-program settings.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace winhost {

struct ProfileEntry {
  std::string key;
  std::string value;
};

struct ProfileSection {
  std::string name;
  std::vector<ProfileEntry> entries;
};

// Parses the text of a profile file. The rules:
// - lines end in LF or CR LF; a UTF-8 byte-order mark at the start is skipped;
// - blanks (space, tab, CR, VT, FF) around section names, keys and values are dropped;
// - "[name]" opens a section (text after the last "]" is ignored); a "[" line
//   without "]" is ignored;
// - a line whose first non-blank is ";" is a comment;
// - "key=value" splits at the first "="; a line without "=" or with an empty
//   key, and any line before the first section, holds no value;
// - a ";" inside a value is part of the value.
std::vector<ProfileSection> parseProfile(std::string_view text);

// Looks a value up in parsed sections. Section and key names are compared
// without regard to ASCII case; the first section of that name is the one
// searched, and within it the first entry of that key wins. A value enclosed
// in a matching pair of double or single quotes loses the pair. Returns false
// when the section or key is missing.
bool findProfileValue(const std::vector<ProfileSection>& sections, std::string_view section,
                      std::string_view key, std::string& value);

// The profile lookup proper (GetPrivateProfileString for one key): the value,
// or `fallback` without its trailing blanks when the file, section or key is
// missing or the file cannot be read. The result is cut to `bufferSize` - 1
// characters, as the caller's buffer would cut it (0 gives an empty string).
std::string readProfileString(const std::filesystem::path& hostFile, std::string_view section,
                              std::string_view key, std::string_view fallback, std::size_t bufferSize);

// The Windows-form path of the Windows folder: WINHOST_WINDOWS_DIR, default
// "C:\WINDOWS", without a trailing "\" (unless it is a drive root).
std::string windowsDirectory();

// Where a profile file named by a program is looked for, in Windows form: a
// bare file name (no "\", "/" or ":") lies in the Windows folder; any other
// name is used as it stands.
std::string profileFileLocation(std::string_view fileName);

}  // namespace winhost
