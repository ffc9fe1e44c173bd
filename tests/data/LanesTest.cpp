// Re-reads whose record filter is given lanes test a long table's records on
// several threads: the rows kept are those one thread keeps, in the same
// order, whatever the filter's event reads of the record under test, and a
// test that raises in a lane has every record tested again on one thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <atomic>
#include <stdexcept>
#include <thread>

#include "Cases.h"
#include "DBTables.h"
#include "ManyRecords.h"
#include "ParadoxFile.h"
#include "Pieces.h"
#include "Query.h"
#include "WaitFor.h"

namespace fs = std::filesystem;
using testsupport::ManyRecord;

namespace {

constexpr size_t kRecords = 40000;   // ten pieces of a lane's share and a part

const testsupport::ManyTables& Tables() {
  static const testsupport::ManyTables tables(kRecords, fs::path(TEST_BINARY_DIR) / "data_test/lanes", "lanes");
  return tables;
}
const std::vector<ManyRecord>& Records() { return Tables().records(); }
fs::path Folder(bool protect) { return Tables().folder(protect); }

bool Has(const std::string& text, std::string_view word) { return text.find(word) != std::string::npos; }

// What a record filter's event reads: a text, a memo and an integer, through
// the fields of the record under test.
bool Wanted(TDataSet& ds) {
  const std::string_view keywords = ds.FieldByName("KEYWORDS").AsStringView();
  const auto note = ds.FieldByName("NOTE").BlobView();
  const std::string noteText(reinterpret_cast<const char*>(note.data()), note.size());
  return (keywords.find("dog") != std::string_view::npos && Has(noteText, "rain")) ||
         (ds.FieldByName("N").AsInteger() % 1000 == 7 && keywords.find("owl") == std::string_view::npos);
}
bool Wanted(const ManyRecord& r) {
  return (Has(r.Keywords, "dog") && Has(r.Note, "rain")) || (r.N % 1000 == 7 && !Has(r.Keywords, "owl"));
}

// What the lanes' events saw: how many events were made, how many records
// they tested, and whether two of them ran at once. The first record of each
// event waits (bounded) until a second event has begun its first record: the
// first lane to begin holds its piece, so another lane must take the next
// one, which it can only do on a thread of its own.
struct Seen {
  std::atomic<int> made{0}, begun{0};
  std::atomic<size_t> tested{0};
  std::atomic<bool> together{false};
};

TFilterLaneMaker WantedLanes(const std::shared_ptr<Seen>& seen, bool meet) {
  return [seen, meet](TDataSet&) -> TFilterRecordEvent {
    ++seen->made;
    return [seen, meet, first = true](TDataSet& ds, bool& accept) mutable {
      if (first && meet) {
        first = false;
        ++seen->begun;
        if (testsupport::WaitFor([&] { return seen->begun.load() >= 2; })) seen->together = true;
      }
      accept = Wanted(ds);
      ++seen->tested;
    };
  };
}

// The record filter's event on one thread, counting its calls.
TFilterRecordEvent Counted(size_t& calls) {
  return [&calls](TDataSet& ds, bool& accept) {
    ++calls;
    accept = Wanted(ds);
  };
}

std::vector<int> Shown(TTable& t) {
  std::vector<int> n;
  for (t.First(); !t.Eof(); t.Next()) n.push_back(int(t.FieldByName("N").AsInteger()));
  return n;
}

struct LanesCase {
  const char* name;
  bool protect;
  const char* expression;   // an expression filter beside the record filter, or none
};

class Lanes : public ::testing::TestWithParam<LanesCase> {
protected:
  void SetUp() override {
    if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one processor: every re-read runs on one thread";
    session_.AddPassword("lanes");
    table_.SetSession(session_);
    table_.SetDatabaseName(Folder(GetParam().protect).string());
    table_.SetTableName("many.db");
    table_.Open();
    if (GetParam().expression) {
      table_.SetFilter(GetParam().expression);
      table_.SetFiltered(true);
    }
    table_.SetOnFilterOptions(ofoEnabled);
  }
  std::vector<int> Expected() const {
    std::vector<int> n;
    for (const ManyRecord& r : Records())
      if (Wanted(r) && (!GetParam().expression || r.Cat == 3)) n.push_back(r.N);
    return n;
  }
  // How many records the record filter tests: those the expression passes.
  size_t Tested() const {
    if (!GetParam().expression) return kRecords;
    return size_t(std::count_if(Records().begin(), Records().end(), [](const ManyRecord& r) { return r.Cat == 3; }));
  }
  TSession session_{"lanes"};
  TwwTable table_;
};

TEST_P(Lanes, KeepWhatOneThreadKeepsInOrder) {
  table_.SetOnFilter([](TDataSet& ds, bool& accept) { accept = Wanted(ds); });
  const std::vector<int> oneThread = Shown(table_);
  // Records enough for two lanes at the least, when no expression comes first.
  const bool meet = !GetParam().expression;
  auto seen = std::make_shared<Seen>();
  table_.SetOnFilter([](TDataSet&, bool& accept) { accept = false; }, WantedLanes(seen, meet));
  EXPECT_EQ(Shown(table_), oneThread);
  EXPECT_EQ(oneThread, Expected());
  EXPECT_GT(seen->made.load(), 1);
  if (meet) {
    EXPECT_TRUE(seen->together.load()) << "no two lanes ran at once";
  }
  EXPECT_EQ(seen->tested, Tested());
}

TEST_P(Lanes, RecordsTestedAgainOnOneThreadWhenATestRaisesInALane) {
  size_t calls = 0;
  table_.SetOnFilter(Counted(calls),
      [](TDataSet&) -> TFilterRecordEvent {
        // A record past the middle that the category passes.
        const auto at = std::find_if(Records().begin() + kRecords / 2, Records().end(),
                                     [](const ManyRecord& r) { return r.Cat == 3; });
        return [failing = at->N](TDataSet& ds, bool& accept) {
          if (ds.FieldByName("N").AsInteger() == failing) throw std::runtime_error("a read failed");
          accept = Wanted(ds);
        };
      });
  EXPECT_EQ(Shown(table_), Expected());
  EXPECT_EQ(calls, Tested());
}

TEST_P(Lanes, OneThreadWhenTheMakerMakesNoEvent) {
  size_t calls = 0;
  table_.SetOnFilter(Counted(calls),
      [](TDataSet&) { return TFilterRecordEvent(); });
  EXPECT_EQ(Shown(table_), Expected());
  EXPECT_EQ(calls, Tested());
}

INSTANTIATE_TEST_SUITE_P(Tables, Lanes,
                         ::testing::Values(LanesCase{"plain", false, nullptr}, LanesCase{"protected", true, nullptr},
                                           LanesCase{"plain with a category", false, "CAT=3"},
                                           LanesCase{"protected with a category", true, "CAT=3"}),
                         [](const auto& info) { return testsupport::CaseName(info.param.name); });

}  // namespace

