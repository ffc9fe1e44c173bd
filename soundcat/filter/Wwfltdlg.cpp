#include "Wwfltdlg.h"

#include <optional>
#include <string>
#include <utility>

#include "DBTables.h"
#include "Query.h"
#include "Wwfltdum.h"

// ---------------------------------------------------------------------------
// The criteria dialog

namespace {
TwwFilterDlgFactory& DialogFactory() {
  static TwwFilterDlgFactory factory;
  return factory;
}
}  // namespace

void SetFilterDlgFactory(TwwFilterDlgFactory Factory) { DialogFactory() = std::move(Factory); }

void CopyCriteria(const TwwFieldInfoList& Source, TwwFieldInfoList& Dest, TDataSet* DataSet) {
  Dest.clear();
  for (const auto& src : Source) {
    auto info = std::make_unique<TwwFieldInfo>(*src);
    info->FieldName = FieldNameFromDisplayLabel(DataSet, src->DisplayLabel);
    Dest.push_back(std::move(info));
  }
}

// ---------------------------------------------------------------------------
// The component

namespace {

// The OnFilter event our component installs; recognisable on the dataset so
// that only our own matcher is ever removed.
struct TwwMatcherEvent {
  TwwDummyForm* Form;
  void operator()(TDataSet& DataSet, bool& Accept) const { Form->FilterRecord(&DataSet, Accept); }
};

bool IsOurMatcher(const TDataSet& ds, const TwwDummyForm* form) {
  const TwwMatcherEvent* e = ds.OnFilter().target<TwwMatcherEvent>();
  return e && e->Form == form;
}

TwwOnFilterOptions ReadOnFilterOptions(const TDataSet& ds) {
  return ds.HasRecordFilter() ? ds.OnFilterOptions() : TwwOnFilterOptions();
}

bool IsTable(const TDataSet& ds) { return ds.InheritsFrom("TTable"); }

constexpr const char* kNoRecordFilter = "This dataset cannot carry a record filter.";

using TRangeEnd = std::optional<std::vector<std::string>>;

// Keys over which the table's range converts its ends as the matcher's range
// does and keeps the same values: integers and dates.
bool IsCountedKey(TFieldType Type) {
  return Type == ftSmallint || Type == ftInteger || Type == ftWord || Type == ftAutoInc || Type == ftDate;
}

// Whether Text is the matcher's text of the one key value it names: an exact
// criterion on a key that is no string compares the value's text with it.
bool IsKeyValueText(TFieldType Type, const AnsiString& Text) {
  if (Type == ftDate) {
    TDateTime date = 0;
    return TryStrToDate(Text, date) && DateToStr(date) == Text;
  }
  int64_t value = 0;
  return TryStrToInt64(Text, value) && std::to_string(value) == Text;
}

// The index range, on an index whose first field is Key, that holds exactly
// the rows the matcher accepts for the criterion; false when there is none,
// and the matcher alone decides then. A value criterion must be one plain
// term, as typed (no quotes, no blanks the matcher would drop or fold), and
// not the null word; on a string key its case setting must be the index's,
// and a start match needs the highest character as the upper end (a value
// that continues with it lies below the end filled with it to the key's
// width). A string range compares case and all, so it needs a
// case-sensitive index. A range over integers or dates must not hold 0 with
// a starting value: the matcher reads a null as 0, the index sorts it first.
bool MatcherRangeOnKey(const TwwFieldInfo& c, const TField& Key, bool CaseInsensitive, char UpperChar,
                       const TwwFieldOperators& Operators, TRangeEnd& Low, TRangeEnd& High) {
  const TFieldType type = Key.DataType();
  const bool text = type == ftString;
  if (!text && !IsCountedKey(type)) return false;
  if (c.MatchType == fdMatchRange) {
    const bool hasMin = !c.MinValue.empty(), hasMax = !c.MaxValue.empty();
    if (!hasMin && !hasMax) return false;
    if (text) {
      if (CaseInsensitive) return false;
    } else {
      double min = 0, max = 0;
      if (hasMin && !ConvertRangeEnd(type, c.MinValue, min)) return false;
      if (hasMax && !ConvertRangeEnd(type, c.MaxValue, max)) return false;
      if (hasMin && min <= 0 && (!hasMax || max >= 0)) return false;
    }
    if (hasMin) Low = std::vector<std::string>{c.MinValue};
    if (hasMax) High = std::vector<std::string>{c.MaxValue};
    return true;
  }
  const AnsiString& value = c.FilterValue;
  if (value.empty() || SameTextAscii(value, Operators.NullChar())) return false;
  const TwwParsedCriterion parsed = ParseCriterionText(value, Operators);
  if (parsed.Terms.size() != 1 || parsed.Terms[0] != value) return false;
  if (!text) {
    // A start match gives no range on a key that is no string.
    if (c.MatchType != fdMatchExact || !IsKeyValueText(type, value)) return false;
    Low = High = std::vector<std::string>{value};
    return true;
  }
  if (c.CaseSensitive == CaseInsensitive) return false;
  Low = std::vector<std::string>{value};
  if (c.MatchType == fdMatchExact) {
    High = Low;
    return true;
  }
  if (UpperChar != static_cast<char>(0xFF)) return false;
  const size_t fill = Key.Size() > int(value.size()) ? size_t(Key.Size()) - value.size() : 1;
  High = std::vector<std::string>{value + std::string(fill, UpperChar)};
  return true;
}

}  // namespace

