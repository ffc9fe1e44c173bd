#include "TempFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <random>

#include "DriveMap.h"

namespace fs = std::filesystem;

namespace winhost {
namespace {

// The host file behind a Windows-form name, links followed when it exists.
fs::path resolvedHost(const std::string& name) {
  fs::path host = ToHostPath(name);
  std::error_code ec;
  fs::path real = fs::canonical(host, ec);
  return ec ? host : real;
}

std::string randomLetters(size_t n) {
  static thread_local std::mt19937_64 gen{std::random_device{}()};
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string s;
  for (size_t i = 0; i < n; ++i) s += kLetters[gen() % (sizeof kLetters - 1)];
  return s;
}

}  // namespace

std::string TempFolder() {
  std::error_code ec;
  fs::path t = fs::temp_directory_path(ec);
  if (ec) t = "/tmp";
  return FromHostPath(t).value_or("Z:\\tmp");
}

std::string ResolvedFolder(const std::string& Name) {
  const fs::path real = resolvedHost(Name);
  if (real.empty()) return {};
  return FromHostPath(real.parent_path()).value_or(std::string());
}

std::unique_ptr<TFileStream> CreateUniqueFile(const std::string& Folder, std::string_view Prefix) {
  std::string folder = Folder;
  if (!folder.empty() && folder.back() != '\\' && folder.back() != ':') folder += '\\';
  const fs::path hostFolder = ToHostPath(folder.empty() ? std::string(".") : folder);
  for (int attempt = 0; !hostFolder.empty() && attempt < 100; ++attempt) {
    const std::string base = std::string(Prefix) + randomLetters(10) + ".tmp";
    const fs::path host = hostFolder / base;
    const int fd = ::open(host.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return std::make_unique<TFileStream>(folder + base, TFileStream::TAdopted{fd, 0});
    if (errno != EEXIST) break;
  }
  throw EFCreateError::ForFile(folder + std::string(Prefix) + "*.tmp");
}

int ReplaceFile(const std::string& Source, const std::string& Target) {
  const fs::path from = ToHostPath(Source);
  const fs::path to = resolvedHost(Target);
  if (from.empty() || to.empty()) return ENOENT;
  struct stat st {};
  if (::stat(to.c_str(), &st) == 0 && ::chmod(from.c_str(), st.st_mode & 07777) != 0) return errno;
  if (::rename(from.c_str(), to.c_str()) != 0) return errno;
  return 0;
}

}  // namespace winhost
