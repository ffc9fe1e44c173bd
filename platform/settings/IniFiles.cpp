#include "IniFiles.h"

#include "HostPath.h"
#include "Profile.h"

namespace {
// The reader's buffer: values are cut to one character less.
constexpr std::size_t kValueBuffer = 2048;
}  // namespace

TIniFile::TIniFile(std::string fileName) : fileName_(std::move(fileName)) {}

std::string TIniFile::ReadString(const std::string& Section, const std::string& Ident,
                                 const std::string& Default) const {
  auto host = winhost::settingsHostPath(winhost::profileFileLocation(fileName_));
  return winhost::readProfileString(host, Section, Ident, Default, kValueBuffer);
}