TwwFilterDialog::TwwFilterDialog()
    : FDummyForm(std::make_unique<TwwDummyForm>(this)),
      FFieldOperators(std::make_unique<TwwFieldOperators>()) {}

TwwFilterDialog::~TwwFilterDialog() { RemoveMatcher(); }

void TwwFilterDialog::RemoveMatcher() {
  // Only while the dataset is still reached through our data source: a
  // dataset that was unlinked may already be gone.
  if (FInstalledOn && DataSet() == FInstalledOn && IsOurMatcher(*FInstalledOn, FDummyForm.get()))
    FInstalledOn->SetOnFilter(nullptr);
  FInstalledOn = nullptr;
}

TDataSource* TwwFilterDialog::DataSource() const { return FDataSource; }

TDataSet* TwwFilterDialog::DataSet() const { return FDataSource ? FDataSource->DataSet() : nullptr; }

void TwwFilterDialog::SetDataSource(TDataSource* Value) {
  if (Value && Value->DataSet() && IsTable(*Value->DataSet())) FFilterMethod = fdByFilter;
  FDataSource = Value;
}

void TwwFilterDialog::SetFilterMethod(TwwFilterMethod Value) {
  if (!FDataSource) {
    FFilterMethod = Value;
    return;
  }
  TDataSet* ds = DataSet();
  if (!ds) return;
  if (IsTable(*ds) || ds->InheritsFrom("TwwQBE") || ds->InheritsFrom("TwwStoredProc")) {
    if (Value == fdByFilter)
      FFilterMethod = Value;
    else
      wwfilter::ShowMessageBox(
          "Invalid FilterMethod for TwwTable, TwwQBE, and TwwStoredProc. \r"
          "Only fdByFilter is supported for TwwTable, TwwQBE, and TwwStoredProc",
          wwfilter::TMsgKind::Warning);
  } else if (ds->InheritsFrom("TQuery")) {
    FFilterMethod = Value;
  }
}

void TwwFilterDialog::SetCriteria(TwwFieldInfoList Criteria) {
  FCriteria = std::move(Criteria);
  ++FCriteriaGeneration;
}

void TwwFilterDialog::ClearFilter() {
  FCriteria.clear();
  ++FCriteriaGeneration;
  // A rewritten query gets its statement back (which closes it; it is not reopened).
  auto* query = dynamic_cast<TQuery*>(DataSet());
  if (query && FFilterMethod == fdByQueryModify && !FSavedSQL.empty()) {
    query->SQL().Assign(FSavedSQL);
    FSavedSQL.clear();
  }
}

TwwFilterDlg* TwwFilterDialog::DialogForm() const { return FDialogForm ? FDialogForm->Form() : nullptr; }

void TwwFilterDialog::DoInitDialog() {
  if (OnInitDialog) OnInitDialog(DialogForm());
}

