// Loads an archive from the input bytes, renames its first entry and saves it. The
// save either fails, leaving the file byte for byte as it was, or makes an archive
// that our reader loads with the same entries, each with its old data bytes.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Abziptyp.h"
#include "DriveMap.h"

namespace {

std::filesystem::path scratchDir;

std::string readAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The data bytes behind the local header at offset, or nothing when they lie outside.
bool entryData(const std::string& file, uint32_t offset, uint32_t size, std::string& out) {
  if (uint64_t{offset} + 30 > file.size()) return false;
  auto u16 = [&](size_t at) { return static_cast<uint8_t>(file[at]) | static_cast<uint8_t>(file[at + 1]) << 8; };
  const uint64_t start = uint64_t{offset} + 30 + u16(offset + 26) + u16(offset + 28);
  if (start + size > file.size()) return false;
  out = file.substr(start, size);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  scratchDir = std::filesystem::temp_directory_path() / ("fuzz_zipwrite-" + std::to_string(::getpid()));
  std::filesystem::create_directories(scratchDir);
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(scratchDir, ec);
  });
  setenv("WINHOST_DRIVE_C", scratchDir.c_str(), 1);
  winhost::ReloadDriveMap();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::filesystem::path file = scratchDir / "a.zip";
  std::ofstream(file, std::ios::binary | std::ios::trunc) << input;

  std::vector<std::string> names, bytes;
  bool saved = false;
  {
    TAbZipArchive a("C:\\a.zip", fmOpenReadWrite | fmShareDenyWrite);
    a.OnRequestLastDisk = [](void*, bool& abort) { abort = true; };
    a.OnRequestNthDisk = [](void*, uint8_t, bool& abort) { abort = true; };
    try {
      a.Load();
      if (a.Count() == 0) return 0;
      a.RenameItem(a.ItemAt(0), "renamed.bin");
      for (int32_t i = 0; i < a.Count(); ++i) {
        TAbZipItem& item = *a.ItemAt(i);
        names.push_back(item.GetStoredName());
        std::string d;
        entryData(input, item.LocalHeaderOffset(), item.GetCompressedSize(), d);
        bytes.push_back(d);
      }
      a.Save();
      saved = !a.Modified;
    } catch (const Exception&) {
      if (readAll(file) != input) std::abort();  // a refused save changed the file
      return 0;
    }
  }
  if (!saved) return 0;

  // The new archive loads with the same entries and data.
  const std::string now = readAll(file);
  TAbZipArchive b("C:\\a.zip", fmOpenRead | fmShareDenyNone);
  b.OnRequestLastDisk = [](void*, bool& abort) { abort = true; };
  try {
    b.Load();
  } catch (const Exception&) {
    std::abort();  // our own reader refuses what we wrote
  }
  if (b.Count() != static_cast<int32_t>(names.size())) std::abort();
  for (int32_t i = 0; i < b.Count(); ++i) {
    TAbZipItem& item = *b.ItemAt(i);
    std::string d;
    if (item.GetStoredName() != names[i] || !entryData(now, item.LocalHeaderOffset(), item.GetCompressedSize(), d) ||
        d != bytes[i])
      std::abort();
  }
  return 0;
}
