// Queries over the Paradox virtual table against SQLite on a plain database
// file holding the same rows, as a user of SQLite would keep them (dates as
// ISO text), each query a whole process of its own.
//
// 1,000,000 generated records (ID, CATEGORY, TITLE, KEYWORDS, a date) are
// written once, by our writer to a Paradox table and through SQLite to a
// database file. Each statement runs in a fresh process that opens the table
// (our connection over the folder, or the database file), steps the
// statement to its end and exits; the two take turns, round after round. A
// process is measured by the system's own accounting once it has ended: the
// processor time of all its threads, user and system, from its start (the
// open included); each process tells its peak resident memory, which counts
// the pages of the files it maps, and its anonymous memory when its
// statement is done, which counts only what it made.
//
// Prints, for each statement, the medians of both and the ratio of each
// round (SQLite's processor time / ours: 1.0 is as fast, the goal is 0.5 or
// better) as min/median/max. A count of all rows is shown too, though SQLite
// counts a database file's rows from its b-tree pages without reading the
// rows, which no virtual table can do. Last, in this process, how long a
// query takes to show its first rows against reading all of them.
//
// Usage: bench_query [records] [rounds] [folder]
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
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

// Processor time of every thread of this process.
double ProcessCpuNow() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void Check(sqlite3* db, int rc, const char* what) {
  if (rc == SQLITE_OK || rc == SQLITE_DONE) return;
  std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
  std::exit(1);
}

// The same rows to both: a Paradox table, and a table `rows` in a SQLite
// database file with its dates as yyyy-mm-dd.
void MakeTables(const fs::path& paradox, const fs::path& database, size_t n) {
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
  fs::remove(database);
  sqlite3* db = nullptr;
  if (sqlite3_open(database.string().c_str(), &db) != SQLITE_OK) Check(db, SQLITE_ERROR, "open");
  Check(db, sqlite3_exec(db, "create table rows(ID INTEGER, CATEGORY INTEGER, TITLE TEXT, KEYWORDS TEXT, D TEXT); begin",
                         nullptr, nullptr, nullptr),
        "create");
  sqlite3_stmt* insert = nullptr;
  Check(db, sqlite3_prepare_v2(db, "insert into rows values(?, ?, ?, ?, ?)", -1, &insert, nullptr), "insert");
  const int64_t firstDay = pdxw::DayNumber(1990, 1, 1);
  for (size_t i = 0; i < n; ++i) {
    std::string title = std::string(kWords[rng() % nw]) + " " + kWords[rng() % nw];
    title[0] = char(title[0] - 32);
    std::string keywords;
    for (int k = 6 + int(rng() % 8); k > 0; --k) keywords += std::string(keywords.empty() ? "" : " ") + kWords[rng() % nw];
    if (keywords.size() > 80) keywords.resize(80);
    const int64_t category = int64_t(100 * (1 + rng() % 9));
    const int days = int(rng() % 10000);
    w.add({int64_t(i + 1), category, title, keywords, int64_t(firstDay + days)});
    // The same day as yyyy-mm-dd: 1990-01-01 is day 2447893 of the Julian count.
    char iso[48];
    const int jd = 2447893 + days;
    {   // Julian day number to the proleptic Gregorian calendar
      const int a = jd + 32044, b = (4 * a + 3) / 146097, c = a - 146097 * b / 4;
      const int d = (4 * c + 3) / 1461, e = c - 1461 * d / 4, m = (5 * e + 2) / 153;
      std::snprintf(iso, sizeof iso, "%04d-%02d-%02d", 100 * b + d - 4800 + m / 10, m + 3 - 12 * (m / 10),
                    e - (153 * m + 2) / 5 + 1);
    }
    sqlite3_bind_int64(insert, 1, int64_t(i + 1));
    sqlite3_bind_int64(insert, 2, category);
    sqlite3_bind_text(insert, 3, title.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 4, keywords.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 5, iso, -1, SQLITE_TRANSIENT);
    Check(db, sqlite3_step(insert), "insert");
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  Check(db, sqlite3_exec(db, "commit", nullptr, nullptr, nullptr), "commit");
  sqlite3_close(db);
  w.write(paradox.string());
}

// Steps a statement to its end, reading its first column; returns the rows.
long Run(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* stmt = nullptr;
  Check(db, sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), sql.c_str());
  long rows = 0;
  long long sum = 0;
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    sum += sqlite3_column_int64(stmt, 0);
    ++rows;
  }
  Check(db, rc, sql.c_str());
  sqlite3_finalize(stmt);
  return rows + (sum == -1);   // keeps the reads
}

