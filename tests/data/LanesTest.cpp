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
