// Renaming one entry of an archive and saving it: ours against `zipnote -w` and
// `7zz rn` doing the same rename, in interleaved rounds on fresh copies of the same
// archive, on two archives:
// - a 300 MB archive of 3,000 entries of random bytes (python's zipfile, no extra
//   fields); ours is also measured on a 30 MB archive of as many entries, to show
//   that its memory does not grow with the archive's data;
// - an Info-ZIP archive of a real-shaped tree: about 20,000 files and their
//   folders (text of documentation-like sizes, some incompressible files), built
//   the same at every run from a seeded generator, with Info-ZIP's extra fields
//   (extended timestamps with access times, Unix owners), whose central directory
//   is some 2 MB: there the peers' costs and ours grow with the number of entries.
// Each run is a process of its own, so its peak resident memory is its own.
//
// Where the time goes (ext4 without reflink, perf and strace on the first input):
// all three tools copy the 300 MB into a new file and free the old one; ours copies
// in the kernel (copy_file_range, about half of its CPU time), zipnote through its
// own 8 KiB buffer. Replacing the archive by rename makes ext4 start writing the new
// file back at once (auto_da_alloc, some 0.1 s here), which keeps an old-or-new
// archive after a power loss; zipnote avoids it by deleting the archive before its
// rename, leaving a moment with no archive at all.
//
//   bench_zipwrite [rounds [tree]]   (default 5 rounds; "tree": that archive only)
//   bench_zipwrite --tree FILE       makes the tree's archive only, for profiling
//   bench_zipwrite --rename FILE     renames FILE's first entry, as each timed run does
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

constexpr const char* kNewName = "renamed/first.bin";

// The rename and save that the benchmark times, run in a process of its own.
// The file's name on drive C:, which becomes the file's folder.
std::string onDriveC(const std::string& hostFile) {
  const fs::path p = fs::absolute(hostFile);
  setenv("WINHOST_DRIVE_C", p.parent_path().c_str(), 1);
  winhost::ReloadDriveMap();
  return "C:\\" + p.filename().string();
}

