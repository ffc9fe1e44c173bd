// Records per second of the record filter, against SQLite evaluating the
// equivalent WHERE clause over an in-memory table of the same rows.
//
// 1,000,000 generated catalogue records (CATEGORY small integer, TITLE string
// 24, KEYWORDS string 240) are held by an in-memory dataset whose records are
// read through the data layer's fields; each criterion is installed as the
// dataset's record filter and the dataset re-reads its rows. Equal row counts
// are the correctness check. Prints records/s of both and the ratio.
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "MemDataSet.h"
#include "Wwfltdlg.h"
#include "Wwfltdum.h"

namespace {

const char* kWords[] = {"dog", "cat", "bird", "car", "horn", "engine", "door", "slam", "crowd", "cheer",
                        "rain", "thunder", "wind", "water", "splash", "bell", "clock", "tick", "glass",
                        "break", "gun", "shot", "laser", "alarm", "siren", "phone", "ring", "step", "walk",
                        "run", "laugh", "scream", "cough", "sneeze", "baby", "cry", "horse", "cow", "pig",
                        "sheep", "duck", "frog", "owl", "wolf", "howl", "train", "whistle", "boat", "plane"};

struct Row {
  int category;
  std::string title, keywords;
};

std::vector<Row> Generate(size_t n) {
  std::mt19937 rng(7);
  std::vector<Row> rows;
  rows.reserve(n);
  const size_t nw = sizeof kWords / sizeof kWords[0];
  for (size_t i = 0; i < n; ++i) {
    Row r;
    r.category = 100 * int(1 + rng() % 9);
    std::string w1 = kWords[rng() % nw], w2 = kWords[rng() % nw];
    r.title = w1 + " " + w2;
    if (rng() % 2) r.title[0] = char(r.title[0] - 32);
    if (r.title.size() > 24) r.title.resize(24);
    int k = 6 + int(rng() % 14);
    for (int j = 0; j < k; ++j) {
      std::string w = kWords[rng() % nw];
      if (rng() % 3 == 0) w[0] = char(w[0] - 32);
      if (!r.keywords.empty()) r.keywords += ' ';
      r.keywords += w;
    }
    if (r.keywords.size() > 240) r.keywords.resize(240);
    rows.push_back(std::move(r));
  }
  return rows;
}

double Seconds(std::chrono::steady_clock::time_point a) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
}

struct Query {
  const char* name;
  TwwFilterMatchType match;
  const char* field;
  const char* value;
  const char* min;
  const char* max;
  const char* where;
};

// The same rows as a plain array, read through the matcher's record reader:
// what the engine itself costs, without the dataset's re-read around it.
class TArrayReader : public TwwRecordReader {
public:
  explicit TArrayReader(const std::vector<Row>& rows) : rows_(rows) {}
  size_t Current = 0;
  int FindField(std::string_view name) const override {
    return SameTextAscii(name, "CATEGORY") ? 0 : SameTextAscii(name, "TITLE") ? 1 : SameTextAscii(name, "KEYWORDS") ? 2 : -1;
  }
  TFieldType FieldType(int field) const override { return field == 0 ? ftSmallint : ftString; }
  void ReadField(int field, bool, TwwFieldValue& v) override {
    const Row& r = rows_[Current];
    v.Null = false;
    if (field == 0) {
      v.Int = r.category;
    } else {
      v.Text = field == 1 ? std::string_view(r.title) : std::string_view(r.keywords);
      v.Null = v.Text.empty();
    }
  }
  AnsiString FieldNameFromDisplayLabel(const AnsiString& label) const override { return label; }

private:
  const std::vector<Row>& rows_;
};

}  // namespace

