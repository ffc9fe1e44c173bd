// The filter component: properties and their defaults, the setters' warnings,
// Execute through a scripted criteria dialog, ClearFilter, and installing and
// removing the matcher.
#include <gtest/gtest.h>

#include "DBTables.h"
#include "FilterTestUtil.h"
#include "Cases.h"

namespace {

using wwfilter::TMsgKind;

// A dataset that claims another kind's class, for the setters' class tests.
class TKindDataSet : public TMemDataSet {
public:
  // The three NAME values are in mixed case, with banana the only lower-case one. So a prefix b or
  // the text an keeps just that row, whether or not case matters.
  TKindDataSet(std::string kind) : TMemDataSet({{"NAME", ftString, 20}, {"N", ftInteger}}), kind_(std::move(kind)) {
    AddRow({"Apple", "1"});
    AddRow({"banana", "2"});
    AddRow({"Cherry", "3"});
  }
  // Answers true for the name given at construction as well as for every class the memory dataset
  // itself reports, so the setters see the dataset as that kind.
  bool InheritsFrom(std::string_view c) const override { return c == kind_ || TMemDataSet::InheritsFrom(c); }

private:
  std::string kind_;
};

TEST(FilterComponent, DefaultsAfterConstruction) {
  TwwFilterDialog d;
  EXPECT_EQ(d.DataSource(), nullptr);
  // 62 is the bit form of the set named on the next line, so both the raw bits and the set are
  // pinned.
  EXPECT_EQ(d.Options().Bits(), 62);
  EXPECT_EQ(d.Options(), (TwwFilterDialogOptions{fdShowCaseSensitive, fdShowOKCancel, fdShowViewSummary,
                                                 fdShowFieldOrder, fdShowValueRangeTab}));
  EXPECT_EQ(d.SortBy(), fdSortByFieldNo);
  EXPECT_EQ(d.Caption(), "");
  EXPECT_EQ(d.FilterMethod(), fdByFilter);
  EXPECT_EQ(d.DefaultMatchType(), fdMatchStart);
  EXPECT_EQ(d.DefaultFilterBy(), fdSmartFilter);
  EXPECT_EQ(d.DefaultField(), "");
  EXPECT_EQ(d.FieldOperators().OrChar(), "or");
  EXPECT_EQ(d.FieldOperators().AndChar(), "and");
  EXPECT_EQ(d.FieldOperators().NullChar(), "null");
  EXPECT_TRUE(d.SelectedFields().empty());
  EXPECT_EQ(d.FilterOptimization(), fdNone);
  EXPECT_TRUE(d.Criteria().empty());
  EXPECT_EQ(d.DialogForm(), nullptr);
  EXPECT_FALSE(d.OnInitDialog);
}

TEST(FilterComponent, OperatorWordsAreTrimmedAndMustBeUnique) {
  MessageCapture boxes;
  TwwFieldOperators ops;
  // Blanks and tabs around the word are cut before it is stored.
  ops.SetOrChar(" \tor ");
  EXPECT_EQ(ops.OrChar(), "or");
  EXPECT_TRUE(boxes.Boxes.empty());
  // An and-word that equals the or-word apart from case is still stored, with one warning, so
  // uniqueness is judged without regard to case.
  ops.SetAndChar("OR");
  EXPECT_EQ(ops.AndChar(), "OR");
  ASSERT_EQ(boxes.Boxes.size(), 1u);
  EXPECT_EQ(boxes.Boxes[0].first, "Operators do not have a unique value.");
  EXPECT_EQ(boxes.Boxes[0].second, TMsgKind::Warning);
  // The generation number is kept so the next step can show that an identical value is not stored
  // again.
  const uint64_t gen = ops.Generation();
  ops.SetAndChar("OR");   // unchanged: nothing stored, still checked
  EXPECT_EQ(ops.Generation(), gen);
  EXPECT_EQ(boxes.Boxes.size(), 2u);
  // The and/or clash is still in place, so changing the null word warns again. Each setter checks
  // the whole set of words, not only the one it changes.
  ops.SetNullChar("nil");
  EXPECT_EQ(boxes.Boxes.size(), 3u);
}

// A query-based method is turned into fdByFilter with one warning for TwwQBE and TwwStoredProc.
// Other kinds fall back to fdByFilter silently. TQuery keeps the query method, and without a data
// source the value is just stored.
TEST(FilterComponent, FilterMethodSetterFollowsTheDatasetKind) {
  struct Case {
    const char* kind;   // "" = no data source
    TwwFilterMethod set;
    TwwFilterMethod expect;
    bool warns;
  } cases[] = {
      {"", fdByQueryModify, fdByQueryModify, false},
      {"TwwQBE", fdByQueryModify, fdByFilter, true},
      {"TwwStoredProc", fdByQueryParams, fdByFilter, true},
      {"TwwQBE", fdByFilter, fdByFilter, false},
      {"TQuery", fdByQueryModify, fdByQueryModify, false},
      {"TOther", fdByQueryModify, fdByFilter, false},   // other kinds: ignored
  };
  testsupport::ForEachCase(cases, [&](const Case& c) {
    MessageCapture boxes;
    TKindDataSet ds(c.kind);
    TDataSource src;
    src.SetDataSet(&ds);
    TwwFilterDialog d;
    // An empty kind means no data source is attached, so the setter has nothing to check against.
    if (*c.kind) d.SetDataSource(&src);
    d.SetFilterMethod(c.set);
    EXPECT_EQ(d.FilterMethod(), c.expect) << c.kind;
    ASSERT_EQ(boxes.Boxes.size(), c.warns ? 1u : 0u) << c.kind;
    if (c.warns) {
      EXPECT_EQ(boxes.Boxes[0].first,
                "Invalid FilterMethod for TwwTable, TwwQBE, and TwwStoredProc. \r"
                "Only fdByFilter is supported for TwwTable, TwwQBE, and TwwStoredProc");
    }
  });
}

// Attaching the source over a TwwTable turns the stored fdByQueryModify into fdByFilter without a
// box. Only the later explicit set warns, hence exactly one box.
TEST(FilterComponent, DataSourceOverATableForcesFilterMethodSilently) {
  MessageCapture boxes;
  TwwTable table;
  table.SetDatabaseName(TEST_FIXTURES_DIR "/paradox/db");
  table.SetTableName("CUSTOMER.DB");
  TDataSource src;
  src.SetDataSet(&table);
  TwwFilterDialog d;
  d.SetFilterMethod(fdByQueryModify);   // no source yet: stored
  d.SetDataSource(&src);
  EXPECT_EQ(d.FilterMethod(), fdByFilter);
  EXPECT_EQ(d.DataSource(), &src);
  d.SetFilterMethod(fdByQueryModify);
  EXPECT_EQ(d.FilterMethod(), fdByFilter);
  EXPECT_EQ(boxes.Boxes.size(), 1u);
}

// An open dataset that takes a record filter, reached through a data source.
struct OpenDataSet : ::testing::Test {
  // SetUp leaves the dataset open with record filtering enabled, so a matcher installed by a
  // component filters at once.
  void SetUp() override {
    ds.Open();
    ds.SetOnFilterOptions(ofoEnabled);
    src.SetDataSet(&ds);
  }
  // One criterion on the NAME field.
  static TwwFieldInfoList OnName(TwwFilterMatchType match, const char* value) {
    Crit c{match, value};
    c.Field = "NAME";
    return MakeCriteria({c});
  }
  // With an empty kind, the dataset claims no extra class.
  TKindDataSet ds{""};
  TDataSource src;
};

// Prefix b keeps only banana. ClearFilter drops the criteria but neither removes the event nor
// refreshes, so the count stays at 1 until Refresh shows all three rows.
TEST_F(OpenDataSet, InstallFilterSetsOrDropsTheMatcherAndClearFilterLeavesItInstalled) {
  TwwFilterDialog d;
  d.SetDataSource(&src);
  d.SetCriteria(OnName(fdMatchStart, "b"));
  d.InstallFilter();
  EXPECT_TRUE(ds.OnFilter());
  EXPECT_EQ(ds.RecordCount(), 1);

  d.ClearFilter();
  EXPECT_TRUE(d.Criteria().empty());
  EXPECT_TRUE(ds.OnFilter());      // still installed
  EXPECT_EQ(ds.RecordCount(), 1);  // not refreshed
  ds.Refresh();
  EXPECT_EQ(ds.RecordCount(), 3);  // with no criteria every record passes

  // Only a fresh InstallFilter with an empty criteria list takes the event off.
  d.InstallFilter();               // no criteria: the event is dropped
  EXPECT_FALSE(ds.OnFilter());
}

// Destroying the component takes its own matcher off, so all three rows show. An event that other
// code sets while a component is attached survives that component's destruction.
TEST_F(OpenDataSet, DestroyingTheComponentRemovesOnlyItsOwnMatcher) {
  {
    TwwFilterDialog d;
    d.SetDataSource(&src);
    d.SetCriteria(OnName(fdMatchStart, "b"));
    d.InstallFilter();
    ASSERT_TRUE(ds.OnFilter());
  }
  EXPECT_FALSE(ds.OnFilter());
  EXPECT_EQ(ds.RecordCount(), 3);

  int calls = 0;
  {
    TwwFilterDialog d;
    d.SetDataSource(&src);
    ds.SetOnFilter([&](TDataSet&, bool&) { ++calls; });
  }
  EXPECT_TRUE(ds.OnFilter());   // someone else's event stays
}

// The criteria dialog, scripted.
struct ScriptedDialog : TwwFilterDlgRun {
  // Stands in for the criteria dialog. It edits its own copy of the component's criteria through a
  // script and returns a chosen modal result and changed flag.
  TwwFilterDialog& Comp;
  TwwFieldInfoList Working;
  // Execute succeeds with this default; the cancel tests set 2.
  int Result = 1;
  bool Changed = true;
  std::string CaptionSeen;
  bool Filled = false;
  std::function<void(ScriptedDialog&)> OnShow;
  ScriptedDialog(TwwFilterDialog& c) : Comp(c) {
    TDataSet* ds = c.DataSource() ? c.DataSource()->DataSet() : nullptr;
    // The copy starts from the criteria in force, so edits stay out of the component until Execute
    // accepts them. The field info list that the OK test reads is built here as well.
    CopyCriteria(c.Criteria(), Working, ds);
    c.BuildFieldInfoList();
  }
  TwwFilterDlg* Form() override { return reinterpret_cast<TwwFilterDlg*>(this); }
  void SetCaption(const AnsiString& caption) override { CaptionSeen = caption; }
  void FillFieldList(bool all) override { Filled = all; }
  // DoInitDialog runs before the script, so OnInitDialog sees the dialog form set, and a throwing
  // script leaves from inside ShowModal.
  int ShowModal() override {
    Comp.DoInitDialog();
    if (OnShow) OnShow(*this);
    return Result;
  }
  bool CriteriaChanged() const override { return Changed; }
  const TwwFieldInfoList& Criteria() const override { return Working; }
  TDataSet* DataSet() const override { return Comp.DataSource()->DataSet(); }
};

// Every Execute goes through the factory installed here, which records the last dialog shown and
// the caption it received. The cursor vector logs each cursor switch in order.
struct ExecuteFixture : ::testing::Test {
  TKindDataSet ds{""};
  TDataSource src;
  TwwFilterDialog comp;
  MessageCapture boxes;
  std::vector<bool> cursor;
  std::function<void(ScriptedDialog&)> script;
  ScriptedDialog* last = nullptr;
  std::string lastCaption;