int renameAndSave(const std::string& hostFile) {
  try {
    TAbZipArchive a(onDriveC(hostFile), fmOpenReadWrite | fmShareDenyWrite);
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
  std::string name;
  std::vector<Run> runs;
  long peakKiB() const {
    long rss = 0;
    for (const Run& r : runs) rss = std::max(rss, r.peakKiB);
    return rss;
  }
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
    std::printf("%-26s min %7.3f s  median %7.3f s  max %7.3f s  peak RSS %7ld KiB\n", name.c_str(), t.front(), t[t.size() / 2],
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
void checkRenamed(const fs::path& file, const std::string& first, const char* tool) {
  const std::string cmd = "python3 -c \"import sys,zipfile\n"
                          "z=zipfile.ZipFile(sys.argv[1])\n"
                          "n=z.namelist()\n"
                          "sys.exit(0 if n[0]=='" + std::string(kNewName) + "' and '" + first +
                          "' not in n and z.testzip() is None else 1)\" '" + file.string() + "'";
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "%s: the renamed archive does not read back as renamed\n", tool);
    std::exit(1);
  }
}

// The name of the archive's first entry, as python's zipfile reads it.
std::string firstName(const fs::path& file) {
  const std::string cmd = "python3 -c \"import sys,zipfile\nprint(zipfile.ZipFile(sys.argv[1]).namelist()[0])\" '" +
                          file.string() + "'";
  std::FILE* p = ::popen(cmd.c_str(), "r");
  char line[4096] = {};
  if (!p || !std::fgets(line, sizeof line, p)) std::exit(1);
  ::pclose(p);
  std::string name = line;
  while (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

// A tree shaped like /usr/share/doc: some 400 folders in two levels, 20,000 files of
// text of a few hundred bytes to some hundred kilobytes (a long tail), a third of
// them incompressible like its .gz files, every file and folder dated alike; then
// Info-ZIP's zip of it, in sorted order, with its usual extra fields.
bool makeTree(const fs::path& dir, const fs::path& file) {
  const std::string cmd = "python3 -c \"import os,random,sys\n"
                          "r=random.Random(7); root=sys.argv[1]\n"
                          "w=[''.join(r.choice('abcdefghijklmnopqrstuvwxyz') for _ in range(r.randint(2,9))).encode() for _ in range(3000)]\n"
                          "os.makedirs(root); open(os.path.join(root,'README.txt'),'wb').write(b' '.join(w[:400])); n=1\n"
                          "for a in range(100):\n"
                          "  for b in range(4):\n"
                          "    d=os.path.join(root,'pkg%03d' % a,'part%d' % b); os.makedirs(d)\n"
                          "    for c in range(50):\n"
                          "      size=min(int(r.lognormvariate(7.3,1.2)),400000)\n"
                          "      if n % 3 == 0: data=r.randbytes(size)\n"
                          "      else:\n"
                          "        data=b' '.join(r.choice(w) for _ in range(size//6+1))[:size]\n"
                          "      f=os.path.join(d,'file%03d%s' % (c,'.gz' if n % 3 == 0 else '.txt'))\n"
                          "      open(f,'wb').write(data); n+=1\n"
                          "for p,ds,fs in os.walk(root):\n"
                          "  for x in fs+ds: os.utime(os.path.join(p,x),(1600000000,1600000000))\n"
                          "\" '" + dir.string() + "' && cd '" + dir.string() + "' && find . -mindepth 1 | " +
                          "LC_ALL=C sort | zip -q '" + file.string() + "' -@";
  return std::system(cmd.c_str()) == 0;
}

// Runs the three tools in interleaved rounds on fresh copies of archive, and ours
// alone on each of also; prints what each took and the ratios.
void compareOn(const fs::path& archive, const std::string& label, const std::vector<std::pair<fs::path, std::string>>& also,
               double zipnoteGoal, double sevenZipGoal, int rounds, const std::string& self, const fs::path& dir) {
  const fs::path work = dir / "work.zip", note = dir / "note.txt";
  const std::string first = firstName(archive);
  std::FILE* f = std::fopen(note.c_str(), "w");
  std::fprintf(f, "@ %s\n@=%s\n", first.c_str(), kNewName);
  std::fclose(f);
  const std::string suffix = " (" + label + ")";
  std::vector<Tool> tools = {{"ours" + suffix, {}}, {"zipnote -w" + suffix, {}}, {"7zz rn" + suffix, {}}};
  for (const auto& [file, name] : also) tools.push_back({"ours (" + name + ")", {}});
  for (int r = 0; r < rounds; ++r) {
    copyFresh(archive, work);
    tools[0].runs.push_back(runChild({self, "--rename", work.string()}));
    checkRenamed(work, first, tools[0].name.c_str());
    copyFresh(archive, work);
    tools[1].runs.push_back(runChild({"zipnote", "-w", work.string()}, note.string()));
    checkRenamed(work, first, tools[1].name.c_str());
    copyFresh(archive, work);
    tools[2].runs.push_back(runChild({"7zz", "rn", "-bd", work.string(), first, kNewName}));
    checkRenamed(work, first, tools[2].name.c_str());
    for (size_t i = 0; i < also.size(); ++i) {
      copyFresh(also[i].first, work);
      tools[3 + i].runs.push_back(runChild({self, "--rename", work.string()}));
      checkRenamed(work, firstName(also[i].first), tools[3 + i].name.c_str());
    }
  }
  for (const Tool& t : tools) t.print();
  // A round's runs follow one another, so the ratio within each round is less
  // exposed to the machine's load drifting than the ratio of the medians.
  const Tool& ours = tools[0];
  for (auto [peer, goal] : {std::pair{&tools[1], zipnoteGoal}, std::pair{&tools[2], sevenZipGoal}}) {
    std::vector<double> r;
    for (size_t i = 0; i < ours.runs.size(); ++i) r.push_back(peer->runs[i].seconds / ours.runs[i].seconds);
    std::sort(r.begin(), r.end());
    std::printf("ratio %-12s %.2f (goal >= %.1f); per round min %.2f median %.2f max %.2f; peak RSS %.2fx\n",
                (peer->name.substr(0, peer->name.find(' ')) + "/ours").c_str(), peer->median() / ours.median(), goal,
                r.front(), r[r.size() / 2], r.back(), double(peer->peakKiB()) / double(ours.peakKiB()));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--rename") return renameAndSave(argv[2]);
  if (argc == 3 && std::string(argv[1]) == "--tree") {
    const fs::path file = fs::absolute(argv[2]), folder = file.string() + ".d";
    const bool made = makeTree(folder, file);
    fs::remove_all(folder);
    return made ? 0 : 1;
  }
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const bool treeOnly = argc > 2 && std::string(argv[2]) == "tree";
  const std::string self = fs::read_symlink("/proc/self/exe").string();

  const fs::path dir = fs::temp_directory_path() / ("bench_zipwrite-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path big = dir / "big.zip", small = dir / "small.zip", tree = dir / "tree.zip";
  if (!makeArchive(big, 3000, 100000) || !makeArchive(small, 3000, 10000) || !makeTree(dir / "tree", tree)) {
    std::printf("could not make the archives\n");
    fs::remove_all(dir);
    return 1;
  }
  fs::remove_all(dir / "tree");
  int treeEntries = 0;
  double directoryBytes = 0;
  {
    TAbZipArchive a(onDriveC(tree.string()), fmOpenRead | fmShareDenyNone);
    a.Load();
    treeEntries = a.Count();
    directoryBytes = a.DirectoryFooter->DirectorySize;
  }
  std::printf("archives: %.0f MB of 3000 random entries; %.0f MB of a tree of %d entries (central directory %.1f MB); "
              "first entry renamed to %s; %d rounds\n",
              fs::file_size(big) / 1e6, fs::file_size(tree) / 1e6, treeEntries, directoryBytes / 1e6,
              kNewName, rounds);
  if (!treeOnly) compareOn(big, "300 MB", {{small, "30 MB"}}, 1.5, 1.0, rounds, self, dir);
  compareOn(tree, "tree", {}, 1.5, 2.0, rounds, self, dir);
  fs::remove_all(dir);
  return 0;
}
