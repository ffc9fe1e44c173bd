// Query speed over the Paradox virtual table against SQLite's own in-memory
// table holding the same rows, in one connection with the same functions.
//
// 1,000,000 generated records (ID, CATEGORY, TITLE, KEYWORDS, a date) are
// written once by our writer. Three statements run on both tables in
// interleaved rounds: a full scan with a like condition, a date range, and a
// count of the rows of a category; a count of all rows is shown too, though
// SQLite counts a native table's rows from its b-tree pages without reading
// the rows, which no virtual table can do. Prints each round's speed ratio (native time / virtual-table time:
// 1.0 is as fast, the goal is 0.5 or better) as min/median/max, then how long
// a query takes to show its first rows against reading all of them.
//
// Usage: bench_query [records] [rounds] [folder]
#include <sqlite3.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "DBTables.h"
#include "ParadoxFile.h"
#include "ParadoxWriter.h"
#include "Query.h"
#include "SqliteTables.h"

namespace fs = std::filesystem;

namespace {

const char* kWords[] = {"dog",  "cat",   "bird",  "car",   "horn",  "engine", "door",  "slam",   "crowd", "cheer",
                        "rain", "storm", "wind",  "water", "bell",  "clock",  "tick",  "glass",  "break", "gun",
                        "shot", "laser", "alarm", "siren", "phone", "ring",   "step",  "walk",   "run",   "laugh",
                        "baby", "cry",   "horse", "cow",   "pig",   "sheep",  "duck",  "frog",   "owl",   "wolf"};

// Processor time of this thread: the machine may be shared, and wall time
// would count the other programs' turns.
double CpuNow() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void MakeTable(const fs::path& file, size_t n) {
  std::mt19937 rng(11);
  const size_t nw = sizeof kWords / sizeof kWords[0];
  pdxw::Options options;
  options.blockSizeKB = 32;
  pdxw::TableWriter w({{"ID", pdx::kLong, 4},
                       {"CATEGORY", pdx::kShort, 2},
                       {"TITLE", pdx::kAlpha, 24},
                       {"KEYWORDS", pdx::kAlpha, 80},
                       {"D", pdx::kDate, 4}},
                      options);
  const int64_t firstDay = pdxw::DayNumber(1990, 1, 1);
  for (size_t i = 0; i < n; ++i) {
    std::string title = std::string(kWords[rng() % nw]) + " " + kWords[rng() % nw];
    title[0] = char(title[0] - 32);
    std::string keywords;
    for (int k = 6 + int(rng() % 8); k > 0; --k) keywords += std::string(keywords.empty() ? "" : " ") + kWords[rng() % nw];
    if (keywords.size() > 80) keywords.resize(80);
    w.add({int64_t(i + 1), int64_t(100 * (1 + rng() % 9)), title, keywords, int64_t(firstDay + int64_t(rng() % 10000))});
  }
  w.write(file.string());
}

// Steps a statement to its end, reading its first column; returns the rows.
long Run(sqlite3* db, const char* sql, double& seconds) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "%s: %s\n", sql, sqlite3_errmsg(db));
    std::exit(1);
  }
  const double start = CpuNow();
  long rows = 0;
  long long sum = 0;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    sum += sqlite3_column_int64(stmt, 0);
    ++rows;
  }
  seconds = CpuNow() - start;
  sqlite3_finalize(stmt);
  return rows + (sum == -1);   // keeps the reads
}

// The process's anonymous resident memory in KiB (mapped table files are not in it).
long RssAnonKiB() {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof line, f))
    if (std::sscanf(line, "RssAnon: %ld kB", &kib) == 1) break;
  std::fclose(f);
  return kib;
}

struct Stats {
  double min, median, max;
};

Stats Summary(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v.front(), v[v.size() / 2], v.back()};
}

}  // namespace

