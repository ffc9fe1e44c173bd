// The custom filter on a table long enough for its re-read to test records on
// several threads: each kind of criterion shows exactly the rows an
// independent reading of the records picks, in table order, plain or
// protected, with or without a category; a memo that cannot be read is
// reported once and the rows are those of one thread's reading.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>

#include "Cases.h"
#include "DBTables.h"
#include "FilterTestUtil.h"
#include "ManyRecords.h"

namespace fs = std::filesystem;
using testsupport::ManyRecord;

namespace {

constexpr size_t kRecords = 40000;

const testsupport::ManyTables& Tables() {
  static const testsupport::ManyTables tables(kRecords, fs::path(TEST_BINARY_DIR) / "filter_tests/many", "many");
  return tables;
}
const std::vector<ManyRecord>& Records() { return Tables().records(); }
fs::path Folder(bool protect) { return Tables().folder(protect); }

std::string Upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}
bool Has(const std::string& text, const char* word) { return Upper(text).find(word) != std::string::npos; }

Crit On(const char* field, Crit c) {
  c.Field = field;
  return c;
}

struct ManyCase {
  const char* name;
  std::vector<Crit> crits;
  std::function<bool(const ManyRecord&)> expect;   // the independent reading
};

const ManyCase kCases[] = {
    {"text anywhere", {On("KEYWORDS", {fdMatchAny, "dog"})},
     [](const ManyRecord& r) { return Has(r.Keywords, "DOG"); }},
    {"text start", {On("KEYWORDS", {fdMatchStart, "bell"})},
     [](const ManyRecord& r) { return Upper(r.Keywords).rfind("BELL", 0) == 0; }},
    {"or-terms", {On("KEYWORDS", {fdMatchAny, "owl or train"})},
     [](const ManyRecord& r) { return Has(r.Keywords, "OWL") || Has(r.Keywords, "TRAIN"); }},
    {"non-matching", {On("KEYWORDS", {.Match = fdMatchAny, .Value = "bird", .NonMatching = true})},
     [](const ManyRecord& r) { return !Has(r.Keywords, "BIRD"); }},
    {"memo anywhere", {On("NOTE", {fdMatchAny, "rain"})}, [](const ManyRecord& r) { return Has(r.Note, "RAIN"); }},
    {"range and text",
     {On("N", {fdMatchRange, "", "10000", "22000"}), On("KEYWORDS", {fdMatchAny, "crowd"})},
     [](const ManyRecord& r) { return r.N >= 10000 && r.N <= 22000 && Has(r.Keywords, "CROWD"); }},
};

struct ManyTable {
  bool protect;
  bool category;   // a category button's expression filter beneath the custom filter
};

class ManyRecords : public ::testing::TestWithParam<ManyTable> {};

TEST_P(ManyRecords, EachCriterionShowsTheRowsOfAnIndependentReading) {
  Session().AddPassword("many");
  testsupport::ForEachCase(kCases, [&](const ManyCase& c) {
    std::vector<int> expected;
    for (const ManyRecord& r : Records())
      if (c.expect(r) && (!GetParam().category || r.Cat == 3)) expected.push_back(r.N);
    ASSERT_FALSE(expected.empty()) << c.name;

    TwwTable table;
    table.SetDatabaseName(Folder(GetParam().protect).string());
    table.SetTableName("many.db");
    table.Open();
    TDataSource src;
    src.SetDataSet(&table);
    TwwFilterDialog comp;
    comp.SetDataSource(&src);
    table.SetOnFilterOptions(ofoEnabled);
    if (GetParam().category) {
      table.SetFilter("CAT=3");
      table.SetFiltered(true);
    }
    MessageCapture messages;
    comp.SetCriteria(MakeCriteria(c.crits));
    comp.InstallFilter();
    std::vector<int> shown;
    for (table.First(); !table.Eof(); table.Next()) shown.push_back(int(table.FieldByName("N").AsInteger()));
    EXPECT_EQ(shown, expected) << c.name;
    EXPECT_TRUE(messages.Boxes.empty()) << c.name;
  });
}

INSTANTIATE_TEST_SUITE_P(Tables, ManyRecords,
                         ::testing::Values(ManyTable{false, false}, ManyTable{true, false}, ManyTable{false, true},
                                           ManyTable{true, true}),
                         [](const auto& info) {
                           return std::string(info.param.protect ? "Protected" : "Plain") +
                                  (info.param.category ? "WithACategory" : "");
                         });

// The .MB cut short: the memos past the cut cannot be read. The first failed
// read is reported, once, and from that record on no record passes, as when
// one thread reads them all.
TEST(ManyRecordsDamaged, AMemoThatCannotBeReadIsReportedOnceAndLaterRecordsFail) {
  const fs::path folder = fs::path(TEST_BINARY_DIR) / "filter_tests" / "many-cut";
  fs::remove_all(folder);
  testsupport::WriteManyRecords(folder, "many.db", Records(), "many");
  fs::resize_file(folder / "many.mb", fs::file_size(folder / "many.mb") * 3 / 4);
  Session().AddPassword("many");
  TwwTable table;
  table.SetDatabaseName(folder.string());
  table.SetTableName("many.db");
  table.Open();

  // One thread's reading: the first record whose memo fails.
  int firstFailing = 0;
  for (table.First(); !table.Eof() && !firstFailing; table.Next()) {
    try {
      table.FieldByName("NOTE").BlobView();
    } catch (const std::exception&) {
      firstFailing = int(table.FieldByName("N").AsInteger());
    }
  }
  ASSERT_GT(firstFailing, int(kRecords / 2));
  std::vector<int> expected;
  for (const ManyRecord& r : Records())
    if (r.N < firstFailing && Has(r.Note, "RAIN")) expected.push_back(r.N);

  TDataSource src;
  src.SetDataSet(&table);
  TwwFilterDialog comp;
  comp.SetDataSource(&src);
  table.SetOnFilterOptions(ofoEnabled);
  MessageCapture messages;
  comp.SetCriteria(MakeCriteria({On("NOTE", {fdMatchAny, "rain"})}));
  comp.InstallFilter();
  std::vector<int> shown;
  for (table.First(); !table.Eof(); table.Next()) shown.push_back(int(table.FieldByName("N").AsInteger()));
  EXPECT_EQ(shown, expected);
  ASSERT_EQ(messages.Boxes.size(), 1u);
  EXPECT_EQ(messages.Boxes[0].second, wwfilter::TMsgKind::Error);
}

}  // namespace
