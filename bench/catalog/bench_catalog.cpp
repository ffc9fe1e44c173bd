// soundcat on a 1,000,000-record catalogue (about 520 MB of table and 410 MB
// of blobs, made by our writer the first time), as a user meets it: the
// program's start-up path run as a process, timed from its start until its
// main window has been shown and painted, with its anonymous memory (RssAnon
// of /proc/self/status: mapped file pages the kernel can drop do not count);
// then, inside that process, a category button and a custom filter.
//
// The peer, in the same rounds and taking turns: `cat` reading the same two
// files as a process (the cost of reading them once from the page cache).
// Prints min, median and max of each figure and of the ratios; the goals are
// a first window within 2 s and at most 150 MB of anonymous memory.
//
// The clicks have a peer of their own, also a process taking turns: the
// table as the data layer once held it, its whole .DB read into memory and
// decrypted at open, then scanned in place by the same dataset, expression
// filter and filter dialog. The goal is clicks at least as fast as that.
//
//   bench_catalog [folder] [rounds] [--decrypt=PATH]
//   (default $TMPDIR/bench_catalog, 5 rounds)
//
// A protected table is decrypted by the fastest path the processor runs
// (AVX-512 VBMI, AVX2, or the portable loop), which the figures name.
// --decrypt=portable, avx2 or vbmi forces a path, or the fastest slower one
// where the processor lacks it (as WINHOST_DECRYPT_PATH does, which the
// option sets for the processes it starts); --decrypt=each measures the
// protected catalogue once with each path the processor runs. The goals are
// judged on the processor's fastest path only.
//
// Both a protected catalogue (the program's own, password "plinth") and a
// plain one are measured: a plain table's records are read in place from the
// mapping, a protected one's are decrypted a 256-byte chunk at a time, only
// where a filter reads. A category button tests its expression on a column
// of the field it names (within the data layer's column budget): CATEGORY is
// a short number, whose column the data layer makes ahead on a thread of its
// own while the window is being built. The custom filter reads the records,
// on as many threads as the data layer gives a long re-read (each with a
// reader of its own). The whole-file peer has no such readers, and its
// re-reads run on one thread, as the data layer's did when it held the whole
// file.
#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "DB.h"
#include "ParadoxFile.h"
#include "ParadoxWriter.h"
#include "Soundcat.h"
#include "Unit1.h"
#include "Wwfltdlg.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kRecords = 1000000;

const char* kWords[] = {"dog", "cat", "bird", "car", "horn", "engine", "door", "slam", "crowd", "cheer",
                        "rain", "thunder", "wind", "water", "splash", "bell", "clock", "tick", "glass",
                        "break", "gun", "shot", "laser", "alarm", "siren", "phone", "ring", "step", "walk",
                        "run", "laugh", "scream", "cough", "sneeze", "baby", "cry", "horse", "cow", "pig",
                        "sheep", "duck", "frog", "owl", "wolf", "howl", "train", "whistle", "boat", "plane"};

// The catalogue's shape: soundcat's four fields, 32 KB blocks (the only size
// that holds a million of its records), sounds of 300 to 400 bytes, which
// land in suballocated blocks of the .MB.
void makeCatalogue(const fs::path& folder, const std::string& password) {
  if (fs::exists(folder / "noisebin.db") && fs::exists(folder / "noisebin.mb")) return;
  std::printf("making %s (once) ...\n", folder.c_str());
  std::fflush(stdout);
  fs::create_directories(folder);
  pdxw::Options opt;
  opt.password = password;
  opt.blockSizeKB = 32;
  opt.tableNameInHeader = "noisebin.db";
  pdxw::TableWriter w({{"CATEGORY", 0x03, 2}, {"TITLE", 0x01, 24}, {"KEYWORDS", 0x01, 240}, {"WAV", 0x0D, 250}}, opt);
  std::mt19937 rng(7);
  const size_t nw = sizeof kWords / sizeof kWords[0];
  for (size_t i = 0; i < kRecords; ++i) {
    std::string title = std::string(kWords[rng() % nw]) + " " + kWords[rng() % nw];
    std::string words;
    for (int j = 0, k = 6 + int(rng() % 14); j < k; ++j) words.append(j ? " " : "").append(kWords[rng() % nw]);
    const uint32_t samples = 256 + rng() % 100;
    std::string wav = "RIFF";
    auto le = [&](uint32_t v, int n) { for (int q = 0; q < n; ++q) wav += char(v >> (8 * q)); };
    le(36 + samples, 4);
    wav += "WAVEfmt ";
    le(16, 4); le(1, 2); le(1, 2); le(11025, 4); le(11025, 4); le(1, 2); le(8, 2);
    wav += "data";
    le(samples, 4);
    for (uint32_t s = 0; s < samples; ++s) wav += char(96 + rng() % 64);
    w.add({int64_t(100 * (1 + rng() % 9)), title, words, wav});
  }
  w.write((folder / "noisebin.db").string());
}