int main() {
  const size_t n = 1000000;
  std::vector<Row> rows = Generate(n);

  TMemDataSet ds({{"CATEGORY", ftSmallint}, {"TITLE", ftString, 24}, {"KEYWORDS", ftString, 240}});
  ds.Reserve(n);
  for (const Row& r : rows) ds.AddRow({std::to_string(r.category), r.title, r.keywords});
  ds.Open();
  ds.SetOnFilterOptions(ofoEnabled);
  TDataSource src;
  src.SetDataSet(&ds);
  TwwFilterDialog comp;
  comp.SetDataSource(&src);

  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  sqlite3_exec(db, "CREATE TABLE t(CATEGORY INTEGER, TITLE TEXT, KEYWORDS TEXT)", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?,?,?)", -1, &ins, nullptr);
  for (const Row& r : rows) {
    sqlite3_bind_int(ins, 1, r.category);
    sqlite3_bind_text(ins, 2, r.title.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(ins, 3, r.keywords.c_str(), -1, SQLITE_STATIC);
    sqlite3_step(ins);
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);

  // Case-blind criteria against LIKE (ASCII case-blind in SQLite); the exact
  // match against a NOCASE comparison.
  const Query queries[] = {
      {"start", fdMatchStart, "KEYWORDS", "dog", "", "", "KEYWORDS LIKE 'dog%'"},
      {"anywhere", fdMatchAny, "KEYWORDS", "whistle", "", "", "KEYWORDS LIKE '%whistle%'"},
      {"anywhere, case-sensitive", fdMatchAny, "KEYWORDS", "Owl", "", "", "instr(KEYWORDS, 'Owl') > 0"},
      {"exact", fdMatchExact, "TITLE", "dog cat", "", "", "TITLE = 'dog cat' COLLATE NOCASE"},
      {"or-terms", fdMatchAny, "KEYWORDS", "siren or laser or frog", "", "",
       "(KEYWORDS LIKE '%siren%' OR KEYWORDS LIKE '%laser%' OR KEYWORDS LIKE '%frog%')"},
      {"integer range", fdMatchRange, "CATEGORY", "", "300", "600", "CATEGORY BETWEEN 300 AND 600"},
      {"string range", fdMatchRange, "TITLE", "", "B", "H", "TITLE >= 'B' AND TITLE <= 'H'"},
  };
  // The floor: the dataset re-reading its rows through a record filter that
  // accepts everything without looking at a field.
  {
    double best = 1e300;
    for (int run = 0; run < 3; ++run) {
      auto t0 = std::chrono::steady_clock::now();
      ds.SetOnFilter([](TDataSet&, bool& accept) { accept = true; });
      best = std::min(best, Seconds(t0));
      ds.SetOnFilter(nullptr);
    }
    std::printf("re-read floor (accept all): %.0f rec/s\n", double(n) / best);
  }
  bool allEqual = true;
  double worst = 1e300;
  double worstEngine = 1e300;
  TArrayReader array(rows);
  std::printf("%-26s %12s %14s %14s %7s %14s %7s\n", "criterion", "rows", "filter rec/s", "sqlite rec/s", "ratio",
              "engine rec/s", "ratio");
  for (const Query& q : queries) {
    TwwFieldInfoList list;
    auto info = std::make_unique<TwwFieldInfo>();
    info->FieldName = q.field;
    info->DisplayLabel = q.field;
    info->MatchType = q.match;
    info->FilterValue = q.value;
    info->MinValue = q.min;
    info->MaxValue = q.max;
    info->CaseSensitive = std::string(q.name).find("case-sensitive") != std::string::npos;
    list.push_back(std::move(info));
    comp.SetCriteria(std::move(list));

    TwwFieldInfoList copy;
    for (const auto& c : comp.Criteria()) copy.push_back(std::make_unique<TwwFieldInfo>(*c));
    TwwPreparedCriteria prepared;
    std::string error;
    prepared.Prepare(copy, comp.FieldOperators(), array, error);
    const std::string sql = std::string("SELECT count(*) FROM t WHERE ") + q.where;

    // Best of five runs of each, the three taking turns, so that a spell in
    // which the machine runs slow falls on all of them alike.
    double ours = 1e300, theirs = 1e300, engine = 1e300;
    int ourRows = 0, theirRows = 0, engineRows = 0;
    for (int run = 0; run < 5; ++run) {
      auto t0 = std::chrono::steady_clock::now();
      comp.InstallFilter();   // re-reads every record through the record filter
      ours = std::min(ours, Seconds(t0));
      ourRows = ds.RecordCount();

      sqlite3_stmt* st = nullptr;
      t0 = std::chrono::steady_clock::now();
      sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
      if (sqlite3_step(st) == SQLITE_ROW) theirRows = sqlite3_column_int(st, 0);
      sqlite3_finalize(st);
      theirs = std::min(theirs, Seconds(t0));

      // The prepared matcher alone over the record array.
      t0 = std::chrono::steady_clock::now();
      int count = 0;
      for (size_t i = 0; i < n; ++i) {
        array.Current = i;
        count += prepared.Match(array);
      }
      engine = std::min(engine, Seconds(t0));
      engineRows = count;
    }
    const double engineRatio = theirs / engine;
    worstEngine = std::min(worstEngine, engineRatio);
    const double ratio = theirs / ours;
    worst = std::min(worst, ratio);
    const bool equal = ourRows == theirRows && engineRows == theirRows;
    allEqual = allEqual && equal;
    std::printf("%-26s %12d %14.0f %14.0f %6.2fx %14.0f %6.2fx%s\n", q.name, ourRows, double(n) / ours,
                double(n) / theirs, ratio, double(n) / engine, engineRatio, equal ? "" : "  ROW COUNTS DIFFER");
    if (!equal) std::printf("  sqlite rows: %d\n", theirRows);
  }
  std::printf("worst ratio through the dataset %.2fx, of the matcher alone %.2fx (goal 3.00x)\n", worst,
              worstEngine);
  sqlite3_close(db);
  return allEqual ? 0 : 1;
}
