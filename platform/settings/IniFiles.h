// The class library's INI-file reader.
#pragma once

#include <string>

class TIniFile {
public:
  // The file name as a program gives it: a bare name lies in the Windows folder.
  explicit TIniFile(std::string fileName);

  const std::string& FileName() const { return fileName_; }

  // The value of Ident in Section, at most 2047 characters, or Default when the
  // file, the section or the key is missing. Nothing is cached: every read
  // looks at the file as it is now.
  std::string ReadString(const std::string& Section, const std::string& Ident, const std::string& Default) const;

private:
  std::string fileName_;
};
