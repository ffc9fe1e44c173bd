// On the generated sample catalogue: a category with a custom filter on top
// shows exactly the rows an independent reading of the table picks.
#include <gtest/gtest.h>

#include <filesystem>

#include "DBTables.h"
#include "FilterTestUtil.h"
#include "Cases.h"

namespace {

// The sample catalogue lives under the build's binary folder, and the first assertion stops the
// test with a pointer to the build target when noisebin.db is missing.
const std::string kFolder = TEST_BINARY_DIR "/sample/sound";

// Each character goes through unsigned char before std::toupper, because passing a negative char
// value to it is undefined behaviour. The oracles compare in upper case because none of the
// criteria here is case-sensitive.
std::string Upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Each case holds the category that the filter text picks, the custom criterion laid on top, and a
// plain predicate over title and keywords that must select the same rows.
struct CatalogueCase {
  const char* name;
  int category;
  Crit crit;
  // The independent reading of the same criterion.
  std::function<bool(const std::string& title, const std::string& keywords)> expect;
};

TEST(SampleCatalogue, CategoryWithCustomFilterShowsExactlyTheExpectedRows) {
  ASSERT_TRUE(std::filesystem::exists(kFolder + "/noisebin.db"))
      << "no sample catalogue at " << kFolder << ": the build makes it (target paradox_sample)";
  // The session gets the table's password before either table object below is opened.
  Session().AddPassword("plinth");

  Crit pets{fdMatchAny, "pet or farm"};
  pets.Field = "KEYWORDS";
  Crit dogs{fdMatchStart, "dog"};
  dogs.Field = "TITLE";
  Crit notBird{fdMatchAny, "bird"};
  notBird.Field = "KEYWORDS";
  notBird.NonMatching = true;
  Crit both{fdMatchAny, "single and short"};
  both.Field = "KEYWORDS";
  const CatalogueCase cases[] = {
      {"or-terms anywhere", 100, pets,
       [](const std::string&, const std::string& k) {
         // A MatchAny with an or-word is read as either term appearing anywhere. The rfind at
         // position 0 in the next case is the starts-with test that stands for MatchStart.
         return Upper(k).find("PET") != std::string::npos || Upper(k).find("FARM") != std::string::npos;
       }},
      {"title start", 100, dogs, [](const std::string& t, const std::string&) { return Upper(t).rfind("DOG", 0) == 0; }},
      {"non-matching", 100, notBird,
       [](const std::string&, const std::string& k) { return Upper(k).find("BIRD") == std::string::npos; }},
      {"and-terms", 200, both,
       [](const std::string&, const std::string& k) {
         return Upper(k).find("SINGLE") != std::string::npos && Upper(k).find("SHORT") != std::string::npos;
       }},
  };
  testsupport::ForEachCase(cases, [&](const CatalogueCase& c) {
    TwwTable all;
    all.SetDatabaseName(kFolder);
    all.SetTableName("noisebin.db");
    all.Open();
    // Expected titles come from a second, unfiltered table read in its own order. A row is kept
    // when its CATEGORY equals the case's and the oracle accepts it.
    std::vector<std::string> expected;
    for (all.First(); !all.Eof(); all.Next())
      if (all.FieldByName("CATEGORY").AsInteger() == c.category &&
          c.expect(all.FieldByName("TITLE").AsString(), all.FieldByName("KEYWORDS").AsString()))
        expected.push_back(all.FieldByName("TITLE").AsString());
    // An empty expectation would let an empty filtered view pass, so each case must select at
    // least one row.
    ASSERT_FALSE(expected.empty()) << c.name;

    TwwTable table;
    table.SetDatabaseName(kFolder);
    table.SetTableName("noisebin.db");
    table.Open();
    TDataSource src;
    src.SetDataSet(&table);
    TwwFilterDialog comp;
    comp.SetDataSource(&src);
    comp.SetCriteria(MakeCriteria({c.crit}));
    // Options are enabled before InstallFilter so the matcher is attached. ClearFilter then
    // empties the criteria but leaves the matcher installed, so the later SetCriteria and Refresh
    // put the criterion back on top of the category text.
    table.SetOnFilterOptions(ofoEnabled);
    comp.InstallFilter();
    comp.ClearFilter();   // as a category button does, then its filter text
    table.SetFilter("CATEGORY=" + std::to_string(c.category));
    table.SetFiltered(true);
    comp.SetCriteria(MakeCriteria({c.crit}));
    table.Refresh();
    std::vector<std::string> shown;
    for (table.First(); !table.Eof(); table.Next()) shown.push_back(table.FieldByName("TITLE").AsString());
    EXPECT_EQ(shown, expected) << c.name;
    // The view must also be strictly smaller than the whole table, so a filter that let every row
    // through cannot match by accident.
    EXPECT_LT(shown.size(), size_t(all.RecordCount())) << c.name;
  });
}

}  // namespace