double since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

long rssAnonKB() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("RssAnon:", 0) == 0) return std::atol(line.c_str() + 8);
  return -1;
}

TwwFieldInfoList keywordsCriteria() {
  TwwFieldInfoList criteria;
  criteria.push_back(std::make_unique<TwwFieldInfo>());
  criteria.back()->FieldName = "KEYWORDS";
  criteria.back()->DisplayLabel = "KEYWORDS";
  criteria.back()->MatchType = fdMatchAny;
  criteria.back()->FilterValue = "whistle";
  return criteria;
}

// The child: soundcat's start-up, then one category and one custom filter.
int runSoundcat(const char* folder) {
  setenv("WINHOST_ALIAS_SOUND", folder, 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  int argc = 1;
  char name[] = "soundcat";
  char* argv[] = {name, nullptr};
  QApplication qt(argc, argv);
  SoundcatInitialize();
  TForm1 form;
  Form1 = &form;
  form.show();
  QApplication::processEvents();
  form.repaint();
  long rss = rssAnonKB();
  std::printf("path %s\n", pdx::DecryptPathKey(pdx::DecryptPathInUse()));
  std::printf("window %d %ld\n", form.wwTable1->RecordCount(), rss);
  std::fflush(stdout);

  // The first click right away, as soon as the window is up: it waits for
  // the column made ahead should that not be done yet. The second is what
  // every later click costs.
  auto t = std::chrono::steady_clock::now();
  form.BitBtn3Click(nullptr);   // Explosions
  const double categoryFirst = since(t);
  form.BitBtn9Click(nullptr);
  t = std::chrono::steady_clock::now();
  form.BitBtn3Click(nullptr);
  const double category = since(t);
  const int categoryRows = form.wwTable1->RecordCount();
  form.BitBtn9Click(nullptr);
  rss = std::max(rss, rssAnonKB());

  form.wwFilterDialog1->SetCriteria(keywordsCriteria());
  form.wwTable1->SetOnFilterOptions(form.wwTable1->OnFilterOptions() + ofoEnabled);
  t = std::chrono::steady_clock::now();
  form.wwFilterDialog1->InstallFilter();
  const double filter = since(t);
  rss = std::max(rss, rssAnonKB());
  std::printf("work %.6f %.6f %d %.6f %d %ld\n", categoryFirst, category, categoryRows, filter, form.wwTable1->RecordCount(),
              rss);
  std::fflush(stdout);
  _exit(0);   // the figures are out; the teardown is not measured
}

// The whole-file design: the .DB read and decrypted once, its records read
// in place from memory (the header's key cleared, so the file reads as plain).
class WholeFileTable : public TDataSet {
public:
  explicit WholeFileTable(const fs::path& db) {
    std::ifstream in(db, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const pdx::Header h = pdx::ParseHeader(bytes);
    if (h.encryptionKey) {
      for (size_t n = 1; h.headerSize + n * h.blockSize <= bytes.size(); ++n)
        pdx::CryptDbBlock(bytes.data() + h.headerSize + (n - 1) * h.blockSize, h.blockSize, uint32_t(n), h.encryptionKey,
                          false);
      std::memset(bytes.data() + 0x25, 0, 4);
      std::memset(bytes.data() + 0x5C, 0, 4);
    }
    file_ = pdx::TableFile::FromBytes(std::move(bytes), {}, nullptr);
  }
  bool HasRecordFilter() const override { return true; }

protected:
  void InternalOpen(OpenResult& result) override {
    int no = 1;
    for (const auto& f : file_->header().fields) {
      const TFieldType type = f.type == pdx::kShort ? ftSmallint : f.type == pdx::kAlpha ? ftString : ftBlob;
      result.fields.push_back(std::make_unique<TField>(*this, f.name, type, type == ftSmallint ? 0 : int(f.size), no++,
                                                       TFieldStorage{f.type, f.offset, f.width}));
    }
  }
  void InternalClose() override {}
  uint32_t PhysicalRecordCount() const override { return file_->recordCount(); }
  const uint8_t* PhysicalRecord(uint32_t index) const override { return file_->record(index); }
  TRecordAddressing RecordAddressing() const override {
    TRecordAddressing a;
    a.Table = file_->recordTable();
    return a;
  }
  void BaseOrder(std::vector<uint32_t>& order) override {
    order.resize(file_->recordCount());
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  }
  std::span<const uint8_t> ReadBlob(const TField& field, const uint8_t* record) const override {
    return file_->blob(file_->header().fields[size_t(field.Index())], record);
  }

private:
  std::unique_ptr<pdx::TableFile> file_;
};

// The peer's child: the same clicks as soundcat's, made the way its form
// makes them, on the whole-file table.
int runWholeFile(const char* folder) {
  WholeFileTable table(fs::path(folder) / "noisebin.db");
  table.Open();
  TDataSource source;
  source.SetDataSet(&table);
  TwwFilterDialog dialog;
  dialog.SetDataSource(&source);
  dialog.SetFilterMethod(fdByFilter);
  dialog.SetDefaultMatchType(fdMatchStart);
  dialog.SetDefaultFilterBy(fdSmartFilter);
  dialog.SetDefaultField("KEYWORDS");
  dialog.SetFilterOptimization(fdNone);
  auto category = [&] {
    dialog.ClearFilter();
    table.SetFilter("CATEGORY=300");
    table.SetFiltered(true);
  };
  auto all = [&] {
    dialog.ClearFilter();
    table.SetFiltered(false);
  };
  auto t = std::chrono::steady_clock::now();
  category();
  const double categoryFirst = since(t);
  all();
  t = std::chrono::steady_clock::now();
  category();
  const double again = since(t);
  const int categoryRows = table.RecordCount();
  all();
  dialog.SetCriteria(keywordsCriteria());
  table.SetOnFilterOptions(table.OnFilterOptions() + ofoEnabled);
  t = std::chrono::steady_clock::now();
  dialog.InstallFilter();
  const double filter = since(t);
  std::printf("peer %.6f %.6f %d %.6f %d\n", categoryFirst, again, categoryRows, filter, table.RecordCount());
  std::fflush(stdout);
  _exit(0);
}

struct Run {
  std::string path;    // the decryption's
  double window = 0;   // seconds from the start of the process
  long windowRss = 0;  // KB
  double categoryFirst = 0, category = 0, filter = 0;
  long rss = 0;        // the most seen, KB
  int rows = 0, categoryRows = 0, filterRows = 0;
};

// Runs this program in one of its child modes; each line it prints goes to
// onLine. False when it did not end well.
bool runChild(const char* self, const char* mode, const fs::path& folder, const std::function<void(const char*)>& onLine) {
  int out[2];
  if (pipe(out) != 0) std::exit(1);
  std::fflush(stdout);   // else the child would print what the parent has not yet
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    execl(self, self, mode, folder.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  FILE* from = fdopen(out[0], "r");
  char line[256];
  while (std::fgets(line, sizeof line, from)) onLine(line);
  std::fclose(from);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

Run startSoundcat(const char* self, const fs::path& folder) {
  Run r;
  const auto t = std::chrono::steady_clock::now();
  const bool ok = runChild(self, "--soundcat", folder, [&](const char* line) {
    if (std::sscanf(line, "window %d %ld", &r.rows, &r.windowRss) == 2) r.window = since(t);
    char path[32];
    if (std::sscanf(line, "path %31s", path) == 1) r.path = path;
    std::sscanf(line, "work %lf %lf %d %lf %d %ld", &r.categoryFirst, &r.category, &r.categoryRows, &r.filter,
                &r.filterRows, &r.rss);
  });
  if (!ok || r.window == 0) {
    std::fprintf(stderr, "soundcat did not come up\n");
    std::exit(1);
  }
  return r;
}

Run startWholeFile(const char* self, const fs::path& folder) {
  Run r;
  int got = 0;
  const bool ok = runChild(self, "--wholefile", folder, [&](const char* line) {
    got += std::sscanf(line, "peer %lf %lf %d %lf %d", &r.categoryFirst, &r.category, &r.categoryRows, &r.filter,
                       &r.filterRows) == 5;
  });
  if (!ok || got != 1) {
    std::fprintf(stderr, "the whole-file peer did not run\n");
    std::exit(1);
  }
  return r;
}

double catFiles(const fs::path& folder) {
  std::fflush(stdout);
  const auto t = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    execlp("cat", "cat", (folder / "noisebin.db").c_str(), (folder / "noisebin.mb").c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return since(t);
}

struct Stats {
  std::vector<double> v;
  void add(double x) { v.push_back(x); }
  void print(const char* what, const char* unit) {
    std::sort(v.begin(), v.end());
    std::printf("  %-34s min %9.3f  median %9.3f  max %9.3f %s\n", what, v.front(), v[v.size() / 2], v.back(), unit);
  }
};

}  // namespace

struct Measured {
  std::string path;      // the decryption's, a protected catalogue's
  double filterRatio;    // the custom filter's median against the whole file's
  bool met;              // the goals, where judged
};

// The rounds on one catalogue, with the figures and goals printed.
Measured measure(const char* self, const char* kind, const fs::path& folder, int rounds) {
  const bool isProtected = std::string(kind) == "protected";
  makeCatalogue(folder, isProtected ? "plinth" : "");
  Stats window, rss, categoryFirst, category, filter, peer, ratio;
  Stats peerCategoryFirst, peerCategory, peerFilter, categoryFirstRatio, categoryRatio, filterRatio;
  Run last;
  catFiles(folder);   // both start from a warm page cache
  for (int r = 0; r < rounds; ++r) {
    const double c = catFiles(folder);
    last = startSoundcat(self, folder);
    peer.add(c);
    window.add(last.window);
    ratio.add(last.window / c);
    rss.add(double(last.rss) / 1024);
    categoryFirst.add(last.categoryFirst * 1000);
    category.add(last.category * 1000);
    filter.add(last.filter * 1000);
    const Run whole = startWholeFile(self, folder);
    peerCategoryFirst.add(whole.categoryFirst * 1000);
    peerCategory.add(whole.category * 1000);
    categoryFirstRatio.add(last.categoryFirst / whole.categoryFirst);
    peerFilter.add(whole.filter * 1000);
    categoryRatio.add(last.category / whole.category);
    filterRatio.add(last.filter / whole.filter);
    if (whole.categoryRows != last.categoryRows || whole.filterRows != last.filterRows) {
      std::printf("the whole-file peer found %d and %d rows, soundcat %d and %d\n", whole.categoryRows,
                  whole.filterRows, last.categoryRows, last.filterRows);
      std::exit(1);
    }
    if (last.rows != int(kRecords)) {
      std::printf("soundcat showed %d rows, not %zu\n", last.rows, kRecords);
      std::exit(1);
    }
  }
  const bool judged = !isProtected || last.path == pdx::DecryptPathKey(pdx::DecryptPathFor(nullptr));
  std::printf("%s catalogue, %zu records, %d rounds (category 300: %d rows; KEYWORDS has \"whistle\": %d rows; "
              "%u hardware threads)%s%s%s\n",
              kind, kRecords, rounds, last.categoryRows, last.filterRows, std::thread::hardware_concurrency(),
              isProtected ? "; decrypted by the " : "", isProtected ? last.path.c_str() : "",
              isProtected ? (judged ? " path" : " path, slower than this processor's fastest: goals not judged") : "");
  const struct {
    Stats& figures;
    const char* what;
    const char* unit;
  } lines[] = {{window, "first window (goal <= 2 s)", "s"},
               {rss, "RssAnon, most seen (goal <= 150)", "MB"},
               {peer, "peer: cat of the .DB and .MB", "s"},
               {ratio, "first window / cat", "x"},
               {categoryFirst, "first category button (Explosions)", "ms"},
               {category, "the same button again", "ms"},
               {filter, "custom filter (KEYWORDS any)", "ms"},
               {peerCategoryFirst, "peer: whole file, first button", "ms"},
               {peerCategory, "peer: whole file, button again", "ms"},
               {peerFilter, "peer: whole file, custom filter", "ms"},
               {categoryFirstRatio, "first button / whole file (<= 1)", "x"},
               {categoryRatio, "button again / whole file (<= 1)", "x"},
               {filterRatio, "custom filter / whole file (<= 1)", "x"}};
  for (const auto& line : lines) line.figures.print(line.what, line.unit);
  // The goals, each on its own line: the medians, and the most memory seen.
  auto median = [](const Stats& s) { return s.v[s.v.size() / 2]; };
  const struct {
    const char* goal;
    bool met;
  } goals[] = {{"first window <= 2 s", median(window) <= 2.0},
               {"RssAnon <= 150 MB", rss.v.back() <= 150},
               {"first button <= whole file", median(categoryFirstRatio) <= 1.0},
               {"button again <= whole file", median(categoryRatio) <= 1.0},
               {"custom filter <= whole file", median(filterRatio) <= 1.0}};
  bool met = true;
  for (const auto& g : goals) {
    std::printf("  %-34s %s\n", g.goal, g.met ? "met" : "NOT met");
    met = met && g.met;
  }
  return {last.path, median(filterRatio), !judged || met};
}

int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "--soundcat") return runSoundcat(argv[2]);
  if (argc >= 3 && std::string(argv[1]) == "--wholefile") return runWholeFile(argv[2]);
  std::vector<std::string> args;
  std::string decrypt;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--decrypt=", 0) == 0) {
      decrypt = a.substr(10);
    } else if (a.rfind("-", 0) == 0) {
      // An option it does not know is no folder to make a catalogue in.
      std::fprintf(stderr, "usage: bench_catalog [folder] [rounds] [--decrypt=portable|avx2|vbmi|each]\n");
      return a == "--help" || a == "-h" ? 0 : 2;
    } else {
      args.push_back(a);
    }
  }
  std::vector<std::string> paths;   // the settings to measure the protected catalogue with ("": as it stands)
  if (decrypt == "each") {
    for (auto p : {pdx::DecryptPath::Portable, pdx::DecryptPath::Avx2, pdx::DecryptPath::Vbmi})
      if (pdx::DecryptPathRuns(p)) paths.push_back(pdx::DecryptPathKey(p));
  } else if (decrypt.empty() || decrypt == "portable" || decrypt == "avx2" || decrypt == "vbmi") {
    paths.push_back(decrypt);
  } else {
    std::fprintf(stderr, "--decrypt takes portable, avx2, vbmi or each\n");
    return 2;
  }
  const char* tmp = std::getenv("TMPDIR");
  const fs::path base = !args.empty() ? fs::path(args[0]) : fs::path(tmp && *tmp ? tmp : "/tmp") / "bench_catalog";
  const int rounds = args.size() > 1 ? std::max(1, std::atoi(args[1].c_str())) : 5;
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 1;
  self[n] = 0;

  bool met = true;
  std::vector<Measured> byPath;
  for (const std::string& p : paths) {
    if (!p.empty()) setenv("WINHOST_DECRYPT_PATH", p.c_str(), 1);
    byPath.push_back(measure(self, "protected", base / "protected", rounds));
    met = met && byPath.back().met;
  }
  met = measure(self, "plain", base / "plain", rounds).met && met;
  std::printf("custom filter / whole file, median, by decryption path:");
  for (const Measured& m : byPath) std::printf(" %s %.3f x", m.path.c_str(), m.filterRatio);
  std::printf("\n");
  std::printf("goals %s\n", met ? "met" : "NOT met");
  return met ? 0 : 1;
}
