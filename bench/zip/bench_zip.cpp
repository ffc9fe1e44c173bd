// Speed of the archive reader against peers measured in the same run:
//   CRC-32 over one buffer, ours (fast and plain paths) against zlib's crc32;
//   loading a central directory of 65,535 entries against `unzip -l`;
//   reading a 64 MB encrypted stored entry against `unzip -t`.
// Prints MB/s or entries/s and the ratios (above 1: ours is faster).
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "AbUnZPrc.h"
#include "AbUnZper.h"
#include "AbUtils.h"
#include "Abziptyp.h"
#include "DriveMap.h"

namespace {

using Clock = std::chrono::steady_clock;

// Runs f the given number of rounds and keeps the shortest wall time, so a round slowed by other
// load on the machine does not count; with zero rounds it returns 1e30.
template <class F>
double bestSeconds(int rounds, F f) {
  double best = 1e30;
  for (int r = 0; r < rounds; ++r) {
    auto t0 = Clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  return best;
}

}  // namespace

int main() {
  // ---- CRC-32 ----
  std::vector<uint8_t> buf(64u << 20);
  // A fixed seed gives the same 64 MiB of random bytes on every run, so results stay comparable
  // between runs.
  std::mt19937 rng(1);
  for (auto& b : buf) b = static_cast<uint8_t>(rng());
  const double mb = buf.size() / 1e6;
  // Each CRC is stored through this volatile, so the computation is not dropped as unused.
  volatile uint32_t sink = 0;
  double tFast = bestSeconds(5, [&] {
    // The register starts at all ones, the CRC-32 preset; only the time counts here, and the
    // result is not compared with zlib's.
    uint32_t c = 0xFFFFFFFF;
    UpdateCrc32(c, buf.data(), buf.size());
    sink = c;
  });
  // The bytewise path is slower, so three rounds are enough to find its best.
  double tPlain = bestSeconds(3, [&] {
    uint32_t c = 0xFFFFFFFF;
    UpdateCrc32Bytewise(c, buf.data(), buf.size());
    sink = c;
  });
  // zlib's crc32 takes 0 and applies the preset itself; 64 MiB fits in uInt, so the cast loses
  // nothing.
  double tZlib = bestSeconds(5, [&] { sink = static_cast<uint32_t>(crc32(0, buf.data(), static_cast<uInt>(buf.size()))); });
  std::printf("crc32 ours      %8.0f MB/s\n", mb / tFast);
  std::printf("crc32 bytewise  %8.0f MB/s\n", mb / tPlain);
  std::printf("crc32 zlib      %8.0f MB/s\n", mb / tZlib);
  // zlib's time over ours, so a ratio above 1 means ours is faster.
  std::printf("crc32 ratio ours/zlib %.2f\n", tZlib / tFast);

  // ---- a directory of 65,535 entries ----
  auto dir = std::filesystem::temp_directory_path() / ("bench_zip-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // Python writes 65,535 one-byte entries spread over 100 folders; for example, i = 12345 gives
  // dir45 as 12345 % 100 = 45, so the name is dir045/file12345.txt.
  std::string make = "cd '" + dir.string() +
                     "' && python3 -c \"import zipfile\n"
                     "z=zipfile.ZipFile('big.zip','w')\n"
                     "[z.writestr('dir%03d/file%05d.txt' % (i % 100, i), 'x') for i in range(65535)]\n"
                     "z.close()\"";
  if (std::system(make.c_str()) != 0) {
    std::printf("could not make the 65,535-entry archive\n");
    return 1;
  }
  // Drive C: is mapped to the temporary folder, so C:\big.zip names dir/big.zip; the map is
  // reloaded so the variable just set takes effect.
  setenv("WINHOST_DRIVE_C", dir.c_str(), 1);
  winhost::ReloadDriveMap();
  int32_t count = 0;
  double tLoad = bestSeconds(3, [&] {
    // Each round opens and loads the archive afresh, so every round times the whole reading of the
    // central directory.
    TAbZipArchive a("C:\\big.zip", fmOpenRead | fmShareDenyNone);
    a.Load();
    count = a.Count();
  });
  // The listing goes to /dev/null, so writing to the terminal is not timed.
  std::string list = "unzip -l '" + (dir / "big.zip").string() + "' >/dev/null";
  double tUnzip = bestSeconds(3, [&] {
    if (std::system(list.c_str()) != 0) std::printf("unzip -l failed\n");
  });
  std::printf("directory ours     %d entries, %8.0f entries/s\n", count, count / tLoad);
  // The rate uses the known 65,535 entries, because unzip's count is not read back.
  std::printf("directory unzip -l %8.0f entries/s\n", 65535 / tUnzip);
  std::printf("directory ratio ours/unzip %.2f\n", tUnzip / tLoad);

  // ---- decrypting a 64 MB stored entry (zip -0 -P) ----
  std::string makeEnc = "cd '" + dir.string() +
                        "' && head -c 67108864 /dev/urandom > data.bin && zip -q -0 -P benchpw enc.zip data.bin";
  if (std::system(makeEnc.c_str()) != 0) {
    std::printf("could not make the encrypted archive\n");
    return 1;
  }
  // Discards all output: Write reports every byte as taken, so only reading, decryption and the
  // CRC are timed.
  class TNullStream : public TStream {
  public:
    int64_t Read(void*, int64_t) override { return 0; }
    int64_t Write(const void*, int64_t n) override { return n; }
    int64_t Seek(int64_t, TSeekOrigin) override { return 0; }
    void SetSize(int64_t) override {}
  };
  bool crcOk = false;
  double tDecrypt = bestSeconds(3, [&] {
    TAbZipArchive a("C:\\enc.zip", fmOpenRead | fmShareDenyNone);
    a.Load();
    TAbZipItem& item = *a.ItemAt(0);
    // Reading the local header leaves the stream at the start of the entry's data, where the
    // decoder begins.
    a.Stream->SetPosition(item.LocalHeaderOffset());
    TAbZipLocalFileHeader lh;
    lh.LoadFromStream(*a.Stream);
    TAbZDecoder dec("benchpw", 1, item.Crc(), a.Stream, item.BitFlags(), item.DosTime);
    TNullStream out;
    // Execute's result is compared with the CRC stored in the directory; a mismatch is flagged in
    // the printed line.
    crcOk = NewUnzipHelper(a, item, out, &dec)->Execute() == item.Crc();
  });
  std::string test = "unzip -tq -P benchpw '" + (dir / "enc.zip").string() + "' >/dev/null";
  double tUnzipT = bestSeconds(3, [&] {
    if (std::system(test.c_str()) != 0) std::printf("unzip -t failed\n");
  });
  // 67.108864 MB is the 67,108864-byte entry in decimal megabytes, as bench_zip's other rates use.
  std::printf("decrypt ours     %8.0f MB/s%s\n", 67.108864 / tDecrypt, crcOk ? "" : " (CRC MISMATCH)");
  std::printf("decrypt unzip -t %8.0f MB/s\n", 67.108864 / tUnzipT);
  std::printf("decrypt ratio ours/unzip %.2f\n", tUnzipT / tDecrypt);
  std::filesystem::remove_all(dir);
  return 0;
}