// An expression alone, tested on a column: in physical order the re-read lists
// only the rows that pass; in an index's order it filters the ordered rows.
// Both show the rows in their order, the column made on several threads.
struct ExpressionCase {
  const char* name;
  bool protect;
  const char* indexFields;   // none: physical order
};

class ExpressionOnColumns : public ::testing::TestWithParam<ExpressionCase> {};

TEST_P(ExpressionOnColumns, ShowsThePassingRowsInTheTablesOrder) {
  TSession session("columns");
  session.AddPassword("lanes");
  TwwTable table;
  table.SetSession(session);
  table.SetDatabaseName(Folder(GetParam().protect).string());
  table.SetTableName("many.db");
  if (GetParam().indexFields) table.SetIndexFieldNames(GetParam().indexFields);
  table.Open();
  table.SetFilter("N<20000");
  table.SetFiltered(true);
  std::vector<ManyRecord> passing;
  for (const ManyRecord& r : Records())
    if (r.N < 20000) passing.push_back(r);
  if (GetParam().indexFields)
    std::stable_sort(passing.begin(), passing.end(), [](const ManyRecord& a, const ManyRecord& b) { return a.Cat < b.Cat; });
  std::vector<int> expected;
  for (const ManyRecord& r : passing) expected.push_back(r.N);
  EXPECT_EQ(Shown(table), expected);
  // And back to every row.
  table.SetFiltered(false);
  EXPECT_EQ(table.RecordCount(), int(kRecords));
}

INSTANTIATE_TEST_SUITE_P(Tables, ExpressionOnColumns,
                         ::testing::Values(ExpressionCase{"plain", false, nullptr},
                                           ExpressionCase{"protected", true, nullptr},
                                           ExpressionCase{"plain by category", false, "CAT"},
                                           ExpressionCase{"protected by category", true, "CAT"}),
                         [](const auto& info) { return testsupport::CaseName(info.param.name); });

