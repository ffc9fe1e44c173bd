// Opens a 100,000-record table and visits every record, with and without an
// expression filter, against pxlib on the same file and SQLite scanning the
// same rows from an in-memory table. Prints records/s and the ratios.
#include <sqlite3.h>
extern "C" {
#include <paradox.h>
}

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "DBTables.h"
#include "ParadoxWriter.h"

namespace {

constexpr int kRows = 100000;

// Returns the fastest of runs timings; check keeps the last run's sum, which is the same every
// run.
double best(int runs, const std::function<long()>& fn, long& check) {
  double b = 1e9;
  for (int i = 0; i < runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    check = fn();
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (s < b) b = s;
  }
  return b;
}

// Used by both the table writer and the SQLite loader, so every reader sees the same titles.
std::string title(int i) { return "Sound number " + std::to_string(i); }

}  // namespace

int main() {
  auto dir = std::filesystem::temp_directory_path() / "bench_data";
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "big.db").string();
  {
    // A record of 2 + 24 + 60 + 4 = 90 bytes: CATEGORY at offset 0 and TITLE at offset 2, where
    // the pxlib reader looks for them.
    pdxw::TableWriter w({{"CATEGORY", 0x03, 2}, {"TITLE", 0x01, 24}, {"KEYWORDS", 0x01, 60}, {"N", 0x04, 4}});
    for (int i = 0; i < kRows; ++i)
      w.add({int64_t(100 * (i % 9 + 1)), title(i), "some words that describe sound " + std::to_string(i % 97), int64_t(i)});
    w.write(path);
  }

  // Each run builds and opens a new table, so the open is timed too; the filter is set before
  // Open.
  auto ours = [&](const char* filter) {
    return [=]() -> long {
      TTable t;
      t.SetDatabaseName(dir.string());
      t.SetTableName("big.db");
      if (filter) {
        t.SetFilter(filter);
        t.SetFiltered(true);
      }
      t.Open();
      TField& cat = t.FieldByName("CATEGORY");
      TField& name = t.FieldByName("TITLE");
      // The category plus the title length, a sum that all three readers compute in the same way.
      long sum = 0;
      int64_t v;
      for (t.First(); !t.Eof(); t.Next()) {
        if (cat.TryGetInteger(v)) sum += v;
        sum += long(name.AsStringView().size());
      }
      return sum;
    };
  };

  // pxlib is started once before any document and shut down after the last.
  PX_boot();
  auto px = [&](bool filter) {
    return [=]() -> long {
      pxdoc_t* doc = PX_new();
      if (PX_open_file(doc, path.c_str()) < 0) return -1;
      long sum = 0;
      // Big enough for the 90-byte record.
      char rec[128];
      const int n = PX_get_num_records(doc);
      for (int i = 0; i < n; ++i) {
        if (!PX_get_record(doc, i, rec)) break;
        short c = 0;
        PX_get_data_short(doc, rec, 2, &c);
        // pxlib has no filter, so each record is read and then tested here.
        if (filter && c != 300) continue;
        char* s = nullptr;
        sum += c;
        if (PX_get_data_alpha(doc, rec + 2, 24, &s) > 0) {
          sum += long(std::strlen(s));
          // The title string is freed through the document's own allocator.
          doc->free(doc, s);
        }
      }
      PX_close(doc);
      PX_delete(doc);
      return sum;
    };
  };

  sqlite3* db = nullptr;
  // No index on category, so the WHERE query scans every row as well.
  sqlite3_open(":memory:", &db);
  sqlite3_exec(db, "CREATE TABLE t(category INTEGER, title TEXT, keywords TEXT, n INTEGER)", nullptr, nullptr, nullptr);
  // One transaction around all the inserts, rather than one for each row.
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?,?,?,?)", -1, &ins, nullptr);
  for (int i = 0; i < kRows; ++i) {
    std::string tt = title(i), kw = "some words that describe sound " + std::to_string(i % 97);
    sqlite3_bind_int(ins, 1, 100 * (i % 9 + 1));
    // SQLITE_TRANSIENT makes SQLite copy the text, because tt and kw go out of scope each
    // iteration.
    sqlite3_bind_text(ins, 2, tt.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 3, kw.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(ins, 4, i);
    sqlite3_step(ins);
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  auto lite = [&](const char* sql) {
    return [=]() -> long {
      sqlite3_stmt* st = nullptr;
      sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
      long sum = 0;
      while (sqlite3_step(st) == SQLITE_ROW) {
        sum += sqlite3_column_int(st, 0);
        // The byte length of the title, to match the title lengths added by the other two readers.
        sum += sqlite3_column_bytes(st, 1);
      }
      sqlite3_finalize(st);
      return sum;
    };
  };

  long c1, c2, c3, c4, c5, c6;
  const double oAll = best(7, ours(nullptr), c1), oF = best(7, ours("CATEGORY=300"), c2);
  // pxlib runs only 3 times, against 7 for the others.
  const double pAll = best(3, px(false), c3), pF = best(3, px(true), c4);
  const double sAll = best(7, lite("SELECT category, title FROM t"), c5);
  const double sF = best(7, lite("SELECT category, title FROM t WHERE category=300"), c6);
  PX_shutdown();
  sqlite3_close(db);
  std::filesystem::remove_all(dir);

  auto rate = [](double s) { return kRows / s; };
  std::printf("records: %d (checks %ld %ld %ld %ld %ld %ld)\n", kRows, c1, c3, c5, c2, c4, c6);
  std::printf("open + visit every record:   ours %.0f rec/s, pxlib %.0f rec/s, sqlite %.0f rec/s\n", rate(oAll), rate(pAll), rate(sAll));
  std::printf("with filter CATEGORY=300:    ours %.0f rec/s, pxlib %.0f rec/s, sqlite %.0f rec/s\n", rate(oF), rate(pF), rate(sF));
  // Peer time divided by ours: above 1, ours is faster.
  std::printf("ratio vs pxlib:  %.1fx (no filter), %.1fx (filter)   goal >= 10\n", pAll / oAll, pF / oF);
  std::printf("ratio vs sqlite: %.2fx (no filter), %.2fx (filter)   goal >= 1\n", sAll / oAll, sF / oF);
  // Within each case, whether unfiltered or filtered, all three sums must agree, or the program
  // exits with 1.
  const bool same = c1 == c3 && c3 == c5 && c2 == c4 && c4 == c6;
  if (!same) std::printf("MISMATCH between the readers' results\n");
  return same ? 0 : 1;
}
