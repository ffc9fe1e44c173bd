// Loads a directory from the input bytes and reads every entry's local header and
// data through the engine, as extraction would. Output goes nowhere.
#include <cstdint>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "AbUnZPrc.h"
#include "AbUnZper.h"
#include "Abziptyp.h"
#include "DriveMap.h"

namespace {

// Counts what it is given and keeps nothing.
class TNullStream : public TStream {
public:
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void*, int64_t count) override {
    pos_ += count;
    if (pos_ > size_) size_ = pos_;
    return count;
  }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    pos_ = (origin == soBeginning ? 0 : origin == soCurrent ? pos_ : size_) + offset;
    return pos_;
  }
  void SetSize(int64_t s) override { size_ = s; }

private:
  int64_t pos_ = 0, size_ = 0;
};

}  // namespace

std::filesystem::path scratchDir;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  scratchDir = std::filesystem::temp_directory_path() / ("fuzz_zipdir-" + std::to_string(::getpid()));
  const std::filesystem::path& dir = scratchDir;
  std::filesystem::create_directories(dir);
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(scratchDir, ec);
  });
  std::ofstream(dir / "empty.zip").flush();
  setenv("WINHOST_DRIVE_C", dir.c_str(), 1);
  winhost::ReloadDriveMap();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TAbZipArchive a("C:\\empty.zip", fmOpenRead | fmShareDenyNone);
  delete a.Stream;
  a.Stream = new TMemoryStream(std::vector<uint8_t>(data, data + size));
  a.OnRequestLastDisk = [](void*, bool& abort) { abort = true; };
  a.OnRequestNthDisk = [](void*, uint8_t, bool& abort) { abort = true; };
  try {
    a.Load();
  } catch (const Exception&) {
    return 0;
  }
  // Entries lent (the most recent few made) or made for good, as the input's size says.
  const bool lend = (size & 1) != 0;
  for (int32_t i = 0; i < a.Count(); ++i) {
    TAbZipItem& item = lend ? *a.PeekAt(i) : *a.ItemAt(i);
    try {
      if (!a.Stream) break;
      a.Stream->SetPosition(item.LocalHeaderOffset());
      TAbZipLocalFileHeader lh;
      lh.LoadFromStream(*a.Stream);
      std::unique_ptr<TAbZDecoder> dec;
      if (item.Encrypted())
        dec = std::make_unique<TAbZDecoder>("pw", 1, item.Crc(), a.Stream, item.BitFlags(), item.DosTime);
      TNullStream out;
      std::unique_ptr<TAbUnzipHelper> h = NewUnzipHelper(a, item, out, dec.get());
      h->Execute();
    } catch (const Exception&) {
    }
  }
  return 0;
}
