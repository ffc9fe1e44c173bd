// The data layer over tables written by our writer and over the sample catalogue.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <filesystem>
#include <fstream>

#include "DBTables.h"
#include "FileErrors.h"
#include "MappedFiles.h"
#include "ParadoxFile.h"
#include "ParadoxWriter.h"
#include "Cases.h"

namespace fs = std::filesystem;
using pdxw::Value;

namespace {

// A fresh folder of the running test: ctest runs the tests side by side.
fs::path scratch(const std::string& name) {
  const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  fs::path p = fs::path(TEST_BINARY_DIR) / "data_test" / test / name;
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

// A small keyed-free table of every scalar type and a few blobs.
struct People {
  fs::path folder = scratch("people");
  People(const std::string& password = "") {
    pdxw::Options o;
    o.password = password;
    o.blockSizeKB = 1;   // several blocks for a handful of rows
    pdxw::TableWriter w({{"ID", 0x16, 4}, {"NAME", 0x01, 20}, {"AGE", 0x03, 2}, {"SCORE", 0x06, 8},
                         {"BORN", 0x02, 4}, {"ALIVE", 0x09, 1}, {"NOTE", 0x0C, 20}, {"PRICE", 0x17, 2},
                         {"AT", 0x14, 4}, {"STAMP", 0x15, 8}, {"PIC", 0x0D, 10}},
                        o);
    const std::string big(5000, 'x'), mid(600, 'm');
    w.add({int64_t(1), "Alice", int64_t(34), 1.5, pdxw::DayNumber(1990, 5, 4), int64_t(1), "short note", "12.34",
           int64_t(3600000), double(pdxw::DayNumber(2020, 2, 1)) * 86400000 + 3601000, big});
    w.add({int64_t(2), "bob", int64_t(-7), -200.0, {}, int64_t(0), mid, "-1.23", {}, {}, {}});
    w.add({int64_t(3), "Carol", {}, {}, pdxw::DayNumber(2018, 1, 1), {}, {}, {}, int64_t(0 + 1), {}, mid});
    w.add({int64_t(4), "dave", int64_t(300), 100.5, {}, int64_t(1), big, "0.00", {}, {}, "tiny"});
    w.add({int64_t(5), "Eve", int64_t(100), 0.0, {}, int64_t(0), {}, {}, {}, {}, {}});
    w.write((folder / "people.db").string());
  }
};

TEST(DataSample, CatalogueOpensWithTheDefaultPasswordThroughTheSoundAlias) {
  TSession session("sample");
  session.AddPassword("plinth");
  TwwTable t;
  t.SetSession(session);
  t.SetDatabaseName("sound");
  t.SetTableName("noisebin.db");
  t.SetReadOnly(true);
  ASSERT_NO_THROW(t.Open());
  ASSERT_EQ(t.FieldCount(), 4);
  EXPECT_EQ(t.Fields(0).FieldName(), "CATEGORY");
  EXPECT_EQ(t.Fields(0).DataType(), ftSmallint);
  EXPECT_EQ(t.Fields(1).DataType(), ftString);
  EXPECT_EQ(t.Fields(1).Size(), 24);
  EXPECT_EQ(t.Fields(2).Size(), 240);
  EXPECT_EQ(t.Fields(3).DataType(), ftBlob);
  EXPECT_EQ(t.Fields(3).Size(), 240);
  EXPECT_GE(t.RecordCount(), 9 * 24);
  std::map<int, int> perCategory;
  for (t.First(); !t.Eof(); t.Next()) {
    ++perCategory[t.Fields(0).AsInteger()];
    auto wav = t.FieldByName("WAV").BlobView();
    ASSERT_GT(wav.size(), 44u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(wav.data()), 4), "RIFF");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(wav.data()) + 8, 4), "WAVE");
    EXPECT_FALSE(t.FieldByName("TITLE").AsString().empty());
  }
  ASSERT_EQ(perCategory.size(), 9u);
  for (auto [code, count] : perCategory) EXPECT_GE(count, 24) << code;

  t.SetFilter("CATEGORY=300");
  t.SetFiltered(true);
  EXPECT_EQ(t.RecordCount(), perCategory[300]);
  for (t.First(); !t.Eof(); t.Next()) EXPECT_EQ(t.Fields(0).AsInteger(), 300);
  t.SetFiltered(false);
  EXPECT_EQ(t.Filter(), "CATEGORY=300");
  EXPECT_GE(t.RecordCount(), 9 * 24);

  // Save writes the current row's bytes unchanged.
  fs::path out = scratch("save") / "s.wav";
  t.First();
  t.FieldByName("WAV").SaveToFile(out.string());
  std::ifstream in(out, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  auto wav = t.FieldByName("WAV").BlobView();
  EXPECT_EQ(bytes, std::string(reinterpret_cast<const char*>(wav.data()), wav.size()));
}

TEST(DataSample, UnknownAliasOrFolderIsTheEngineStartError) {
  TSession session("none");
  TTable t;
  t.SetSession(session);
  t.SetDatabaseName("no-such-alias-or-folder");
  t.SetTableName("noisebin.db");
  try {
    t.Open();
    FAIL();
  } catch (const EDBEngineError& e) {
    EXPECT_EQ(e.Message(), "An error occurred while attempting to initialize the Borland Database Engine (error $2108)");
  }
  setenv("WINHOST_ALIAS_ELSEWHERE", scratch("elsewhere").c_str(), 1);
  EXPECT_TRUE(LookupAlias("elsewhere").has_value());
  t.SetDatabaseName("elsewhere");
  EXPECT_THROW(t.Open(), EDBEngineError);   // the folder is there, the table is not
  unsetenv("WINHOST_ALIAS_ELSEWHERE");
}

