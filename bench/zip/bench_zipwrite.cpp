// Renaming one entry of a 300 MB archive of 3,000 entries and saving it: ours
// against `zipnote -w` and `7zz rn` doing the same rename, in interleaved rounds on
// fresh copies of the same archive. Each run is a process of its own, so its peak
// resident memory is its own; ours is also measured on a 30 MB archive of as many
// entries, to show that it does not grow with the archive.
//
// Where the time goes (ext4 without reflink, perf and strace on this input): all
// three tools copy the 300 MB into a new file and free the old one; ours copies in
// the kernel (copy_file_range, about half of its CPU time), zipnote through its own
// 8 KiB buffer. Replacing the archive by rename makes ext4 start writing the new
// file back at once (auto_da_alloc, some 0.1 s here), which keeps an old-or-new
// archive after a power loss; zipnote avoids it by deleting the archive before its
// rename, leaving a moment with no archive at all.
//
//   bench_zipwrite [rounds]        (default 5)
//
// Prints min/median/max seconds and peak RSS per tool, the ratios of the medians
// (above 1: ours is faster), and min/median/max of the ratios within each round.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "Abziptyp.h"
#include "DriveMap.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kFirst = "d00/f00000.bin";
constexpr const char* kNewName = "renamed/first.bin";

// The rename and save that the benchmark times, run in a process of its own.
int renameAndSave(const std::string& hostFile) {
  const fs::path p = fs::absolute(hostFile);
  setenv("WINHOST_DRIVE_C", p.parent_path().c_str(), 1);
  winhost::ReloadDriveMap();
  try {
    TAbZipArchive a("C:\\" + p.filename().string(), fmOpenReadWrite | fmShareDenyWrite);
    a.Load();
    a.RenameItem(a.ItemAt(0), kNewName);
    a.Save();
    return a.ItemAt(0)->GetStoredName() == kNewName ? 0 : 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}

struct Run {
  double seconds;
  long peakKiB;
};

// Runs argv as a child process, its standard input from inputFile when given.
Run runChild(const std::vector<std::string>& argv, const std::string& inputFile = {}) {
  std::fflush(stdout);
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (!inputFile.empty() && !std::freopen(inputFile.c_str(), "r", stdin)) ::_exit(126);
    if (!std::freopen("/dev/null", "w", stdout)) ::_exit(126);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  struct rusage ru {};
  ::wait4(pid, &status, 0, &ru);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed (status %d)\n", argv[0].c_str(), status);
    std::exit(1);
  }
  return {s, ru.ru_maxrss};
}

struct Tool {
  const char* name;
  std::vector<Run> runs;
  double median() const {
    std::vector<double> t;
    for (const Run& r : runs) t.push_back(r.seconds);
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
  }
  void print() const {
    std::vector<double> t;
    long rss = 0;
    for (const Run& r : runs) {
      t.push_back(r.seconds);
      rss = std::max(rss, r.peakKiB);
    }
    std::sort(t.begin(), t.end());
    std::printf("%-26s min %7.3f s  median %7.3f s  max %7.3f s  peak RSS %7ld KiB\n", name, t.front(), t[t.size() / 2],
                t.back(), rss);
  }
};

bool makeArchive(const fs::path& file, int entries, int entrySize) {
  const std::string cmd = "python3 -c \"import zipfile,os,random\n"
                          "r=random.Random(1)\n"
                          "z=zipfile.ZipFile('" + file.string() + "','w')\n"
                          "for i in range(" + std::to_string(entries) + "):\n"
                          "  z.writestr('d%02d/f%05d.bin' % (i % 30, i), r.randbytes(" + std::to_string(entrySize) + "))\n"
                          "z.close()\"";
  return std::system(cmd.c_str()) == 0;
}

// A fresh copy, on the disk before the run begins: no run pays for writing back
// the copy made for it, whose pages would otherwise still be dirty when the tool
// frees the old file.
void copyFresh(const fs::path& from, const fs::path& to) {
  fs::remove(to);
  fs::copy_file(from, to);
  const int fd = ::open(to.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// Every tool's result is read back by python's zipfile, outside the timed part: the
// first entry carries the new name, the old name is gone, and every entry's CRC holds.
// A tool that did less than the rename cannot win.
void checkRenamed(const fs::path& file, const char* tool) {
  const std::string cmd = "python3 -c \"import sys,zipfile\n"
                          "z=zipfile.ZipFile(sys.argv[1])\n"
                          "n=z.namelist()\n"
                          "sys.exit(0 if n[0]=='" + std::string(kNewName) + "' and '" + kFirst +
                          "' not in n and z.testzip() is None else 1)\" '" + file.string() + "'";
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "%s: the renamed archive does not read back as renamed\n", tool);
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--rename") return renameAndSave(argv[2]);
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const std::string self = fs::read_symlink("/proc/self/exe").string();

  const fs::path dir = fs::temp_directory_path() / ("bench_zipwrite-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path big = dir / "big.zip", small = dir / "small.zip", work = dir / "work.zip";
  if (!makeArchive(big, 3000, 100000) || !makeArchive(small, 3000, 10000)) {
    std::printf("could not make the archives\n");
    return 1;
  }
  const fs::path note = dir / "note.txt";
  std::FILE* f = std::fopen(note.c_str(), "w");
  std::fprintf(f, "@ %s\n@=%s\n", kFirst, kNewName);
  std::fclose(f);
  std::printf("archive: %.0f MB, 3000 entries; rename %s -> %s; %d rounds\n", fs::file_size(big) / 1e6, kFirst, kNewName,
              rounds);

  Tool ours{"ours (300 MB)", {}}, zipnote{"zipnote -w (300 MB)", {}}, sevenzip{"7zz rn (300 MB)", {}},
      oursSmall{"ours (30 MB)", {}};
  for (int r = 0; r < rounds; ++r) {
    copyFresh(big, work);
    ours.runs.push_back(runChild({self, "--rename", work.string()}));
    checkRenamed(work, ours.name);
    copyFresh(big, work);
    zipnote.runs.push_back(runChild({"zipnote", "-w", work.string()}, note.string()));
    checkRenamed(work, zipnote.name);
    copyFresh(big, work);
    sevenzip.runs.push_back(runChild({"7zz", "rn", "-bd", work.string(), kFirst, kNewName}));
    checkRenamed(work, sevenzip.name);
    copyFresh(small, work);
    oursSmall.runs.push_back(runChild({self, "--rename", work.string()}));
    checkRenamed(work, oursSmall.name);
  }
  for (const Tool* t : {&ours, &zipnote, &sevenzip, &oursSmall}) t->print();
  // A round's runs follow one another, so the ratio within each round is less
  // exposed to the machine's load drifting than the ratio of the medians.
  auto roundRatios = [&](const Tool& peer) {
    std::vector<double> r;
    for (size_t i = 0; i < ours.runs.size(); ++i) r.push_back(peer.runs[i].seconds / ours.runs[i].seconds);
    std::sort(r.begin(), r.end());
    return r;
  };
  for (auto [label, peer, goal] : {std::tuple{"zipnote/ours", &zipnote, 1.5}, std::tuple{"7zz/ours    ", &sevenzip, 1.0}}) {
    const std::vector<double> r = roundRatios(*peer);
    std::printf("ratio %s %.2f (goal >= %.1f); per round min %.2f median %.2f max %.2f\n", label,
                peer->median() / ours.median(), goal, r.front(), r[r.size() / 2], r.back());
  }
  fs::remove_all(dir);
  return 0;
}
