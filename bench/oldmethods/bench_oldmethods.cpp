// Unshrink and Explode speed against Info-ZIP unzip -t on the same archives: one
// archive a method (shrunk; imploded with each of the four flag combinations), made
// by the test encoders. Both sides decode and check the CRC.
// Usage: bench_oldmethods [megabytes per entry, default 16]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "AbOldMethods.h"
#include "AbUtils.h"
#include "MemoryIo.h"
#include "OldEncoders.h"
#include "PeerTools.h"
#include "ZipWriter.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testio::Bytes;

namespace {

// The engine's side of the output: the CRC of every byte, nothing kept.
class CrcSink : public TAbDecompSink {
public:
  // The decoder calls this as output is produced; each chunk is folded into the running CRC and
  // counted, and no bytes are kept.
  void Write(const uint8_t* data, size_t n) override {
    UpdateCrc32(crc, data, n);
    total += n;
  }
  // Starts at all ones, so the finished CRC is this value xored with 0xFFFFFFFF, as the timed run
  // below does.
  uint32_t crc = 0xFFFFFFFF;
  uint64_t total = 0;
};

// Text-like data: words from a vocabulary with a skewed choice, and some numbers.
Bytes Sample(size_t n) {
  // A fixed seed gives every run and every method the same input bytes.
  std::mt19937 rng(42);
  std::vector<std::string> words;
  for (int i = 0; i < 2000; ++i) {
    std::string w;
    for (int k = 0, len = 2 + static_cast<int>(rng() % 8); k < len; ++k) w.push_back(static_cast<char>('a' + rng() % 26));
    words.push_back(w);
  }
  Bytes b;
  b.reserve(n + 32);
  // Favours low indices: word 0 comes up on about 1% of draws and the mean draw is 99, so the text
  // repeats like prose; the modulo folds rare large draws back into range.
  std::geometric_distribution<int> pick(0.01);
  while (b.size() < n) {
    const std::string& w = words[static_cast<size_t>(pick(rng)) % words.size()];
    b.insert(b.end(), w.begin(), w.end());
    b.push_back(rng() % 12 == 0 ? '\n' : ' ');
    if (rng() % 40 == 0) {
      std::string num = std::to_string(rng() % 100000);
      b.insert(b.end(), num.begin(), num.end());
    }
  }
  // The last word can run past n, so this trims the sample to exactly the requested size that mb
  // and the CRC refer to.
  b.resize(n);
  return b;
}

// Returns the fastest of the rounds in seconds; with zero rounds it returns 1e9.
double Best(int rounds, const std::function<void()>& f) {
  double best = 1e9;
  for (int i = 0; i < rounds; ++i) {
    auto t0 = Clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  // A non-numeric argument gives 0 from atoi, and so an empty sample.
  const int megabytes = argc > 1 ? std::atoi(argv[1]) : 16;
  // With no peer to compare against, the program exits with success instead of failure.
  if (!peers::Have("unzip")) {
    std::printf("unzip not installed: nothing to compare\n");
    return 0;
  }
  const Bytes plain = Sample(static_cast<size_t>(megabytes) * 1024 * 1024);
  const uint32_t crc = testcrypto::Crc32(plain);
  fs::path dir = fs::temp_directory_path() / ("bench_oldmethods_" + std::to_string(::getpid()));
  fs::create_directories(dir);

  struct Case {
    const char* name;
    uint16_t method, flags;
  } cases[] = {{"unshrink", 1, 0},
               {"explode 4K, 2 trees", 6, 0},
               {"explode 8K, 2 trees", 6, 2},
               {"explode 4K, 3 trees", 6, 4},
               {"explode 8K, 3 trees", 6, 6}};
  const double mb = static_cast<double>(plain.size()) / (1024.0 * 1024.0);
  std::printf("%.0f MB of text-like data per entry; best of 3 runs each\n", mb);
  int status = 0;
  for (const Case& c : cases) {
    // Flag bit 2 selects the 8K dictionary and bit 4 the third (literal) tree, matching the case
    // names.
    const testenc::ImplodeOptions implode{.dict8k = (c.flags & 2) != 0, .literalTree = (c.flags & 4) != 0};
    Bytes packed = c.method == 1 ? testenc::Shrink(plain) : testenc::Implode(plain, implode);
    const std::string zip = (dir / "bench.zip").string();
    testzip::WriteFile(zip, testzip::Archive({{"BENCH.TXT", c.method, c.flags, packed, plain}}));

    uint32_t got = 0;
    double ours = Best(3, [&] {
      testio::MemorySource in(packed);
      CrcSink out;
      if (c.method == 1)
        Unshrink(in, out, plain.size());
      else
        Explode(in, out, c.flags, plain.size());
      got = out.crc ^ 0xFFFFFFFF;
    });
    double peer = Best(3, [&] {
      // A failing unzip marks the status but is still timed, so its MB/s figure can mislead.
      if (std::system(("unzip -qq -t '" + zip + "' > /dev/null").c_str()) != 0) status = 1;
    });
    if (got != crc) {
      std::printf("%s: CRC mismatch\n", c.name);
      status = 1;
    }
    // Ratio above 1 means ours is faster: 0.1 s ours against 0.2 s for unzip gives 2.00. Unzip's
    // time includes its process start and file reading.
    std::printf("%-22s ours %7.1f MB/s   unzip -t %7.1f MB/s   ratio %.2f\n", c.name, mb / ours, mb / peer, peer / ours);
  }
  fs::remove_all(dir);
  return status;
}
