// The query road against the table road: for thousands of seeded random
// criteria on the sample catalogue's rows, the rewritten statement returns the
// rows the record filter accepts.
//
// Documented differences, kept out of the generated criteria or allowed for:
//   - "%" and "_" typed into a start or anywhere value are wildcards of like on
//     the query road and plain characters on the table road: never generated.
//   - A row whose field is NULL fails a NonMatching criterion on the query road
//     (NOT of an unknown comparison is unknown) and passes it on the table road:
//     such rows are taken out of the table road's rows before comparing.
//   - An empty term (two operator words in a row) adds no comparison on the
//     query road: never generated.
#include <gtest/gtest.h>

#include <array>
#include <random>

#include "QueryFixture.h"

using namespace querytest;

namespace {

// The catalogue's rows without the sounds, so that each of the thousands of
// runs opens a small table.
fs::path CatalogueRows(std::vector<std::array<std::string, 3>>& rows) {
  Session().AddPassword("plinth");
  TTable source;
  source.SetDatabaseName(kSampleFolder);
  source.SetTableName("noisebin.db");
  source.Open();
  const fs::path folder = Scratch("catalogue");
  pdxw::TableWriter w({{"CATEGORY", pdx::kShort, 2}, {"TITLE", pdx::kAlpha, 24}, {"KEYWORDS", pdx::kAlpha, 240}});
  for (source.First(); !source.Eof(); source.Next()) {
    std::vector<pdxw::Value> values;
    std::array<std::string, 3> row;
    for (int i = 0; i < 3; ++i) {
      const TField& f = source.Fields(i);
      row[size_t(i)] = f.IsNull() ? "" : f.AsString();
      if (f.IsNull()) values.emplace_back();
      else if (i == 0) values.emplace_back(int64_t(f.AsInteger()));
      else values.emplace_back(f.AsString());
    }
    w.add(values);
    rows.push_back(row);
  }
  w.write((folder / "catalog.db").string());
  return folder;
}

struct Generator {
  std::mt19937 random;
  std::vector<std::string> words;

  explicit Generator(uint32_t seed, const std::vector<std::array<std::string, 3>>& rows) : random(seed) {
    for (const auto& row : rows)
      for (size_t field = 1; field < 3; ++field) {
        std::string word;
        for (char c : row[field] + " ") {
          if (c == ' ') {
            if (!word.empty() && word.find_first_of("%_\"") == std::string::npos) words.push_back(word);
            word.clear();
          } else {
            word += c;
          }
        }
      }
  }
  size_t Pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); }
  bool Chance(int percent) { return int(Pick(100)) < percent; }

  // A piece of a word of the catalogue, its case changed at random.
  std::string Term() {
    std::string w = words[Pick(words.size())];
    if (Chance(40)) w = w.substr(0, 1 + Pick(w.size()));
    else if (Chance(30) && w.size() > 2) w = w.substr(1 + Pick(w.size() - 2));
    if (Chance(30))
      for (char& c : w) c = char(Chance(50) ? std::toupper(static_cast<unsigned char>(c)) : std::tolower(static_cast<unsigned char>(c)));
    if (Chance(5)) w = "null";
    return w;
  }

  std::string Value() {
    std::string v = Term();
    const char* op = Chance(50) ? " or " : " and ";
    for (size_t n = Pick(3); n > 0; --n) v += op + Term();
    return v;
  }

  Crit Criterion(const std::string& field) {
    Crit c;
    c.Field = field;
    if (field == "CATEGORY") {
      if (Chance(50)) {
        c.Match = fdMatchExact;
        c.Value = std::to_string(100 * (1 + Pick(9)));
        if (Chance(20)) c.Value += " or " + std::to_string(100 * (1 + Pick(9)));
      } else {
        c.Match = fdMatchRange;
        if (Chance(80)) c.Min = std::to_string(Pick(1000));
        if (Chance(80)) c.Max = std::to_string(Pick(1000));
      }
    } else if (Chance(15)) {
      c.Match = fdMatchRange;
      if (Chance(80)) c.Min = Term();
      if (Chance(80)) c.Max = Term();
    } else {
      static const TwwFilterMatchType kTypes[] = {fdMatchStart, fdMatchAny, fdMatchExact};
      c.Match = kTypes[Pick(3)];
      c.Value = Value();
      c.CaseSensitive = Chance(30);
    }
    c.NonMatching = c.Match != fdMatchRange && Chance(25);
    return c;
  }

  std::vector<Crit> Criteria() {
    std::vector<std::string> fields = {"CATEGORY", "TITLE", "KEYWORDS"};
    std::shuffle(fields.begin(), fields.end(), random);
    std::vector<Crit> out;
    for (size_t n = 1 + Pick(3), i = 0; i < n; ++i) out.push_back(Criterion(fields[i]));
    return out;
  }
};

std::string Describe(const std::vector<Crit>& criteria) {
  std::string s;
  for (const Crit& c : criteria)
    s += c.Field + " match " + std::to_string(c.Match) + " value '" + c.Value + "' range '" + c.Min + "'..'" + c.Max +
         "'" + (c.CaseSensitive ? " cased" : "") + (c.NonMatching ? " not" : "") + "; ";
  return s;
}

TEST(QueryDifferential, RandomCriteriaGiveTheRecordFiltersRows) {
  std::vector<std::array<std::string, 3>> rows;
  const fs::path folder = CatalogueRows(rows);
  ASSERT_GT(rows.size(), 100u);

  TwwTable table;
  table.SetDatabaseName(folder.string());
  table.SetTableName("catalog");
  table.Open();
  table.SetOnFilterOptions(table.OnFilterOptions() + ofoEnabled);
  TwwDataSource tableSource;
  tableSource.SetDataSet(&table);
  TwwFilterDialog tableRoad;
  tableRoad.SetDataSource(&tableSource);

  QueryRoad queryRoad(folder);
  Generator gen(20261216, rows);
  int compared = 0, nonEmpty = 0;
  for (int round = 0; round < 2500; ++round) {
    const std::vector<Crit> criteria = gen.Criteria();
    SCOPED_TRACE(Describe(criteria));
    tableRoad.SetCriteria(MakeCriteria(criteria));
    tableRoad.InstallFilter();
    std::vector<std::string> expected;
    for (table.First(); !table.Eof(); table.Next()) {
      bool nullUnderNot = false;
      for (const Crit& c : criteria)
        nullUnderNot |= c.NonMatching && table.FieldByName(c.Field).IsNull();
      if (!nullUnderNot)
        expected.push_back(table.Fields(0).AsString() + "|" + table.Fields(1).AsString() + "|" +
                           table.Fields(2).AsString());
    }
    queryRoad.component.ClearFilter();
    queryRoad.Apply({"select CATEGORY, TITLE, KEYWORDS from catalog"}, criteria);
    std::vector<std::string> got;
    for (queryRoad.query.First(); !queryRoad.query.Eof(); queryRoad.query.Next())
      got.push_back(queryRoad.query.Fields(0).AsString() + "|" + queryRoad.query.Fields(1).AsString() + "|" +
                    queryRoad.query.Fields(2).AsString());
    EXPECT_EQ(got, expected) << queryRoad.query.SQL().Text();
    if (got != expected && ++compared > 5) break;   // a handful of failures tell enough
    nonEmpty += !expected.empty();
  }
  // The criteria are not all trivial: many of them keep some rows and drop others.
  EXPECT_GT(nonEmpty, 500);
}

}  // namespace