TEST(DataSample, AliasesComeFromTheConfigFileAndMayBeWindowsPaths) {
  People p;
  fs::path cfg = scratch("config") / "winhost.ini";
  std::ofstream(cfg) << "[Aliases]\npeople=" << p.folder.string() << "\nviadrive=Q:\\PEOPLE\n";
  setenv("WINHOST_CONFIG", cfg.c_str(), 1);
  setenv("WINHOST_DRIVE_Q", p.folder.parent_path().c_str(), 1);
  EXPECT_EQ(LookupAlias("PEOPLE").value_or(""), p.folder.string());
  for (const char* alias : {"people", "viadrive"}) {
    SCOPED_TRACE(alias);
    TTable t;
    t.SetDatabaseName(alias);
    t.SetTableName("people.db");
    EXPECT_NO_THROW(t.Open());
    EXPECT_EQ(t.RecordCount(), 5);
  }
  std::vector<std::string> names;
  Session().GetAliasNames(names);
  EXPECT_EQ(names, (std::vector<std::string>{"sound", "people", "viadrive"}));
  unsetenv("WINHOST_CONFIG");
  unsetenv("WINHOST_DRIVE_Q");
}

TEST(DataRoundTrip, WriterValuesReadBackPlainAndProtected) {
  testsupport::ForEachCase({"", "Secret1"}, [&](const std::string& pw) {
    SCOPED_TRACE(pw);
    People p(pw);
    TSession s("rt");
    s.AddPassword(pw);
    TTable t;
    t.SetSession(s);
    t.SetDatabaseName(p.folder.string());
    t.SetTableName("PEOPLE");   // case and extension as Windows would take them
    auto defs = t.GetFieldDefs();   // from the header, without opening (and without a password)
    ASSERT_EQ(defs.size(), 11u);
    EXPECT_EQ(defs[1].Name, "NAME");
    EXPECT_EQ(defs[1].DataType, ftString);
    EXPECT_EQ(defs[1].Size, 20);
    EXPECT_EQ(defs[6].DataType, ftMemo);
    EXPECT_EQ(defs[6].Size, 10);
    EXPECT_EQ(defs[7].DataType, ftBCD);
    EXPECT_FALSE(t.Active());
    ASSERT_NO_THROW(t.Open());
    EXPECT_EQ(t.FieldByName("name").DisplayLabel(), "NAME");
    t.FieldByName("NAME").SetDisplayLabel("Full name");
    EXPECT_EQ(t.FieldByName("NAME").DisplayLabel(), "Full name");
    ASSERT_EQ(t.RecordCount(), 5);
    t.First();
    EXPECT_EQ(t.FieldByName("ID").AsInteger(), 1);
    EXPECT_EQ(t.FieldByName("ID").DataType(), ftAutoInc);
    EXPECT_EQ(t.FieldByName("NAME").AsString(), "Alice");
    EXPECT_EQ(t.FieldByName("AGE").AsInteger(), 34);
    EXPECT_EQ(t.FieldByName("SCORE").AsFloat(), 1.5);
    EXPECT_EQ(t.FieldByName("BORN").AsString(), "5/4/1990");
    EXPECT_EQ(t.FieldByName("ALIVE").AsString(), "True");
    EXPECT_EQ(t.FieldByName("NOTE").AsString(), "short note");
    EXPECT_EQ(t.FieldByName("PRICE").BcdDigits(), "12.34");
    EXPECT_EQ(t.FieldByName("AT").AsString(), "1:00:00");
    EXPECT_EQ(t.FieldByName("STAMP").AsString(), "2/1/2020 1:00:01");
    EXPECT_EQ(t.FieldByName("PIC").BlobSize(), 5000u);
    t.Next();
    EXPECT_EQ(t.FieldByName("AGE").AsInteger(), -7);
    EXPECT_EQ(t.FieldByName("SCORE").AsFloat(), -200.0);
    EXPECT_TRUE(t.FieldByName("BORN").IsNull());
    EXPECT_EQ(t.FieldByName("BORN").AsString(), "");
    EXPECT_EQ(t.FieldByName("ALIVE").AsString(), "False");
    EXPECT_EQ(t.FieldByName("NOTE").AsString(), std::string(600, 'm'));   // suballocated
    EXPECT_EQ(t.FieldByName("PRICE").AsFloat(), -1.23);
    EXPECT_TRUE(t.FieldByName("PIC").IsNull());
    t.Next();
    EXPECT_TRUE(t.FieldByName("AGE").IsNull());
    EXPECT_EQ(t.FieldByName("PIC").AsString(), std::string(600, 'm'));
    t.Next();
    EXPECT_EQ(t.FieldByName("NOTE").BlobSize(), 5000u);
    EXPECT_EQ(t.FieldByName("PIC").AsString(), "tiny");
    TParam holder;
    t.FieldByName("ID").GetValue(holder);
    EXPECT_EQ(holder.DataType(), ftInteger);
    EXPECT_EQ(holder.AsInteger(), 4);
    t.FieldByName("BORN").GetValue(holder);
    EXPECT_TRUE(holder.IsNull());
    EXPECT_EQ(holder.DataType(), ftDate);
    t.FieldByName("ALIVE").GetValue(holder);
    EXPECT_EQ(holder.AsString(), "True");
  });
}

