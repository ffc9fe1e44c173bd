// Decryption speed against Info-ZIP unzip -t on the same archive of stored, encrypted
// entries (unzip decrypts and checks the CRC; so does the "decrypt + CRC" line here).
// Usage: bench_crypto [megabytes, default 64]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "AbUtils.h"
#include "AbZipCry.h"
#include "PeerTools.h"
#include "Streams.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using peers::Bytes;

namespace {

// Wall-clock seconds from a to b, as a double.
double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Every stored entry of the archive: offset of its data (encryption header first) and sizes.
struct Entry {
  // Where the entry's 12-byte encryption header starts: the local header's 30 fixed bytes, then
  // its name and extra field.
  size_t offset;
  // csize counts the 12-byte header too; crc is the plain data's, from the central directory.
  uint32_t csize, crc;
  uint16_t flags, time;
};

std::vector<Entry> Entries(const Bytes& z) {
  std::vector<Entry> out;
  // The end record is at least 22 bytes long, so the search for its signature starts there and
  // walks back over any archive comment.
  size_t eocd = z.size() - 22;
  while (peers::Get32(z, eocd) != 0x06054b50) --eocd;
  // The end record holds the central directory's offset at +16 and the total number of entries at
  // +10.
  size_t cd = peers::Get32(z, eocd + 16);
  for (unsigned n = peers::Get16(z, eocd + 10); n > 0; --n) {
    // Central header fields: local header offset at +42, compressed size +20, CRC +16, flags +8,
    // modification time +12.
    size_t local = peers::Get32(z, cd + 42);
    out.push_back({local + 30 + peers::Get16(z, local + 26) + peers::Get16(z, local + 28), peers::Get32(z, cd + 20),
                   peers::Get32(z, cd + 16), peers::Get16(z, cd + 8), peers::Get16(z, cd + 12)});
    // Next central header: 46 fixed bytes plus name, extra and comment lengths.
    cd += 46 + peers::Get16(z, cd + 28) + peers::Get16(z, cd + 30) + peers::Get16(z, cd + 32);
  }
  return out;
}

// Decrypts every entry as the engine does, in blocks of 4096 bytes; returns the bytes decrypted.
uint64_t DecryptAll(const Bytes& z, const std::vector<Entry>& entries, bool crc) {
  TMemoryStream mem(z);
  TStream* stream = &mem;
  uint64_t total = 0;
  uint8_t block[4096];
  for (const Entry& e : entries) {
    mem.SetPosition(static_cast<int64_t>(e.offset));
    // A fresh decoder for each entry, keyed with the password that zip was given; the stream
    // already stands at the encryption header.
    TAbZDecoder d("bench password", 1, e.crc, stream, e.flags, e.time);
    d.CheckEncryptionHeader();
    uint32_t c = 0xFFFFFFFF;
    // Only the data after the 12-byte header is decrypted. For example, with the default 64 MB
    // each entry holds 16 MiB, which is 4096 reads of 4096 bytes.
    for (uint64_t left = e.csize - 12; left > 0;) {
      int n = static_cast<int>(mem.Read(block, static_cast<int64_t>(std::min<uint64_t>(left, sizeof block))));
      d.DecryptBuffer(block, n);
      if (crc) UpdateCrc32(c, block, static_cast<size_t>(n));
      left -= static_cast<uint64_t>(n);
      total += static_cast<uint64_t>(n);
    }
    // The CRC starts at all ones and is finished by inverting it before the comparison.
    if (crc && (c ^ 0xFFFFFFFF) != e.crc) {
      std::fprintf(stderr, "CRC mismatch\n");
      std::exit(1);
    }
  }
  // Counts plain bytes, so the result is the same with or without the CRC.
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  // With the default, 4 files of 16 MiB each.
  const int megabytes = argc > 1 ? std::atoi(argv[1]) : 64;
  if (!peers::Have("zip") || !peers::Have("unzip")) {
    std::printf("zip/unzip not installed: nothing to compare\n");
    return 0;
  }
  // The process id keeps two runs at once from sharing a folder.
  fs::path dir = fs::temp_directory_path() / ("bench_crypto_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const int files = 4;
  uint32_t seed = 12345;
  for (int f = 0; f < files; ++f) {
    std::vector<uint8_t> data(static_cast<size_t>(megabytes) * 1024 * 1024 / files);
    for (auto& b : data) {
      // A linear congruential step; only its top byte is kept, since the low bits of such a
      // generator repeat with short periods.
      seed = seed * 1664525u + 1013904223u;
      b = static_cast<uint8_t>(seed >> 24);
    }
    std::ofstream(dir / ("f" + std::to_string(f) + ".bin"), std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  }
  const std::string zip = (dir / "enc.zip").string();
  // -0 stores every entry, so only decryption is measured; -P encrypts with zip's traditional
  // scheme.
  std::string cmd = "cd '" + dir.string() + "' && zip -q -0 -P 'bench password' enc.zip f*.bin";
  if (std::system(cmd.c_str()) != 0) return 1;
  Bytes z = peers::ReadFile(zip);
  std::vector<Entry> entries = Entries(z);

  // The fastest of 3 rounds for each way of decrypting.
  double best[3] = {1e9, 1e9, 1e9};
  uint64_t bytes = 0;
  for (int round = 0; round < 3; ++round) {
    auto t0 = Clock::now();
    bytes = DecryptAll(z, entries, false);
    auto t1 = Clock::now();
    DecryptAll(z, entries, true);
    auto t2 = Clock::now();
    // unzip's time includes starting the process and reading the archive.
    std::string test = "unzip -qq -t -P 'bench password' '" + zip + "' > /dev/null";
    if (std::system(test.c_str()) != 0) return 1;
    auto t3 = Clock::now();
    best[0] = std::min(best[0], Seconds(t0, t1));
    best[1] = std::min(best[1], Seconds(t1, t2));
    best[2] = std::min(best[2], Seconds(t2, t3));
  }
  fs::remove_all(dir);
  const double mb = static_cast<double>(bytes) / (1024.0 * 1024.0);
  std::printf("decryption of %.0f MB in %zu stored entries (best of 3)\n", mb, entries.size());
  std::printf("  TAbZDecoder decrypt        %8.1f MB/s\n", mb / best[0]);
  std::printf("  TAbZDecoder decrypt + CRC  %8.1f MB/s\n", mb / best[1]);
  std::printf("  unzip -t                   %8.1f MB/s\n", mb / best[2]);
  // Above 1, the decoder here is faster than unzip.
  std::printf("ratio decrypt / unzip -t: %.2f\n", best[2] / best[0]);
  std::printf("ratio decrypt+CRC / unzip -t: %.2f\n", best[2] / best[1]);
  return 0;
}