// A long table asked for them has the columns of its short fields made
// ahead, on a thread of its own, while the caller goes on reading its
// records: they hold the fields as stored, and a table closed before they
// are done waits for them.
TEST(ColumnsAhead, HoldTheStoredFieldsAndAreWaitedFor) {
  static_assert(kRecords >= pdx::TableFile::kAheadFrom);
  for (bool protect : {false, true}) {
    SCOPED_TRACE(protect ? "protected" : "plain");
    const std::string db = (Folder(protect) / "many.db").string();
    auto file = pdx::TableFile::Load(db, [](uint32_t) { return true; });
    file->makeColumnsAhead();
    const auto& fields = file->header().fields;
    const pdx::FieldBytes n{fields[0].offset, fields[0].width}, cat{fields[1].offset, fields[1].width};
    pdx::TableFile::Reader reader(*file);
    for (uint32_t i = 0; i < kRecords; i += 97) {
      int64_t value = 0;
      ASSERT_TRUE(pdx::DecodeInt(reader.record(i) + n.offset, n.width, value));
      ASSERT_EQ(value, Records()[i].N) << "record " << i;
      ASSERT_TRUE(pdx::DecodeInt(file->record(i) + cat.offset, cat.width, value));
      ASSERT_EQ(value, Records()[i].Cat) << "record " << i;
    }
    // N and CAT: the text and the memo have none.
    EXPECT_EQ(file->columnBytes(), kRecords * (n.width + cat.width));
    const pdx::FieldBytes asked[] = {cat, n};
    const auto columns = file->columns(asked);
    ASSERT_EQ(columns.size(), 2u);
    EXPECT_EQ(file->columnBytes(), kRecords * (n.width + cat.width));   // no more made
    for (uint32_t i = 0; i < kRecords; ++i) {
      int64_t category = 0, number = 0;
      ASSERT_TRUE(pdx::DecodeInt(columns[0]->of(i), cat.width, category));
      ASSERT_TRUE(pdx::DecodeInt(columns[1]->of(i), n.width, number));
      ASSERT_EQ(category, Records()[i].Cat) << "record " << i;
      ASSERT_EQ(number, Records()[i].N) << "record " << i;
    }
    // Closed as soon as asked, while the columns are being made.
    for (int round = 0; round < 3; ++round) pdx::TableFile::Load(db, [](uint32_t) { return true; })->makeColumnsAhead();
  }
}

// A query reads the table's records and makes no column; a dataset that
// browses the same shared file has its columns made ahead.
TEST(ColumnsAhead, MadeForABrowsedTableNotForAQuery) {
  const fs::path folder = Folder(false);
  const auto file = OpenTableFile((folder / "many.db").string(), "many", [](uint32_t) { return true; });
  TwwQuery query;
  query.SetDatabaseName(folder.string());
  query.SQL().Add("select N from many where CAT = 3");
  query.Open();
  EXPECT_GT(query.RecordCount(), 0);
  EXPECT_EQ(file->columnBytes(), 0u);
  query.Close();
  TwwTable table;
  table.SetDatabaseName(folder.string());
  table.SetTableName("many.db");
  table.Open();
  const auto& fields = file->header().fields;
  EXPECT_EQ(file->columnBytes(), kRecords * (fields[0].width + fields[1].width));
}

// Work in pieces: every piece done once, by lanes numbered below the number
// asked for, and the first failure raised once every thread has stopped.
TEST(Pieces, EveryPieceOnceAndAFailureRaisedAfterAllStop) {
  constexpr size_t kPieces = 1000;
  std::vector<std::atomic<int>> done(kPieces);
  std::atomic<size_t> highestLane{0};
  pdx::RunInPieces(kPieces, 4, [&](size_t p, size_t lane) {
    ++done[p];
    for (size_t seen = highestLane; lane > seen && !highestLane.compare_exchange_weak(seen, lane);) {
    }
  });
  for (size_t p = 0; p < kPieces; ++p) ASSERT_EQ(done[p].load(), 1) << "piece " << p;
  EXPECT_LT(highestLane.load(), 4u);

  // On several threads: raised here once none is running any more.
  std::atomic<int> running{0};
  auto failAtTen = [&](size_t p, size_t) {
    ++running;
    struct Leave {
      std::atomic<int>& n;
      ~Leave() { --n; }
    } leave{running};
    if (p == 10) throw std::runtime_error("piece 10");
  };
  EXPECT_THROW(pdx::RunInPieces(kPieces, 4, failAtTen), std::runtime_error);
  EXPECT_EQ(running.load(), 0);
  // On one thread: no piece begun after the failure.
  size_t begun = 0;
  EXPECT_THROW(pdx::RunInPieces(kPieces, 1,
                                [&](size_t p, size_t lane) {
                                  ++begun;
                                  failAtTen(p, lane);
                                }),
               std::runtime_error);
  EXPECT_EQ(begun, 11u);
}