void TwwFilterDialog::BuildFieldInfoList() {
  if (FFilterMethod == fdByQueryModify && dynamic_cast<TQuery*>(DataSet()))
    BuildQueryFieldInfos();
  else
    BuildTableFieldInfos();
}

void TwwFilterDialog::BuildTableFieldInfos() {
  FFieldInfoList.clear();
  TDataSet* ds = DataSet();
  if (!ds) return;
  for (int i = 0; i < ds->FieldCount(); ++i) {
    const TField& f = ds->Fields(i);
    auto info = std::make_unique<TwwDBFieldInfo>();
    info->FieldName = f.FieldName();
    info->OriginalFieldName = f.FieldName();
    info->FieldType = f.DataType();
    info->DisplayLabel = f.DisplayLabel();
    FFieldInfoList.push_back(std::move(info));
  }
}

TwwDBFieldInfo* TwwFilterDialog::FindFieldInfo(const AnsiString& FieldName) const {
  for (const auto& info : FFieldInfoList)
    if (SameTextAscii(info->FieldName, FieldName)) return info.get();
  return nullptr;
}

bool TwwFilterDialog::PrepareCriteria(const TwwFieldInfoList& Criteria, TDataSet* DataSet) {
  if (!DataSet || Criteria.empty()) return true;
  if (!DataSet->Active()) DataSet->Open();
  TwwFieldInfoList probe;
  for (const auto& c : Criteria) probe.push_back(std::make_unique<TwwFieldInfo>(*c));
  TwwDataSetReader reader;
  reader.Bind(*DataSet);
  TwwPreparedCriteria prepared;
  AnsiString error;
  if (prepared.Prepare(probe, *FFieldOperators, reader, error)) return true;
  wwfilter::ShowMessageBox(error, wwfilter::TMsgKind::Error);
  return false;
}

bool TwwFilterDialog::Execute() {
  TDataSet* ds = DataSet();
  if (!ds) return false;
  if (!ds->Active() && FFilterMethod == fdByFilter) {
    wwfilter::ShowMessageBox("Dataset must be active to perform local filtering (FilterMethod=fdByFilter).",
                             wwfilter::TMsgKind::Error);
    return false;
  }
  // Criteria put in force as a record filter need a dataset that carries one:
  // refused before the user sets any.
  const bool recordFilter = !ds->InheritsFrom("TwwQuery") || FFilterMethod == fdByFilter;
  if (recordFilter && !ds->HasRecordFilter()) {
    wwfilter::ShowMessageBox(kNoRecordFilter, wwfilter::TMsgKind::Error);
    return false;
  }
  if (FFieldOperators->OrChar() == FFieldOperators->AndChar())
    wwfilter::ShowMessageBox("And and Or Operators have the same value.", wwfilter::TMsgKind::Warning);

  FDialogForm = nullptr;
  wwfilter::ScreenCursor(true);
  std::unique_ptr<TwwFilterDlgRun> dialog;
  struct Guard {
    TwwFilterDialog* self;
    std::unique_ptr<TwwFilterDlgRun>& dialog;
    ~Guard() {
      wwfilter::ScreenCursor(false);
      dialog.reset();
      self->FDialogForm = nullptr;
    }
  } guard{this, dialog};

  if (!DialogFactory()) return false;  // no criteria dialog in this program
  dialog = DialogFactory()(*this);
  if (!dialog) return false;
  FDialogForm = dialog.get();
  dialog->SetCaption(FCaption);
  dialog->FillFieldList(true);
  const bool ok = dialog->ShowModal() == 1;
  if (!ok) return false;

  if (dialog->CriteriaChanged() || !ReadOnFilterOptions(*ds).Contains(ofoEnabled)) {
    TwwFieldInfoList copy;
    CopyCriteria(dialog->Criteria(), copy, dialog->DataSet());
    // Criteria that cannot be used on this dataset (a missing field, a range
    // end that does not convert) are refused here, once, and the criteria in
    // force stay as they were.
    if (recordFilter && !PrepareCriteria(copy, ds)) return false;
    SetCriteria(std::move(copy));
    if (ds->HasRecordFilter()) ds->SetOnFilterOptions(ds->OnFilterOptions() + ofoEnabled);
    if (ds->InheritsFrom("TwwQuery")) {
      // fdByQueryParams applies nothing.
      if (FFilterMethod == fdByFilter) InstallFilter();
      else if (FFilterMethod == fdByQueryModify) ApplyQueryFilter();
    } else {
      InstallFilter();
    }
  }
  return true;
}