// Expression filters over the people table: text, the rows it keeps.
TEST(DataFilter, ExpressionsSelectTheRightRows) {
  People p;
  TTable t;
  t.SetDatabaseName(p.folder.string());
  t.SetTableName("people.db");
  t.Open();
  struct Case {
    const char* text;
    const char* ids;   // the IDs that pass, in order
  } cases[] = {
      {"AGE=34", "1"},
      {"AGE = 34 OR AGE=-7", "1,2"},
      {"AGE>=100 AND NOT (AGE=300)", "5"},
      {"AGE<>34", "2,4,5"},
      {"NAME='Alice'", "1"},
      {"NAME = \"bob\"", "2"},
      {"[NAME]='Carol'", "3"},
      {"NAME='C*'", "3"},
      {"NAME > 'C'", "2,3,4,5"},
      {"SCORE < 0", "2"},
      {"SCORE = 100.5", "4"},
      {"ALIVE = TRUE", "1,4"},
      {"ALIVE = 'False'", "2,5"},
      {"AGE IS NULL", "3"},
      {"AGE IS NOT NULL and ID > 3", "4,5"},
      {"BORN = '1/1/2018'", "3"},
      {"BORN > '1990-05-04'", "3"},
      {"PRICE = 12.34", "1"},
      {"(ID=1 or ID=2) and (ID=2 or ID=3)", "2"},
      {"34 = AGE", "1"},
      {"ID < 0", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    t.SetFilter(c.text);
    t.SetFiltered(true);
    std::string ids;
    for (t.First(); !t.Eof(); t.Next()) ids.append(ids.empty() ? "" : ",").append(t.FieldByName("ID").AsString());
    EXPECT_EQ(ids, c.ids);
  }
  t.SetFilterOptions(foCaseInsensitive);
  t.SetFilter("NAME='BOB'");
  EXPECT_EQ(t.RecordCount(), 1);
  t.SetFilterOptions(0);
  EXPECT_EQ(t.RecordCount(), 0);

  // Bad texts raise and leave the filter in force as it was.
  for (const char* bad : {"AGE=", "AGE=34 AND", "(AGE=34", "NOPE=1", "AGE='abc'", "NAME='open", "AGE 34", "PIC='x'",
                          "BORN='13/45/2000'", "AGE=34)", "[AGE=1", "AGE=34 @"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(t.SetFilter(bad), EDatabaseError);
    EXPECT_EQ(t.Filter(), "NAME='BOB'");
  }
  std::string deep(5000, '(');
  EXPECT_THROW(t.SetFilter(deep + "AGE=1"), EDatabaseError);
}

TEST(DataFilter, RecordFilterRunsOnlyWhileEnabledAndSeesTheRecordUnderTest) {
  People p;
  TwwTable t;
  t.SetDatabaseName(p.folder.string());
  t.SetTableName("people.db");
  t.Open();
  int calls = 0;
  bool presetTrue = true, reentered = false;
  t.SetOnFilter([&](TDataSet& ds, bool& accept) {
    ++calls;
    presetTrue = presetTrue && accept;
    reentered = reentered || !ds.InFilterCallback();
    ds.Refresh();   // a move from inside the event does not call it again
    accept = ds.FieldByName("NAME").AsStringView().front() >= 'a';
  });
  EXPECT_EQ(calls, 0) << "not enabled yet";
  EXPECT_EQ(t.RecordCount(), 5);
  t.SetOnFilterOptions(t.OnFilterOptions() + ofoEnabled);
  EXPECT_EQ(calls, 5);
  EXPECT_TRUE(presetTrue);
  EXPECT_FALSE(reentered);
  EXPECT_EQ(t.RecordCount(), 2);   // bob, dave
  EXPECT_EQ(t.FieldByName("NAME").AsString(), "bob");

  // Both filters act together; Filtered leaves the record filter alone.
  t.SetFilter("AGE > 0");
  t.SetFiltered(true);
  EXPECT_EQ(t.RecordCount(), 1);
  t.SetFiltered(false);
  EXPECT_EQ(t.RecordCount(), 2);

  // An exception from the event leaves the rows as they were.
  EXPECT_THROW(t.SetOnFilter([](TDataSet&, bool&) { throw EDatabaseError("Field 'X' not found"); }), EDatabaseError);
  EXPECT_THROW(t.Refresh(), EDatabaseError);
  EXPECT_EQ(t.RecordCount(), 2);
  t.SetOnFilterOptions(t.OnFilterOptions() - ofoEnabled);
  EXPECT_EQ(t.RecordCount(), 5);
  t.SetOnFilter(nullptr);
  EXPECT_EQ(t.RecordCount(), 5);

  // Installing the event keeps the current row when it still passes.
  t.SetRecNo(4);
  t.SetOnFilterOptions(t.OnFilterOptions() + ofoEnabled);
  t.SetOnFilter([](TDataSet& ds, bool& accept) { accept = ds.FieldByName("ID").AsInteger() != 2; });
  EXPECT_EQ(t.FieldByName("ID").AsInteger(), 4);
  EXPECT_EQ(t.RecordCount(), 4);

  // An event installed before opening acts from the first row on.
  TwwTable u;
  u.SetDatabaseName(p.folder.string());
  u.SetTableName("people.db");
  u.SetOnFilterOptions(ofoEnabled);
  u.SetOnFilter([](TDataSet& ds, bool& accept) { accept = ds.FieldByName("ID").AsInteger() > 3; });
  u.Open();
  EXPECT_EQ(u.RecordCount(), 2);
  EXPECT_EQ(u.FieldByName("ID").AsInteger(), 4);
  EXPECT_TRUE(u.HasRecordFilter());
  EXPECT_TRUE(u.InheritsFrom("ttable"));
  EXPECT_FALSE(TTable().HasRecordFilter());
}

TEST(DataNavigation, MovesBookmarksAndNotifications) {
  People p;
  TTable t, u;
  for (TTable* x : {&t, &u}) {
    x->SetDatabaseName(p.folder.string());
    x->SetTableName("people.db");
  }
  TDataSource src;
  src.SetDataSet(&t);
  std::vector<TDataEvent> events;
  src.AddDataLink([&](TDataEvent e) { events.push_back(e); });
  t.Open();
  u.Open();
  EXPECT_TRUE(t.Bof());
  EXPECT_EQ(t.RecNo(), 1);
  events.clear();
  t.Next();
  EXPECT_EQ(events, std::vector<TDataEvent>{deRecordChange});
  t.Last();
  t.Next();
  EXPECT_TRUE(t.Eof());
  EXPECT_EQ(t.RecNo(), 5);
  TBookmark b = t.GetBookmark();
  t.First();
  t.GotoBookmark(b);
  EXPECT_EQ(t.FieldByName("ID").AsInteger(), 5);
  std::string seen;
  t.InspectRow(2, [&] { seen = t.FieldByName("NAME").AsString(); });
  EXPECT_EQ(seen, "bob");
  EXPECT_EQ(t.FieldByName("ID").AsInteger(), 5);
  u.SetRecNo(3);
  t.GotoCurrent(u);
  EXPECT_EQ(t.FieldByName("NAME").AsString(), "Carol");
  events.clear();
  t.DisableControls();
  t.First();
  t.Next();
  EXPECT_TRUE(events.empty());
  t.EnableControls();
  EXPECT_EQ(events, std::vector<TDataEvent>{deDataSetChange});
  t.Close();
  EXPECT_EQ(t.FindField("ID"), nullptr);
  EXPECT_THROW(t.Next(), EDatabaseError);
}

TEST(DataIndex, OrdersRangesAndFindNearest) {
  People p;
  TwwTable t;
  t.SetDatabaseName(p.folder.string());
  t.SetTableName("people.db");
  t.Open();
  auto names = [&] {
    std::string s;
    for (t.First(); !t.Eof(); t.Next()) s.append(s.empty() ? "" : ",").append(t.FieldByName("NAME").AsString());
    return s;
  };
  t.SetIndexFieldNames("NAME");
  EXPECT_EQ(names(), "Alice,bob,Carol,dave,Eve");   // ignoring case
  t.SetIndexFieldNames("AGE");
  EXPECT_EQ(names(), "Carol,bob,Alice,Eve,dave");    // null first
  t.SetRange(std::vector<std::string>{"0"}, std::vector<std::string>{"100"});
  EXPECT_EQ(names(), "Alice,Eve");
  t.SetRange(std::vector<std::string>{"100"}, std::nullopt);
  EXPECT_EQ(names(), "Eve,dave");
  t.SetRange(std::nullopt, std::vector<std::string>{"34"});
  EXPECT_EQ(names(), "Carol,bob,Alice");
  EXPECT_THROW(t.SetRange(std::vector<std::string>{"x"}, std::nullopt), EConvertError);
  t.CancelRange();
  EXPECT_EQ(t.RecordCount(), 5);
  t.SetIndexFieldNames("NAME");
  t.SetRange(std::vector<std::string>{"c"}, std::vector<std::string>{std::string("d") + t.NarrowSearchUpperChar()});
  EXPECT_EQ(names(), "Carol,dave");
  t.CancelRange();
  t.FindNearest({"CA"});
  EXPECT_EQ(t.FieldByName("NAME").AsString(), "Carol");
  t.FindNearest({"d"});
  EXPECT_EQ(t.FieldByName("NAME").AsString(), "dave");
  t.FindNearest({"zzz"});
  EXPECT_EQ(t.FieldByName("NAME").AsString(), "Eve");
  EXPECT_TRUE(t.FindKey({"bob"}));
  EXPECT_FALSE(t.FindKey({"bo"}));
  EXPECT_THROW(t.SetIndexName("NOSUCH"), EDatabaseError);
  EXPECT_EQ(t.IndexFieldNames(), "NAME");
}

TEST(DataIndex, SecondaryIndexFilesBesideTheTableAreListed) {
  People p;
  std::ofstream(p.folder / "people.X02");   // field 2, NAME: case-sensitive
  TwwTable t;
  t.SetDatabaseName(p.folder.string());
  t.SetTableName("people.db");
  t.Open();
  std::vector<std::string> names;
  t.GetIndexNames(names);
  EXPECT_EQ(names, std::vector<std::string>{"NAME"});
  t.SetIndexName("name");
  EXPECT_EQ(t.ActiveIndexFields(), "NAME");
  EXPECT_FALSE(t.ActiveIndexCaseInsensitive());
  std::string order;
  for (t.First(); !t.Eof(); t.Next()) order += t.FieldByName("NAME").AsString().substr(0, 1);
  EXPECT_EQ(order, "ACEbd");   // byte order
  EXPECT_EQ(t.IndexFieldCount(), 1);
  EXPECT_EQ(t.IndexFields(0).FieldName(), "NAME");
}

// Damaged files: each gives a clear error, never a crash or a hang.
TEST(DataCorrupt, DamagedTablesRaiseClearErrors) {
  People p;
  std::vector<uint8_t> db, mb;
  {
    std::ifstream a(p.folder / "people.db", std::ios::binary), b(p.folder / "people.mb", std::ios::binary);
    db.assign(std::istreambuf_iterator<char>(a), {});
    mb.assign(std::istreambuf_iterator<char>(b), {});
  }
  auto put16 = [](std::vector<uint8_t>& v, size_t at, uint16_t x) { v[at] = uint8_t(x); v[at + 1] = uint8_t(x >> 8); };
  const size_t hs = db[2] | (db[3] << 8);
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&, std::vector<uint8_t>&)> damage;
    bool atOpen;
  } cases[] = {
      {"truncated header", [](auto& d, auto&) { d.resize(0x40); }, true},
      {"empty file", [](auto& d, auto&) { d.clear(); }, true},
      {"header size past the end", [&](auto& d, auto&) { put16(d, 2, 0xFFFF); }, true},
      {"record size not the fields' sum", [&](auto& d, auto&) { put16(d, 0, uint16_t(d[0] + 1)); }, true},
      {"bad block size", [](auto& d, auto&) { d[5] = 0; }, true},
      {"no fields", [&](auto& d, auto&) { put16(d, 0x21, 0); }, true},
      {"short field of size 3", [](auto& d, auto&) { d[0x78 + 5] = 3; }, true},
      {"chain past the end", [&](auto& d, auto&) { put16(d, 0x0E, 500); }, true},
      {"chain loops", [&](auto& d, auto&) { put16(d, hs, 1); }, true},
      {"too many records in a block", [&](auto& d, auto&) { put16(d, hs + 4, 0x7FF0 / 100 * 100); }, true},
      {"truncated data block", [&](auto& d, auto&) { d.resize(hs + 10); }, true},
      {"blob past the blob file", [](auto&, auto& m) { m.resize(4096); }, false},
      {"blob block of the wrong type", [](auto&, auto& m) { for (size_t i = 4096; i < m.size(); i += 4096) m[i] = 0x04; }, false},
      {"blob slot emptied", [](auto&, auto& m) { for (size_t i = 4096; i < m.size(); i += 4096) if (m[i] == 3) m[i + 0x0C + 5 * 0x3F] = 0; }, false},
      {"blob length disagrees", [](auto&, auto& m) { for (size_t i = 4096; i < m.size(); i += 4096) if (m[i] == 2) m[i + 5] ^= 0x40; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto d = db, m = mb;
    c.damage(d, m);
    bool failed = false;
    try {
      auto file = pdx::TableFile::FromBytes(d, m, [](uint32_t) { return true; });
      for (uint32_t r = 0; r < file->recordCount(); ++r)
        for (const auto& f : file->header().fields)
          if (pdx::IsBlobCode(f.type)) (void)file->blob(f, file->record(r));
    } catch (const pdx::FormatError& e) {
      failed = true;
      EXPECT_GT(std::string(e.what()).size(), 5u);
    }
    EXPECT_TRUE(failed);
    // The same through a table: an engine error naming the table.
    fs::path folder = scratch("corrupt");
    std::ofstream(folder / "t.db", std::ios::binary).write(reinterpret_cast<const char*>(d.data()), std::streamsize(d.size()));
    std::ofstream(folder / "t.mb", std::ios::binary).write(reinterpret_cast<const char*>(m.data()), std::streamsize(m.size()));
    TTable t;
    t.SetDatabaseName(folder.string());
    t.SetTableName("t.db");
    try {
      t.Open();
      EXPECT_FALSE(c.atOpen);
      for (t.First(); !t.Eof(); t.Next())
        for (int i = 0; i < t.FieldCount(); ++i) (void)t.Fields(i).BlobView();
      ADD_FAILURE() << "no error";
    } catch (const EDBEngineError& e) {
      EXPECT_NE(e.Message().find("t.db"), std::string::npos) << e.Message();
    }
  }
}

}  // namespace

namespace {

// cut.db of Records records of 100 bytes, ten to a 1 KB block, its last block
// holding the rest, the rest of that block unused; returns the offset just past
// its last record.
size_t writeCutTable(const fs::path& folder, const std::string& password, int records) {
  pdxw::Options o;
  o.password = password;
  o.blockSizeKB = 1;
  pdxw::TableWriter w({{"N", 0x04, 4}, {"TEXT", 0x01, 96}}, o);
  for (int i = 0; i < records; ++i) w.add({int64_t(i), "row " + std::to_string(i)});
  w.write((folder / "cut.db").string());
  const size_t header = 0x800;
  const int full = (records - 1) / 10;
  return header + size_t(full) * 1024 + 6 + size_t(records - 10 * full) * 100;
}

// A table whose last block holds three records of 100 bytes: 10 + 3.
size_t writeTwoBlockTable(const fs::path& folder, const std::string& password) {
  return writeCutTable(folder, password, 13);
}

struct CutCase {
  const char* name;
  bool protectedTable;
  long cut;        // bytes kept, counted from the end of the last record (negative: into it)
  bool chunkEnd;   // round the cut up to the end of its 256-byte chunk first
  bool accepted;
};

class CutTable : public ::testing::TestWithParam<CutCase> {};

// Genuine tables can end inside their last block, a few bytes after its last
// record: they read whole; a record cut by the end of the file is damage.
TEST_P(CutTable, EndsAfterItsLastRecordOrIsRefused) {
  const CutCase& c = GetParam();
  const fs::path folder = scratch("cut");
  const size_t end = writeTwoBlockTable(folder, c.protectedTable ? "cut" : "");
  size_t keep = size_t(long(end) + c.cut);
  if (c.chunkEnd) keep = (keep + 255) / 256 * 256;
  fs::resize_file(folder / "cut.db", keep);
  TSession session("cut");
  session.AddPassword("cut");
  TTable t;
  t.SetSession(session);
  t.SetDatabaseName(folder.string());
  t.SetTableName("cut.db");
  if (!c.accepted) {
    try {
      t.Open();
      ADD_FAILURE() << "opened a table cut through a record";
    } catch (const EDBEngineError& e) {
      EXPECT_EQ(e.ErrorCode, DBIERR_CORRUPT);
      EXPECT_NE(e.Message().find("cut.db is damaged"), std::string::npos) << e.Message();
    }
    return;
  }
  ASSERT_NO_THROW(t.Open());
  ASSERT_EQ(t.RecordCount(), 13);
  t.Last();
  EXPECT_EQ(t.FieldByName("N").AsInteger(), 12);
  EXPECT_EQ(t.FieldByName("TEXT").AsString(), "row 12");
}

INSTANTIATE_TEST_SUITE_P(
    Tables, CutTable,
    ::testing::Values(CutCase{"JustAfterTheLastRecord", false, 0, false, true},
                      CutCase{"InTheUnusedRestOfTheBlock", false, 200, false, true},
                      CutCase{"WholeFile", false, 1024 - 306, false, true},
                      CutCase{"OneByteIntoTheLastRecord", false, -1, false, false},
                      CutCase{"InsideTheLastBlocksHeader", false, -303, false, false},
                      CutCase{"AtTheStartOfTheLastBlock", false, -306, false, false},
                      CutCase{"ProtectedAtTheEndOfTheLastRecordsChunk", true, 0, true, true},
                      CutCase{"ProtectedInsideTheLastRecordsChunk", true, 0, false, false},
                      CutCase{"ProtectedOneByteIntoTheLastRecord", true, -1, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

struct ChainStartCase {
  const char* name;
  uint16_t firstBlock;
  int records;   // read from there on; -1: the table is refused
  int firstN;
};

class ChainStart : public ::testing::TestWithParam<ChainStartCase> {};

// A table of three blocks that ends inside its last one, its chain starting at
// each block near the end: the last block in the file is read, the one after it
// is damage. That one begins past the file's end but inside the mapped file's
// last page, which reads as zeros: a reader that took it would find a record there.
TEST_P(ChainStart, IsReadUpToTheLastBlockInTheFile) {
  const ChainStartCase& c = GetParam();
  const fs::path folder = scratch("chain");
  const size_t end = writeCutTable(folder, "", 23);
  ASSERT_EQ(end / 4096, (0x800 + 3 * 1024) / 4096) << "the block after the last does not begin in the last page";
  fs::resize_file(folder / "cut.db", end);
  {
    std::fstream f(folder / "cut.db", std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(0x0E);
    const char at[2] = {char(c.firstBlock & 0xFF), char(c.firstBlock >> 8)};
    f.write(at, 2);
  }
  TTable t;
  t.SetDatabaseName(folder.string());
  t.SetTableName("cut.db");
  if (c.records < 0) {
    try {
      t.Open();
      ADD_FAILURE() << "opened a table whose chain starts past its end";
    } catch (const EDBEngineError& e) {
      EXPECT_EQ(e.ErrorCode, DBIERR_CORRUPT);
      EXPECT_NE(e.Message().find("cut.db is damaged"), std::string::npos) << e.Message();
    }
    return;
  }
  ASSERT_NO_THROW(t.Open());
  ASSERT_EQ(t.RecordCount(), c.records);
  t.First();
  EXPECT_EQ(t.FieldByName("N").AsInteger(), c.firstN);
}

INSTANTIATE_TEST_SUITE_P(Tables, ChainStart,
                         ::testing::Values(ChainStartCase{"TheFirstBlock", 1, 23, 0},
                                           ChainStartCase{"TheLastBlockInTheFile", 3, 3, 20},
                                           ChainStartCase{"TheFirstBlockPastTheEnd", 4, -1, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

struct BlobCutCase {
  const char* name;
  long cut;   // bytes kept, counted from the end of the blob (negative: into it)
  bool accepted;
};

class BlobFileCut : public ::testing::TestWithParam<BlobCutCase> {};

// A blob in a suballocated block at the end of the .MB, the file cut near the
// blob's end: the whole blob reads, a blob cut short is damage.
TEST_P(BlobFileCut, EndsAfterItsLastBlobOrTheBlobIsRefused) {
  const BlobCutCase& c = GetParam();
  const fs::path folder = scratch("blob");
  const std::string blob(600, 'q');
  pdxw::TableWriter w({{"N", 0x04, 4}, {"PIC", 0x0D, 10}});
  w.add({int64_t(1), blob});
  w.write((folder / "blob.db").string());
  std::string mb;
  {
    std::ifstream in(folder / "blob.mb", std::ios::binary);
    mb.assign(std::istreambuf_iterator<char>(in), {});
  }
  const size_t at = mb.find(blob);
  ASSERT_NE(at, std::string::npos);
  ASSERT_EQ(at / 4096, mb.size() / 4096 - 1) << "the blob is not in the last block";
  ASSERT_EQ(uint8_t(mb[at / 4096 * 4096]), 0x03) << "the blob's block is not suballocated";
  fs::resize_file(folder / "blob.mb", size_t(long(at + blob.size()) + c.cut));
  TTable t;
  t.SetDatabaseName(folder.string());
  t.SetTableName("blob.db");
  t.Open();
  if (!c.accepted) {
    try {
      (void)t.FieldByName("PIC").BlobView();
      ADD_FAILURE() << "read a blob that the file holds only in part";
    } catch (const EDBEngineError& e) {
      EXPECT_EQ(e.ErrorCode, DBIERR_CORRUPT);
      EXPECT_NE(e.Message().find("blob.db is damaged"), std::string::npos) << e.Message();
    }
    return;
  }
  const auto view = t.FieldByName("PIC").BlobView();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(view.data()), view.size()), blob);
}

INSTANTIATE_TEST_SUITE_P(Tables, BlobFileCut,
                         ::testing::Values(BlobCutCase{"JustAfterTheBlob", 0, true},
                                           BlobCutCase{"OneByteIntoTheBlob", -1, false},
                                           BlobCutCase{"InTheMiddleOfTheBlob", -300, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// The block and blob readers decrypt with a faster form of the cipher; it
// must give what the plain statement of the transform gives, for every
// block number (the key byte d wraps at 256) and every chunk of a block.
TEST(DataCipher, FastDecryptionAgreesWithTheTransform) {
  std::vector<uint8_t> in(32 * 1024);
  uint32_t x = 12345;
  for (auto& b : in) b = uint8_t((x = x * 1664525u + 1013904223u) >> 24);
  for (uint32_t key : {0x0A25E09Au, 0x31A1D519u, 0xEF074959u}) {
    for (uint32_t block : {1u, 2u, 255u, 256u, 300u, 65535u}) {
      std::vector<uint8_t> expected = in, got(in.size());
      pdx::CryptDbBlock(expected.data(), uint32_t(in.size()), block, key, false);
      pdx::DecryptDbChunks(in.data(), got.data(), in.size() / 256, block, 0, key);
      EXPECT_EQ(got, expected) << "key " << std::hex << key << " block " << std::dec << block;
      // From a chunk inside the block on.
      pdx::DecryptDbChunks(in.data() + 5 * 256, got.data(), 3, block, 5, key);
      EXPECT_TRUE(std::equal(got.begin(), got.begin() + 768, expected.begin() + 5 * 256)) << "block " << block;
    }
    std::vector<uint8_t> expected = in, got(in.size());
    pdx::CryptMbFile(expected, key, false);
    pdx::DecryptMbChunks(in.data(), got.data(), in.size() / 256, key);
    EXPECT_EQ(got, expected) << "blob file, key " << std::hex << key;
  }
}

// A table whose records straddle the cipher's 256-byte chunks in every way:
// 166-byte records, texts of every length up to their field's width (some
// with no 00 at all), NULLs, and blobs in the record and in the .MB.
struct Straddling {
  fs::path folder;
  explicit Straddling(const std::string& password) : folder(scratch(password.empty() ? "plain" : "protected")) {
    pdxw::Options o;
    o.password = password;
    o.blockSizeKB = 2;   // 12 records a block
    pdxw::TableWriter w({{"N", 0x04, 4}, {"S", 0x03, 2}, {"T", 0x01, 100}, {"D", 0x06, 8}, {"U", 0x01, 37}, {"B", 0x0D, 15}},
                        o);
    uint32_t x = 99;
    auto next = [&x] { return (x = x * 1664525u + 1013904223u) >> 8; };
    for (int i = 0; i < 300; ++i) {
      std::string t(next() % 101, 'a'), u(i % 7 == 0 ? 0 : next() % 38, 'k');
      for (char& c : t) c = char('a' + next() % 26);
      for (char& c : u) c = char('k' + next() % 10);
      Value s = i % 5 == 0 ? Value{} : Value{int64_t(next() % 9)};
      w.add({int64_t(i), s, t, double(next() % 1000) / 1000, u, std::string(next() % 40, char('A' + i % 26))});
    }
    w.write((folder / "straddle.db").string());
  }
  fs::path db() const { return folder / "straddle.db"; }
};

// A record read a field at a time, in any order of records, gives the bytes
// a whole-record read gives: texts up to their first 00, other fields whole.
TEST(DataCipher, RecordsRevealedFieldByFieldAgreeWithWholeRecords) {
  for (const std::string password : {"", "chunks"}) {
    SCOPED_TRACE(password.empty() ? "plain" : "protected");
    Straddling table(password);
    auto file = pdx::TableFile::Load(table.db().string(), [](uint32_t) { return true; });
    ASSERT_EQ(file->recordCount(), 300u);
    const uint16_t size = file->header().recordSize;
    pdx::TableFile::Reader whole(*file), part(*file);
    std::vector<uint32_t> order(300);
    for (uint32_t i = 0; i < 300; ++i) order[i] = i < 150 ? i : (i * 97) % 300;   // in order, then jumping about
    for (uint32_t r : order) {
      SCOPED_TRACE("record " + std::to_string(r));
      part.prefetch((r + 30) % 300);
      const uint8_t* p = part.locate(r);
      const std::vector<uint8_t> w(whole.record(r), whole.record(r) + size);
      for (const auto& f : file->header().fields) {
        if (f.type == pdx::kAlpha) {
          const size_t n = part.revealText(f.offset, f.width);
          const void* nul = std::memchr(w.data() + f.offset, 0, f.width);
          EXPECT_EQ(n, nul ? size_t(static_cast<const uint8_t*>(nul) - (w.data() + f.offset)) : f.width) << f.name;
          EXPECT_EQ(std::memcmp(p + f.offset, w.data() + f.offset, n), 0) << f.name;
        } else {
          part.reveal(f.offset, f.width);
          EXPECT_EQ(std::memcmp(p + f.offset, w.data() + f.offset, f.width), 0) << f.name;
        }
      }
      // Whatever was revealed, a whole read is whole.
      EXPECT_EQ(std::memcmp(part.record(r), w.data(), size), 0);
    }
  }
}

// A protected table's re-read decrypts only what its filters read: the rows
// it keeps are those the same table in plain keeps, whichever way a filter
// reads the record under test.
TEST(DataFilter, ProtectedTablesKeepTheRowsTheirPlainTwinsKeep) {
  Straddling plainTable(""), protectedTable("twin");
  TSession session("twin");
  session.AddPassword("twin");
  TwwTable plain, secret;
  plain.SetDatabaseName(plainTable.folder.string());
  secret.SetDatabaseName(protectedTable.folder.string());
  for (TwwTable* t : {&plain, &secret}) {
    t->SetSession(session);
    t->SetTableName("straddle.db");
    t->Open();
  }
  auto rows = [](TDataSet& t) {
    std::vector<int> out;
    for (t.First(); !t.Eof(); t.Next()) out.push_back(t.FieldByName("N").AsInteger());
    return out;
  };
  for (const char* text : {"S=3", "S IS NULL", "T='q*'", "T > 'm' AND D < 0.5", "U IS NULL OR U = ''", "N >= 290",
                           "D = 0.5 OR S <> 2"}) {
    SCOPED_TRACE(text);
    for (TwwTable* t : {&plain, &secret}) {
      t->SetFilter(text);
      t->SetFiltered(true);
    }
    const auto kept = rows(plain);
    EXPECT_FALSE(kept.empty());
    EXPECT_EQ(rows(secret), kept);
  }
  for (TwwTable* t : {&plain, &secret}) t->SetFiltered(false);
  struct Case {
    const char* what;
    std::function<bool(TDataSet&)> accept;
  } cases[] = {
      {"text view", [](TDataSet& ds) { return ds.FieldByName("T").AsStringView().find('z') != std::string_view::npos; }},
      {"stored text up to its 00", [](TDataSet& ds) {
         const std::string_view t = ds.FieldByName("U").TextBytes();
         return t.substr(0, t.find('\0')).find('p') != std::string_view::npos;
       }},
      {"text value", [](TDataSet& ds) { return ds.FieldByName("U").AsString().size() > 20; }},
      {"null text", [](TDataSet& ds) { return ds.FieldByName("U").IsNull(); }},
      {"raw bytes of a text", [](TDataSet& ds) { return ds.FieldByName("T").RawBytes().back() != 0; }},
      {"integer", [](TDataSet& ds) { int64_t v = 0; return ds.FieldByName("S").TryGetInteger(v) && v > 4; }},
      {"float", [](TDataSet& ds) { return ds.FieldByName("D").AsFloat() > 0.7; }},
      {"blob", [](TDataSet& ds) { return ds.FieldByName("B").BlobSize() > 20; }},
      {"whole record", [](TDataSet& ds) { return ds.ActiveRecord()[4 + 2 + 100 + 8 + 3] == 'm'; }},
      {"two fields", [](TDataSet& ds) { return ds.FieldByName("N").AsInteger() % 3 == 0 && ds.FieldByName("T").AsString() < "h"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (TwwTable* t : {&plain, &secret}) {
      t->SetOnFilter([&c](TDataSet& ds, bool& accept) { accept = c.accept(ds); });
      t->SetOnFilterOptions(ofoEnabled);
    }
    const auto kept = rows(plain);
    EXPECT_FALSE(kept.empty());
    EXPECT_LT(kept.size(), 300u);
    EXPECT_EQ(rows(secret), kept);
  }
}

// An expression on a field or two is tested on columns of those fields, kept
// within a budget: whatever the budget holds, and however often columns make
// room for others, the rows kept are those the records themselves give.
TEST(DataFilter, ExpressionsOnColumnsKeepTheRowsTheRecordsKeep) {
  const char* expressions[] = {"S=3", "S IS NULL", "S > 4 AND S < 8", "T='q*'", "N >= 290", "D = 0.5 OR S <> 2",
                               "T > 'm' AND D < 0.5", "S=3"};
  for (const std::string password : {"", "cols"}) {
    SCOPED_TRACE(password.empty() ? "plain" : "protected");
    Straddling table(password);
    TSession session("cols");
    session.AddPassword("cols");
    TwwTable t;
    t.SetSession(session);
    t.SetDatabaseName(table.folder.string());
    t.SetTableName("straddle.db");
    t.Open();
    auto file = OpenTableFile(table.db().string(), "straddle.db", [](uint32_t) { return true; });
    auto rows = [&](const char* text, bool withEvent) {
      t.SetFilter(text);
      t.SetFiltered(true);
      // A record filter beside the expression sees the whole record under test.
      if (withEvent) {
        t.SetOnFilter([](TDataSet& ds, bool& accept) { accept = ds.FieldByName("N").AsInteger() % 2 == 0; });
        t.SetOnFilterOptions(ofoEnabled);
      } else {
        t.SetOnFilterOptions(TwwOnFilterOptions());
      }
      std::vector<int> out;
      for (t.First(); !t.Eof(); t.Next()) out.push_back(t.FieldByName("N").AsInteger());
      return out;
    };
    std::map<std::pair<std::string, bool>, std::vector<int>> byRecords;
    file->setColumnBudget(0);
    for (const char* text : expressions)
      for (bool event : {false, true}) byRecords[{text, event}] = rows(text, event);
    EXPECT_FALSE((byRecords[{"S=3", false}].empty()));
    // One text column of 300 records at a time: every change of field evicts.
    const struct {
      const char* name;
      size_t budget;
    } budgets[] = {{"one column at a time", 300 * 100}, {"all of them", pdx::TableFile::kColumnBudget}};
    for (const auto& b : budgets) {
      SCOPED_TRACE(b.name);
      file->setColumnBudget(b.budget);
      for (int round = 0; round < 2; ++round)
        for (const char* text : expressions)
          for (bool event : {false, true})
            EXPECT_EQ(rows(text, event), (byRecords[{text, event}])) << text << (event ? " with a record filter" : "");
    }
  }
}

// Both tables on one file read the same mapping and records; protected
// records are decrypted per table, so one table's reads never change what
// the other's current row shows.
TEST(DataShared, TwoTablesOnOneFileShareItsRecordsAndKeepTheirOwnRows) {
  for (const std::string password : {"", "two"}) {
    SCOPED_TRACE(password.empty() ? "plain" : "protected");
    const fs::path folder = scratch(password.empty() ? "plain" : "protected");
    pdxw::Options o;
    o.password = password;
    o.blockSizeKB = 1;
    pdxw::TableWriter w({{"N", 0x04, 4}, {"WAV", 0x0D, 20}}, o);
    for (int i = 0; i < 300; ++i) w.add({int64_t(i), std::string(size_t(30 + i), char('a' + i % 26))});
    w.write((folder / "two.db").string());
    TSession session("two");
    session.AddPassword("two");
    TTable a, b;
    for (TTable* t : {&a, &b}) {
      t->SetSession(session);
      t->SetDatabaseName(folder.string());
      t->SetTableName("two.db");
      t->Open();
    }
    a.SetRecNo(8);   // N 7
    for (b.First(); !b.Eof(); b.Next()) (void)b.FieldByName("WAV").BlobView();
    EXPECT_EQ(a.FieldByName("N").AsInteger(), 7);
    EXPECT_EQ(a.FieldByName("WAV").AsString(), std::string(37, 'h'));
    // A re-read of a through its filter leaves its current row as it was.
    a.SetOnFilter([](TDataSet& ds, bool& accept) { accept = ds.FieldByName("N").AsInteger() % 2 == 1; });
    a.SetOnFilterOptions(ofoEnabled);
    EXPECT_EQ(a.RecordCount(), 150);
    EXPECT_EQ(a.FieldByName("N").AsInteger(), 7);
    int seen = 0;
    a.InspectRow(100, [&] { seen = a.FieldByName("N").AsInteger(); });
    EXPECT_EQ(seen, 199);
    EXPECT_EQ(a.FieldByName("N").AsInteger(), 7);
  }
}

// A file cut shorter while it is mapped must not bring the program down:
// the part that is gone reads as zeros, and the table says it changed.
TEST(DataShared, AFileCutWhileMappedReadsZerosAndIsReported) {
  const fs::path folder = scratch("shrink");
  const fs::path file = folder / "big.bin";
  {
    std::ofstream out(file, std::ios::binary);
    std::vector<char> bytes(256 * 1024, 'x');
    out.write(bytes.data(), std::streamsize(bytes.size()));
  }
  auto map = winhost::MappedFile::Open(file.string());
  ASSERT_TRUE(map);
  ASSERT_EQ(map->bytes().size(), 256u * 1024);
  EXPECT_FALSE(map->changed());
  fs::resize_file(file, 4096);
  const volatile uint8_t* p = map->bytes().data();
  EXPECT_EQ(p[0], 'x');
  EXPECT_EQ(p[200 * 1024], 0);   // a page the file no longer has
  EXPECT_TRUE(map->changed());
  EXPECT_FALSE(winhost::MappedFile::Open((folder / "none.bin").string()));
}

// The mark of a cut file goes with that file: an intact table opened after a
// cut one was closed, in the same process, reads its blobs whole.
TEST(DataShared, ATableOpenedAfterACutOneWasClosedIsNotReportedCut) {
  People p;
  const fs::path intact = scratch("intact");
  for (const char* name : {"people.db", "people.mb"}) fs::copy_file(p.folder / name, intact / name);
  auto readBlobs = [](TTable& t) {
    for (t.First(); !t.Eof(); t.Next()) (void)t.FieldByName("PIC").BlobView();
  };
  {
    TTable t;
    t.SetDatabaseName(p.folder.string());
    t.SetTableName("people.db");
    t.Open();
    ASSERT_GT(fs::file_size(p.folder / "people.mb"), 4096u);
    fs::resize_file(p.folder / "people.mb", 4096);
    try {
      readBlobs(t);
      ADD_FAILURE() << "read blobs the file no longer holds";
    } catch (const EDBEngineError& e) {
      EXPECT_NE(e.Message().find("people.db is damaged"), std::string::npos) << e.Message();
    }
  }
  TTable t;
  t.SetDatabaseName(intact.string());
  t.SetTableName("people.db");
  t.Open();
  EXPECT_NO_THROW(readBlobs(t));
  t.First();
  EXPECT_EQ(t.FieldByName("PIC").BlobView().size(), 5000u);
}

// What is no file cannot be mapped, and says which it is; a table's file
// that cannot be read is reported as such.
TEST(DataShared, AFolderIsNoMappedFile) {
  const fs::path folder = scratch("folder.db");
  try {
    (void)winhost::MappedFile::Open(folder.string());
    ADD_FAILURE() << "a folder was mapped";
  } catch (const EFOpenError& e) {
    EXPECT_STREQ(e.what(), "Cannot open file folder.db");
  }
  try {
    (void)pdx::TableFile::Load(folder.string(), {});
    ADD_FAILURE() << "a folder was loaded";
  } catch (const pdx::FormatError& e) {
    EXPECT_STREQ(e.what(), "cannot read folder.db");
  }
}