int main(int argc, char** argv) {
  const size_t records = argc > 1 ? std::stoul(argv[1]) : 1000000;
  const int rounds = argc > 2 ? std::stoi(argv[2]) : 7;
  const fs::path folder = argc > 3 ? fs::path(argv[3]) : fs::temp_directory_path() / "bench_query";
  fs::create_directories(folder);
  const fs::path file = folder / ("rows" + std::to_string(records) + ".db");
  if (!fs::exists(file)) {
    std::printf("writing %zu records to %s\n", records, file.string().c_str());
    MakeTable(file, records);
  }
  const std::string table = file.stem().string();

  // One connection: the virtual table, and a native copy of its rows.
  sqlite3* db = pdxsql::OpenParadoxConnection(folder.string(), table, Session());
  const std::string create =
      "create table native(ID INTEGER, CATEGORY SMALLINT, TITLE VARCHAR(24), KEYWORDS VARCHAR(80), "
      "D DATE_TEXT COLLATE PXDATE); insert into native select * from " + table + ";";
  double start = CpuNow();
  if (sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "%s\n", sqlite3_errmsg(db));
    return 1;
  }
  std::printf("native copy made in %.2f s\n", CpuNow() - start);

  struct Case {
    const char* name;
    std::string where;
  };
  const Case cases[] = {
      {"like scan", "select ID, TITLE from %s where Upper(KEYWORDS) like '%%DOG CAT%%'"},
      {"date range", "select ID from %s where D >= '1/5/1997' and D <= '3/1/1997'"},
      {"count", "select count(*) from %s where CATEGORY = 300"},
      {"count all", "select count(*) from %s"},
  };
  std::printf("%zu records, %d interleaved rounds; ratio = native time / virtual-table time\n", records, rounds);
  for (const Case& c : cases) {
    char vsql[256], nsql[256];
    std::snprintf(vsql, sizeof vsql, c.where.c_str(), table.c_str());
    std::snprintf(nsql, sizeof nsql, c.where.c_str(), "native");
    std::vector<double> ratios, vtimes, ntimes;
    long vrows = 0, nrows = 0;
    for (int r = 0; r < rounds; ++r) {
      double vt, nt;
      if (r % 2 == 0) {
        vrows = Run(db, vsql, vt);
        nrows = Run(db, nsql, nt);
      } else {
        nrows = Run(db, nsql, nt);
        vrows = Run(db, vsql, vt);
      }
      vtimes.push_back(vt);
      ntimes.push_back(nt);
      ratios.push_back(nt / vt);
    }
    if (vrows != nrows) {
      std::fprintf(stderr, "%s: %ld rows against %ld\n", c.name, vrows, nrows);
      return 1;
    }
    const Stats s = Summary(ratios), v = Summary(vtimes), n = Summary(ntimes);
    std::printf("%-11s %8ld rows  virtual %.3f s  native %.3f s (medians)  ratio min %.2f median %.2f max %.2f\n",
                c.name, vrows, v.median, n.median, s.min, s.median, s.max);
  }
  sqlite3_close(db);

  // Showing the first rows of a query against reading all of its rows.
  std::vector<double> firstTimes, allTimes;
  const long before = RssAnonKiB();
  for (int r = 0; r < rounds; ++r) {
    TwwQuery q;
    q.SetDatabaseName(folder.string());
    q.SQL().Add("select ID, TITLE, KEYWORDS from " + table + " where CATEGORY >= 200");
    start = CpuNow();
    q.Open();
    for (int i = 0; i < 30 && !q.Eof(); ++i) q.Next();
    firstTimes.push_back(CpuNow() - start);
    start = CpuNow();
    const int count = q.RecordCount();
    allTimes.push_back(CpuNow() - start);
    if (r == 0)
      std::printf("query of %d rows holds %zu of them after reading all; anonymous memory %ld KiB before opening, %ld KiB now\n",
                  count, q.WindowRows(), before, RssAnonKiB());
  }
  const Stats f = Summary(firstTimes), a = Summary(allTimes);
  std::printf("first 30 rows: median %.4f s (min %.4f max %.4f); all rows: median %.3f s; first/all %.4f\n", f.median,
              f.min, f.max, a.median, f.median / a.median);
  return 0;
}