  ExecuteFixture() {
    src.SetDataSet(&ds);
    comp.SetDataSource(&src);
    comp.SetCaption("Custom Filter");
    // The tests expect a true followed by a false around every Execute that gets past the dataset
    // checks, whether a dialog comes up or not.
    wwfilter::SetScreenCursor([this](bool h) { cursor.push_back(h); });
    SetFilterDlgFactory([this](TwwFilterDialog& c) -> std::unique_ptr<TwwFilterDlgRun> {
      auto d = std::make_unique<ScriptedDialog>(c);
      d->OnShow = [this](ScriptedDialog& dlg) {
        last = &dlg;
        if (script) script(dlg);
        lastCaption = dlg.CaptionSeen;
      };
      return d;
    });
  }
  // Both hooks are global and capture this fixture, so they are reset before the object goes away,
  // keeping later tests from calling into it.
  ~ExecuteFixture() override {
    SetFilterDlgFactory(nullptr);
    wwfilter::SetScreenCursor(nullptr);
  }
  static void AddCriterion(ScriptedDialog& d, Crit c) {
    auto list = MakeCriteria({c});
    list[0]->FieldName.clear();   // the copy back resolves it from the label
    d.Working.push_back(std::move(list[0]));
  }
};

// With no data source, Execute refuses silently. With a closed dataset under fdByFilter, it
// refuses with one error box. No dialog is shown in either case.
TEST_F(ExecuteFixture, NoDataSourceOrClosedDatasetIsRefused) {
  TwwFilterDialog bare;
  EXPECT_FALSE(bare.Execute());
  EXPECT_TRUE(boxes.Boxes.empty());

  EXPECT_FALSE(comp.Execute());   // closed under fdByFilter
  ASSERT_EQ(boxes.Boxes.size(), 1u);
  EXPECT_EQ(boxes.Boxes[0].first, "Dataset must be active to perform local filtering (FilterMethod=fdByFilter).");
  EXPECT_EQ(boxes.Boxes[0].second, TMsgKind::Error);
  EXPECT_EQ(last, nullptr);
}

// An OK with changed criteria copies the new one back, resolving FieldName NAME from its label. It
// then enables filtering and installs the matcher, and an anywhere keeps banana alone.
TEST_F(ExecuteFixture, OkWithChangedCriteriaPutsThemInForce) {
  ds.Open();
  bool inited = false;
  comp.OnInitDialog = [&](TwwFilterDlg* dlg) { inited = dlg != nullptr && dlg == comp.DialogForm(); };
  script = [](ScriptedDialog& d) {
    Crit c{fdMatchAny, "an"};
    c.Field = "NAME";
    AddCriterion(d, c);
  };
  EXPECT_TRUE(comp.Execute());
  EXPECT_TRUE(inited);
  EXPECT_EQ(lastCaption, "Custom Filter");
  // DialogForm is set only while the dialog runs and is empty again afterwards.
  EXPECT_EQ(comp.DialogForm(), nullptr);
  ASSERT_EQ(comp.Criteria().size(), 1u);
  EXPECT_EQ(comp.Criteria()[0]->FieldName, "NAME");
  EXPECT_TRUE(ds.OnFilterOptions().Contains(ofoEnabled));
  EXPECT_TRUE(ds.OnFilter());
  EXPECT_EQ(ds.RecordCount(), 1);   // banana
  EXPECT_EQ(cursor, (std::vector<bool>{true, false}));
  EXPECT_EQ(comp.FieldInfoList().size(), 2u);
  EXPECT_EQ(comp.FindFieldInfo("name")->FieldType, ftString);
}

// With filtering already enabled, an OK reporting no change leaves the event set above in place,
// so the counter still rises on refresh.
TEST_F(ExecuteFixture, OkWithoutChangeWhileEnabledAppliesNothing) {
  ds.Open();
  ds.SetOnFilterOptions(ofoEnabled);
  int sentinel = 0;
  ds.SetOnFilter([&](TDataSet&, bool&) { ++sentinel; });
  script = [](ScriptedDialog& d) { d.Changed = false; };
  EXPECT_TRUE(comp.Execute());
  ds.Refresh();
  EXPECT_GT(sentinel, 0);   // our matcher was not put in its place

  // Filtering switched off: OK applies again even without a change.
  ds.SetOnFilterOptions(TwwOnFilterOptions());
  EXPECT_TRUE(comp.Execute());
  EXPECT_TRUE(ds.OnFilterOptions().Contains(ofoEnabled));
  sentinel = 0;
  ds.Refresh();
  EXPECT_EQ(sentinel, 0);   // no criteria: the event was dropped
  EXPECT_FALSE(ds.OnFilter());
}

// Result 2 is a cancel, so the script's new criterion is discarded with the dialog's copy and no
// event is set.
TEST_F(ExecuteFixture, CancelChangesNothing) {
  ds.Open();
  script = [](ScriptedDialog& d) {
    d.Result = 2;
    AddCriterion(d, Crit{fdMatchStart, "x"});
  };
  EXPECT_FALSE(comp.Execute());
  EXPECT_TRUE(comp.Criteria().empty());
  EXPECT_FALSE(ds.OnFilter());
}

// A dataset without a record filter event is refused before the dialog
// takes any criterion; the criteria in force stay.
TEST_F(ExecuteFixture, ADatasetThatCannotCarryTheFilterIsRefusedBeforeTheDialog) {
  // Without a record filter event, the refusal comes before the factory is called, so last stays
  // null and the kept criterion with value a is untouched.
  ds.Open();
  Crit keep{fdMatchStart, "a"};
  keep.Field = "NAME";
  comp.SetCriteria(MakeCriteria({keep}));
  ds.SetHasRecordFilter(false);
  script = [](ScriptedDialog& d) { AddCriterion(d, Crit{fdMatchStart, "x", "", "", false, false, "NAME"}); };
  EXPECT_FALSE(comp.Execute());
  EXPECT_EQ(last, nullptr);
  ASSERT_EQ(boxes.Boxes.size(), 1u);
  EXPECT_EQ(boxes.Boxes[0].first, "This dataset cannot carry a record filter.");
  EXPECT_EQ(boxes.Boxes[0].second, TMsgKind::Error);
  ASSERT_EQ(comp.Criteria().size(), 1u);
  EXPECT_EQ(comp.Criteria()[0]->FilterValue, "a");
  EXPECT_FALSE(ds.OnFilterOptions().Contains(ofoEnabled));

  // The same dataset once it carries one.
  ds.SetHasRecordFilter(true);
  EXPECT_TRUE(comp.Execute());
  ASSERT_EQ(comp.Criteria().size(), 2u);
  EXPECT_EQ(boxes.Boxes.size(), 1u);
}

// Setting the and-word to or warns once at the setter. The boxes are cleared so the count shows
// only Execute's own warning, and last shows the dialog still opened.
TEST_F(ExecuteFixture, EqualOrAndWordsWarnButGoOn) {
  ds.Open();
  comp.FieldOperators().SetAndChar("or");
  boxes.Boxes.clear();
  script = [](ScriptedDialog& d) { d.Result = 2; };
  EXPECT_FALSE(comp.Execute());
  ASSERT_EQ(boxes.Boxes.size(), 1u);
  EXPECT_EQ(boxes.Boxes[0].first, "And and Or Operators have the same value.");
  EXPECT_NE(last, nullptr);
}

// Without a factory there is no dialog, yet the cursor still goes on and off once.
TEST_F(ExecuteFixture, WithoutACriteriaDialogExecuteReturnsFalse) {
  ds.Open();
  SetFilterDlgFactory(nullptr);
  EXPECT_FALSE(comp.Execute());
  EXPECT_EQ(cursor, (std::vector<bool>{true, false}));
}

// The range minimum does not fit an integer, so the OK is refused with one error box and the
// component keeps the criterion it had.
TEST_F(ExecuteFixture, UnusableCriteriaAreRefusedOnceAndTheOldOnesStay) {
  ds.Open();
  Crit keep{fdMatchStart, "a"};
  keep.Field = "NAME";
  comp.SetCriteria(MakeCriteria({keep}));
  script = [](ScriptedDialog& d) {
    Crit c{fdMatchRange, "", "99999999999", ""};
    c.Field = "N";
    AddCriterion(d, c);
  };
  EXPECT_FALSE(comp.Execute());
  ASSERT_EQ(boxes.Boxes.size(), 1u);
  EXPECT_EQ(boxes.Boxes[0].first, "'99999999999' is not a valid integer value");
  ASSERT_EQ(comp.Criteria().size(), 1u);
  EXPECT_EQ(comp.Criteria()[0]->FilterValue, "a");
}

// The throw leaves Execute, yet DialogForm is reset and the cursor is turned back off on the way
// out.
TEST_F(ExecuteFixture, AnExceptionInTheDialogLeavesAfterTheGuard) {
  ds.Open();
  script = [](ScriptedDialog&) { throw Exception("boom"); };
  EXPECT_THROW(comp.Execute(), Exception);
  EXPECT_EQ(comp.DialogForm(), nullptr);
  EXPECT_EQ(cursor, (std::vector<bool>{true, false}));
}

// A failure met inside the record callback is reported once, not per record.
TEST_F(OpenDataSet, CallbackFailureIsReportedOnce) {
  // Prefix b on NAME keeps banana before the columns change.
  MessageCapture boxes;
  TwwFilterDialog d;
  d.SetDataSource(&src);
  Crit c{fdMatchStart, "b"};
  c.Field = "NAME";
  d.SetCriteria(MakeCriteria({c}));
  d.InstallFilter();
  ASSERT_EQ(ds.RecordCount(), 1);

  // The dataset comes back with other fields: the criterion's field is gone.
  ds.Close();
  // Renaming the column while closed makes NAME vanish. After reopening, no row passes, and the
  // missing field is reported once across the reopen and both refreshes.
  ds.Columns()[0].Name = "TITLE";
  ds.Open();
  EXPECT_EQ(ds.RecordCount(), 0);
  ds.Refresh();
  ds.Refresh();
  ASSERT_EQ(boxes.Boxes.size(), 1u);
  EXPECT_EQ(boxes.Boxes[0].first, "Field 'NAME' not found");
  EXPECT_EQ(boxes.Boxes[0].second, TMsgKind::Error);

  // New criteria are prepared afresh.
  c.Field = "TITLE";
  // A criterion on TITLE is prepared again on the next refresh and keeps banana, with no further
  // box.
  d.SetCriteria(MakeCriteria({c}));
  ds.Refresh();
  EXPECT_EQ(ds.RecordCount(), 1);
  EXPECT_EQ(boxes.Boxes.size(), 1u);
}

// With the default or-word, apple|cherry is one prefix and matches nothing. Once | becomes the
// or-word, the next refresh reads two terms and keeps Apple and Cherry without reinstalling.
TEST_F(OpenDataSet, OperatorChangesTakeEffectOnTheNextRecord) {
  TwwFilterDialog d;
  d.SetDataSource(&src);
  d.SetCriteria(OnName(fdMatchStart, "apple|cherry"));
  d.InstallFilter();
  EXPECT_EQ(ds.RecordCount(), 0);
  d.FieldOperators().SetOrChar("|");
  ds.Refresh();
  EXPECT_EQ(ds.RecordCount(), 2);
}

}  // namespace