void TwwFilterDialog::InstallFilter() {
  TDataSet* ds = DataSet();
  if (!ds) return;
  if (!ds->Active()) ds->Open();
  if (!ds->HasRecordFilter()) {
    wwfilter::ShowMessageBox(kNoRecordFilter, wwfilter::TMsgKind::Error);
    return;
  }
  ds->SetOnFilter(nullptr);
  FInstalledOn = nullptr;
  if (IsTable(*ds)) ApplyIndexRange();
  if (!FCriteria.empty()) {
    FDummyForm->Invalidate();
    TwwDummyForm* form = FDummyForm.get();
    ds->SetOnFilter(TwwMatcherEvent{form}, [form](TDataSet& DataSet) { return form->LaneFilter(DataSet); });
    FInstalledOn = ds;
  }
  if (ds->InheritsFrom("TwwClientDataSet")) ds->SetFiltered(true);
}

void TwwFilterDialog::ApplyIndexRange() {
  TDataSet* ds = DataSet();
  TTable* table = dynamic_cast<TTable*>(ds);
  if (!table || table->MasterSource()) return;
  if (FRangeApplied) {
    table->CancelRange();
    FRangeApplied = false;
  }
  if (FFilterOptimization == fdNone) return;
  if (!table->Active()) table->Open();

  auto firstField = [](const std::string& fields) { return fields.substr(0, fields.find(';')); };
  for (auto& c : FCriteria) {
    bool orFound = false, andFound = false;
    AnsiString opWord;
    FindSearchOperator(c->FilterValue, *FFieldOperators, orFound, andFound, opWord);
    if (c->NonMatching || orFound || andFound) continue;
    if (c->MatchType != fdMatchStart && c->MatchType != fdMatchExact && c->MatchType != fdMatchRange) continue;
    if (c->FieldName.empty()) c->FieldName = FieldNameFromDisplayLabel(ds, c->DisplayLabel);

    if (FFilterOptimization == fdUseActiveIndex) {
      if (firstField(table->ActiveIndexFields()) != c->FieldName) continue;
    } else {
      // Preferred case option first; within one, an index on the field alone
      // before one that merely begins with it.
      const bool preferInsensitive = c->MatchType == fdMatchRange ? true : !c->CaseSensitive;
      const TIndexDef* chosen = nullptr;
      for (int pass = 0; pass < 4 && !chosen; ++pass) {
        const bool insensitive = pass < 2 ? preferInsensitive : !preferInsensitive;
        const bool alone = pass % 2 == 0;
        for (const TIndexDef& def : table->IndexDefs()) {
          if (bool(def.Options & ixCaseInsensitive) != insensitive) continue;
          const bool match = alone ? SameTextAscii(def.Fields, c->FieldName)
                                   : def.Fields.size() > c->FieldName.size() &&
                                         def.Fields[c->FieldName.size()] == ';' &&
                                         SameTextAscii(std::string_view(def.Fields).substr(0, c->FieldName.size()),
                                                       c->FieldName);
          if (match) {
            chosen = &def;
            break;
          }
        }
      }
      if (!chosen) continue;
      table->SetIndexName(chosen->Name);
    }

    if (table->IndexFieldCount() == 0) continue;
    char upper = static_cast<char>(0xFF);
    if (auto* ww = dynamic_cast<TwwTable*>(table)) upper = ww->NarrowSearchUpperChar();
    TRangeEnd low, high;
    if (!MatcherRangeOnKey(*c, table->IndexFields(0), table->ActiveIndexCaseInsensitive(), upper,
                           *FFieldOperators, low, high))
      continue;
    table->SetRange(low, high);
    FRangeApplied = true;
    return;
  }
}
