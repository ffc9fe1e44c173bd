#include "Wwfltdlg.h"

#include <optional>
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
    // end that does not convert or does not fit its field) are refused here,
    // once, and the criteria in force stay as they were.
    const bool recordFilter = !ds->InheritsFrom("TwwQuery") || FFilterMethod == fdByFilter;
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
    wwfilter::ShowMessageBox("This dataset cannot carry a record filter.", wwfilter::TMsgKind::Error);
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

    using Ends = std::optional<std::vector<std::string>>;
    if (c->MatchType == fdMatchExact) {
      if (c->FilterValue.empty()) continue;
      table->SetRange(Ends{{c->FilterValue}}, Ends{{c->FilterValue}});
    } else if (c->MatchType == fdMatchStart) {
      if (c->FilterValue.empty() || table->IndexFieldCount() == 0 ||
          table->IndexFields(0).DataType() != ftString)
        continue;
      char upper = static_cast<char>(0xFF);
      if (auto* ww = dynamic_cast<TwwTable*>(table)) upper = ww->NarrowSearchUpperChar();
      table->SetRange(Ends{{c->FilterValue}}, Ends{{c->FilterValue + upper}});
    } else {
      Ends low, high;
      if (!c->MinValue.empty()) low = std::vector<std::string>{c->MinValue};
      if (!c->MaxValue.empty()) high = std::vector<std::string>{c->MaxValue};
      if (!low && !high) continue;
      table->SetRange(low, high);
    }
    FRangeApplied = true;
    return;
  }
}