// A figure of /proc/self/status in KiB: RssAnon, the anonymous resident
// memory (mapped file pages are not in it), or VmHWM, the peak resident
// memory of the program since it started (a forked child's peak before it
// ran the program, its parent's, is not in it as it is in the child's
// resource usage).
long StatusKiB(const char* figure) {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long kib = -1;
  const std::string format = std::string(figure) + ": %ld kB";
  while (std::fgets(line, sizeof line, f))
    if (std::sscanf(line, format.c_str(), &kib) == 1) break;
  std::fclose(f);
  return kib;
}
long RssAnonKiB() { return StatusKiB("RssAnon"); }

// The child's side: opens, runs one statement, prints its rows and its
// anonymous memory.
int RunChild(const std::string& road, const std::string& where, const std::string& sql) {
  sqlite3* db = nullptr;
  if (road == "paradox") {
    db = pdxsql::OpenParadoxConnection(where, sql, Session());
  } else if (sqlite3_open_v2(where.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    Check(db, SQLITE_ERROR, where.c_str());
  }
  const long rows = Run(db, sql);
  const long anon = RssAnonKiB();
  sqlite3_close(db);
  std::printf("%ld %ld %ld\n", rows, anon, StatusKiB("VmHWM"));
  return 0;
}

struct Measured {
  long rows = -1;
  double cpu = 0;        // s, user + system, all threads
  double peakMB = 0;     // peak resident memory
  double anonMB = 0;     // anonymous memory once the statement is done
};

Measured Spawn(const std::string& road, const std::string& where, const std::string& sql) {
  int out[2];
  if (pipe(out) != 0) std::exit(1);
  const pid_t pid = fork();
  if (pid < 0) std::exit(1);
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    const char* args[] = {"bench_query", "--child", road.c_str(), where.c_str(), sql.c_str(), nullptr};
    execv("/proc/self/exe", const_cast<char* const*>(args));
    _exit(127);
  }
  close(out[1]);
  std::string text;
  char buffer[256];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
  close(out[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  Measured m;
  long anon = 0, peak = 0;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
      std::sscanf(text.c_str(), "%ld %ld %ld", &m.rows, &anon, &peak) != 3) {
    std::fprintf(stderr, "%s query failed: %s\n", road.c_str(), sql.c_str());
    std::exit(1);
  }
  auto seconds = [](timeval t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
  m.cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  m.peakMB = double(peak) / 1024;
  m.anonMB = double(anon) / 1024;
  return m;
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
  if (argc == 5 && std::string(argv[1]) == "--child") return RunChild(argv[2], argv[3], argv[4]);
  const size_t records = argc > 1 ? std::stoul(argv[1]) : 1000000;
  const int rounds = argc > 2 ? std::stoi(argv[2]) : 7;
  const fs::path folder = argc > 3 ? fs::path(argv[3]) : fs::temp_directory_path() / "bench_query";
  fs::create_directories(folder);
  const std::string table = "rows" + std::to_string(records);
  const fs::path file = folder / (table + ".db"), database = folder / (table + ".sqlite");
  if (!fs::exists(file) || !fs::exists(database)) {
    std::printf("writing %zu records to %s and %s\n", records, file.string().c_str(), database.string().c_str());
    MakeTables(file, database, records);
  }

  struct Case {
    const char* name;
    std::string ours, theirs;   // ours names the table %s
  };
  const Case cases[] = {
      {"like scan", "select ID, TITLE from %s where Upper(KEYWORDS) like '%%DOG CAT%%'",
       "select ID, TITLE from rows where Upper(KEYWORDS) like '%DOG CAT%'"},
      {"date range", "select ID from %s where D >= '1/5/1997' and D <= '3/1/1997'",
       "select ID from rows where D >= '1997-01-05' and D <= '1997-03-01'"},
      {"count", "select count(*) from %s where CATEGORY = 300", "select count(*) from rows where CATEGORY = 300"},
      {"count all", "select count(*) from %s", "select count(*) from rows"},
  };
  std::printf("%zu records, %d rounds taking turns, each query a process of its own;\n"
              "cpu = user + system of all its threads, open included; ratio = SQLite's cpu / ours\n",
              records, rounds);
  for (const Case& c : cases) {
    char ours[256];
    std::snprintf(ours, sizeof ours, c.ours.c_str(), table.c_str());
    std::vector<double> ratios, cpu[2], peak[2], anon[2];
    long rows[2] = {0, 0};
    for (int r = 0; r < rounds; ++r) {
      Measured m[2];
      for (int turn = 0; turn < 2; ++turn) {
        const int side = (r + turn) % 2;   // 0 ours, 1 SQLite's; who goes first changes each round
        m[side] = side == 0 ? Spawn("paradox", folder.string(), ours) : Spawn("sqlite", database.string(), c.theirs);
      }
      for (int side = 0; side < 2; ++side) {
        rows[side] = m[side].rows;
        cpu[side].push_back(m[side].cpu);
        peak[side].push_back(m[side].peakMB);
        anon[side].push_back(m[side].anonMB);
      }
      ratios.push_back(m[1].cpu / std::max(m[0].cpu, 1e-6));
    }
    if (rows[0] != rows[1]) {
      std::fprintf(stderr, "%s: %ld rows against %ld\n", c.name, rows[0], rows[1]);
      return 1;
    }
    const Stats s = Summary(ratios);
    std::printf("%-11s %8ld rows  cpu ours %.3f s, SQLite %.3f s  peak ours %.1f MB, SQLite %.1f MB  "
                "anonymous ours %.1f MB, SQLite %.1f MB (medians)  ratio min %.2f median %.2f max %.2f\n",
                c.name, rows[0], Summary(cpu[0]).median, Summary(cpu[1]).median, Summary(peak[0]).median,
                Summary(peak[1]).median, Summary(anon[0]).median, Summary(anon[1]).median, s.min, s.median, s.max);
  }

  // Showing the first rows of a query against reading all of its rows.
  std::vector<double> firstTimes, allTimes;
  const long before = RssAnonKiB();
  for (int r = 0; r < rounds; ++r) {
    TwwQuery q;
    q.SetDatabaseName(folder.string());
    q.SQL().Add("select ID, TITLE, KEYWORDS from " + table + " where CATEGORY >= 200");
    double start = ProcessCpuNow();
    q.Open();
    for (int i = 0; i < 30 && !q.Eof(); ++i) q.Next();
    firstTimes.push_back(ProcessCpuNow() - start);
    start = ProcessCpuNow();
    const int count = q.RecordCount();
    allTimes.push_back(ProcessCpuNow() - start);
    if (r == 0)
      std::printf("query of %d rows holds %zu of them after reading all; anonymous memory %ld KiB before opening, %ld KiB now\n",
                  count, q.WindowRows(), before, RssAnonKiB());
  }
  const Stats f = Summary(firstTimes), a = Summary(allTimes);
  std::printf("first 30 rows (cpu of all threads): median %.4f s (min %.4f max %.4f); all rows: median %.3f s; "
              "first/all %.4f\n",
              f.median, f.min, f.max, a.median, f.median / a.median);
  return 0;
}
