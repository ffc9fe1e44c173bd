// Extracts one mixed archive (many small files and a few large ones, stored and
// deflated) into a tmpfs folder with TAbUnZipper and with Info-ZIP `unzip -o
// -qq`, `7zz x -mmt1` and `bsdtar -x`, each in a child process so that its peak
// memory is its own. Prints seconds, MB/s of output, peak memory and ratios.
//
// Usage: bench_unzipper [work folder on tmpfs, default /dev/shm] [large entry MB, default 24]

#include "AbUnZper.h"
#include "DriveMap.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

void WriteFile(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(data.data(), std::streamsize(data.size()));
}

std::string Text(size_t size, std::mt19937& rng) {
  static const char* words[] = {"screen", "saver", "install", "the", "of", "setup", "folder", "snug", "nook", "and"};
  std::string s;
  while (s.size() < size) {
    s += words[rng() % 10];
    s += rng() % 9 ? ' ' : '\n';
  }
  s.resize(size);
  return s;
}

uint64_t TreeBytes(const fs::path& dir) {
  uint64_t n = 0;
  for (auto& p : fs::recursive_directory_iterator(dir))
    if (p.is_regular_file()) n += p.file_size();
  return n;
}

struct TResult {
  double Seconds;
  long PeakKiB;
};

// Runs body in a child process; its wall time and peak resident memory.
template <class F>
TResult InChild(F body) {
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    body();
    _exit(0);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "a run failed\n");
    std::exit(1);
  }
  return {s, usage.ru_maxrss};
}

TResult Tool(const std::vector<std::string>& args) {
  return InChild([&] {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    freopen("/dev/null", "w", stdout);
    execvp(argv[0], argv.data());
    _exit(127);
  });
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path work = fs::path(argc > 1 ? argv[1] : "/dev/shm") / ("bench-unzipper-" + std::to_string(getpid()));
  const size_t largeMB = argc > 2 ? size_t(std::atoi(argv[2])) : 24;
  const fs::path src = work / "src";
  // Made in a child, so that this process, whose children are measured, stays small.
  InChild([&] {
    std::mt19937 rng(107);
    for (int i = 0; i < 1500; ++i) {
      // Not "literal" + temporary: gcc 12 at -O3 warns falsely about it (-Wrestrict).
      const fs::path name = src / "small" / std::string("d").append(std::to_string(i % 30)) /
                            std::string("f").append(std::to_string(i)).append(".txt");
      WriteFile(name, Text(500 + rng() % 20000, rng));
    }
    WriteFile(src / "large/text.txt", Text(largeMB << 20, rng));
    {
      std::string noise(largeMB << 20, '\0');
      for (char& c : noise) c = char(rng());
      WriteFile(src / "large/noise.bin", noise);  // stored: zip -n .bin
    }
    {
      std::string runs;
      while (runs.size() < (largeMB << 20)) runs.append(1 + rng() % 5000, char(rng() % 3));
      WriteFile(src / "large/runs.dat", runs);
    }
  });
  const fs::path archive = work / "mixed.zip";
  const std::string zipCmd = "cd '" + src.string() + "' && zip -q -r -n .bin '" + archive.string() + "' small large";
  if (std::system(zipCmd.c_str()) != 0) return 1;
  const double outMB = double(TreeBytes(src)) / 1e6;

  auto fresh = [&](const char* name) {
    const fs::path d = work / name;
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
  };
  auto best = [](auto run) {
    TResult r = run();
    for (int i = 0; i < 2; ++i) {
      const TResult s = run();
      if (s.Seconds < r.Seconds) r = s;
    }
    return r;
  };

  const TResult ours = best([&] {
    const fs::path d = fresh("ours");
    return InChild([&] {
      TAbUnZipper z(nullptr);
      z.SetExtractOptions(AbOption(eoCreateDirs) | AbOption(eoRestorePath));
      z.SetFileName(*winhost::FromHostPath(archive));
      z.SetBaseDirectory(*winhost::FromHostPath(d));
      z.ExtractMatching("*.*");
    });
  });
  if (TreeBytes(work / "ours") != TreeBytes(src)) {
    std::fprintf(stderr, "our extraction is incomplete\n");
    return 1;
  }
  const TResult unzip = best([&] { return Tool({"unzip", "-o", "-qq", archive.string(), "-d", fresh("unzip").string()}); });
  const TResult sevenZip =
      best([&] { return Tool({"7zz", "x", "-mmt1", "-y", "-bso0", "-o" + fresh("7zz").string(), archive.string()}); });
  const TResult bsdtar = best([&] { return Tool({"bsdtar", "-x", "-f", archive.string(), "-C", fresh("bsdtar").string()}); });

  std::printf("mixed archive: %.1f MB of output in %zu files (3 large of %zu MB)\n", outMB, size_t(1503), largeMB);
  std::printf("%-12s %8s %9s %10s %9s\n", "extractor", "seconds", "MB/s", "peak KiB", "ours is");
  auto row = [&](const char* name, const TResult& r) {
    std::printf("%-12s %8.3f %9.0f %10ld %8.2fx\n", name, r.Seconds, outMB / r.Seconds, r.PeakKiB, r.Seconds / ours.Seconds);
  };
  row("TAbUnZipper", ours);
  row("unzip", unzip);
  row("7zz -mmt1", sevenZip);
  row("bsdtar", bsdtar);
  std::printf("goal: at least 2x unzip, faster than 7zz -mmt1 and bsdtar; peak memory flat in the entry size\n");
  fs::remove_all(work);
  return 0;
}
