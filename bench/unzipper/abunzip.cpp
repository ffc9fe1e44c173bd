// A command-line driver over TAbUnZipper, so that the extraction can be timed as a
// whole process beside other extractors (see bench_extract.py). Not installed.
//
// Usage: abunzip ARCHIVE FOLDER
// Extracts every entry with its path (folders created) into FOLDER, which must
// exist, as `unzip -o -d FOLDER ARCHIVE` does. Host paths are taken through the
// drive that holds them. Exit status 0 when every entry was extracted, 1 when an
// entry failed (each failure named on stderr), 2 when the archive or the folder
// could not be used.

#include "AbUnZper.h"
#include "DriveMap.h"

#include <cstdio>
#include <exception>
#include <filesystem>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: abunzip ARCHIVE FOLDER\n");
    return 2;
  }
  std::error_code ec;
  const auto archive = winhost::FromHostPath(std::filesystem::absolute(argv[1], ec));
  const auto folder = winhost::FromHostPath(std::filesystem::absolute(argv[2], ec));
  if (!archive || !folder) {
    std::fprintf(stderr, "abunzip: no drive holds %s\n", archive ? argv[2] : argv[1]);
    return 2;
  }
  int failures = 0;
  try {
    TAbUnZipper zipper(nullptr);
    zipper.SetExtractOptions(AbOption(eoCreateDirs) | AbOption(eoRestorePath));
    zipper.OnProcessItemFailure = [&](void*, TAbArchiveItem* item, TAbProcessType, TAbErrorClass, int32_t code) {
      std::fprintf(stderr, "abunzip: %s: failed (code %d)\n", item->GetStoredName().c_str(), int(code));
      ++failures;
    };
    zipper.SetFileName(*archive);
    if (!zipper.Archive()) {
      std::fprintf(stderr, "abunzip: cannot open %s\n", argv[1]);
      return 2;
    }
    zipper.SetBaseDirectory(*folder);
    zipper.ExtractMatching("*.*");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "abunzip: %s\n", e.what());
    return 2;
  }
  return failures == 0 ? 0 : 1;
}
