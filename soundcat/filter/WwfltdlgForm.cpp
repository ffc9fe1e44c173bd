/*
 * Implements the criteria dialog that the filter component runs: the Qt controls are built in
 * code, and the user edits a working copy of the component's criteria, one field at a time, either
 * by value or by range. The constructor copies the criteria and rebuilds the field infos. The
 * first non-spontaneous show runs FormShow once, which lays the form out by the options, picks the
 * first field and loads it. After that, list clicks, arrow keys and tab changes all go through
 * CommitAndLoadField. It checks and stores the edits of the field FCurrentIndex names, then loads
 * the newly selected field, and nothing is stored until the window has been activated.
 * RegisterFilterDlg hands the component this dialog's factory, message box and cursor.
 */
#include "WwfltdlgForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QRadioButton>
#include <QShowEvent>
#include <algorithm>
#include <cctype>

#include "Query.h"
#include "WwIntl.h"
#include "Wwfltdum.h"

// ---------------------------------------------------------------------------
// Tab rows and stacked pages.

TTabSet::TTabSet(QWidget* Parent) : QTabBar(Parent) {
  setDrawBase(false);
  setExpanding(false);
  // Tab changes the user makes go through Requested. Changes the class makes itself set FSetting
  // first, so they do not loop back into it.
  connect(this, &QTabBar::currentChanged, this, [this](int tab) {
    if (!FSetting) Requested(tab);
  });
}

// Tabs are only added, never removed, so a second call with two captions only renames them.
// Because the current tab is restored to FTabIndex under FSetting, no OnChange fires even when
// addTab moves the current index.
void TTabSet::SetTabs(const std::vector<std::string>& Captions) {
  FSetting = true;
  while (count() < int(Captions.size())) addTab(QString());
  for (int i = 0; i < int(Captions.size()); ++i) setTabText(i, winhost::fromAnsi(Captions[size_t(i)]));
  setCurrentIndex(FTabIndex);
  FSetting = false;
}

// Goes through Requested like a click, so the OnChange handler can refuse it, and its handler runs
// when the index differs.
void TTabSet::SetTabIndex(int NewTab) { Requested(NewTab); }

QSize TTabSet::tabSizeHint(int Index) const {
  QSize size = QTabBar::tabSizeHint(Index);
  // Caps the tab height at the bar's own height so the tabs fit the 17 and 21 pixel bars.
  size.setHeight(std::min(size.height(), height()));
  return size;
}

void TTabSet::Requested(int NewTab) {
  // An index that is out of range or already current only snaps the bar back to FTabIndex and
  // fires nothing.
  if (NewTab == FTabIndex || NewTab < 0 || NewTab >= count()) {
    FSetting = true;
    setCurrentIndex(FTabIndex);
    FSetting = false;
    return;
  }
  // The handler sees the old tab while it decides.
  FSetting = true;
  setCurrentIndex(FTabIndex);
  FSetting = false;
  bool allow = true;
  // The handler may clear allow, and the bar then stays on the old tab. For example,
  // FieldTabSetChange refuses the Searched tab when no criteria exist.
  if (OnChange) OnChange(NewTab, allow);
  if (!allow) return;
  FTabIndex = NewTab;
  FSetting = true;
  setCurrentIndex(NewTab);
  FSetting = false;
}

TNotebook::TNotebook(QWidget* Parent) : QStackedWidget(Parent) {}

// ---------------------------------------------------------------------------
// Field checks.

bool IsFilterableFieldType(TFieldType Type) {
  // Only the binary types are left out; memo, string and every other type may be filtered.
  return Type != ftBytes && Type != ftVarBytes && Type != ftBlob && Type != ftGraphic;
}

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Only blanks and tabs are trimmed, at both ends.
std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

// Checks whether typed text can be read as the field type. Types that are not listed accept any
// text.
bool IsValidFieldText(TFieldType Type, const AnsiString& Text) {
  switch (Type) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
      // The loop accepts digits and one leading minus that has something after it, and empty text
      // passes because the loop never runs. For example, "-12" passes, while "-", "+5" and "1-2"
      // fail.
      for (size_t i = 0; i < Text.size(); ++i) {
        const char c = Text[i];
        if (c >= '0' && c <= '9') continue;
        if (c == '-' && i == 0 && Text.size() > 1) continue;
        return false;
      }
      return true;
    case ftFloat:
    case ftCurrency:
    case ftBCD: {
      if (Text.empty()) return true;
      double value = 0;
      // Only the first 63 characters are handed to the conversion.
      return TryStrToFloat(std::string_view(Text).substr(0, 63), value);
    }
    // The data layer's own conversions, which the record filter uses: what
    // passes here is what the filter can read.
    case ftDate: {
      TDateTime value = 0;
      return TryStrToDate(Text, value);
    }
    case ftTime: {
      TDateTime value = 0;
      return TryStrToTime(Text, value);
    }
    case ftDateTime: {
      TDateTime value = 0;
      return TryStrToDateTime(Text, value);
    }
    default:
      return true;
  }
}

// ---------------------------------------------------------------------------
// The dialog.

namespace {

// Labels holding "~" are listed and compared with blanks in its place.
AnsiString TildeAsBlank(AnsiString s) {
  std::replace(s.begin(), s.end(), '~', ' ');
  return s;
}

// The dialog's texts meet Qt in the ANSI code page.
QString Q(const std::string& s) { return winhost::fromAnsi(s); }
AnsiString A(const QString& s) { return winhost::toAnsi(s); }

// Every kind but a range, fdMatchNone included, counts as a value kind.
bool IsValueMatchType(TwwFilterMatchType t) { return t != fdMatchRange; }

// Drops the criterion of the field `Name` from `Criteria`; false when the
// field has none.
bool RemoveCriterion(TwwFieldInfoList& Criteria, const AnsiString& Name) {
  // The match is on DisplayLabel with ASCII case ignored, and only the first match is removed.
  auto it = std::find_if(Criteria.begin(), Criteria.end(),
                         [&](const auto& c) { return SameTextAscii(c->DisplayLabel, Name); });
  if (it == Criteria.end()) return false;
  Criteria.erase(it);
  return true;
}

// Renames a radio group's items in place: the buttons, their choice and
// their handlers stay as they are.
void SetRadioItemTexts(TRadioGroup* group, const std::vector<std::string>& texts) {
  // Texts are paired with buttons by position, and extra texts or extra buttons are left
  // untouched.
  const QList<QRadioButton*> buttons = group->findChildren<QRadioButton*>(Qt::FindDirectChildrenOnly);
  for (int i = 0; i < buttons.size() && i < int(texts.size()); ++i)
    buttons[i]->setText(Q(texts[size_t(i)]));
}

// The list is one line of 13 pixels an item.
constexpr int kItemHeight = 13;
// Lengths of the resource that the layout by the options works with.
constexpr int kButtonWidth = 77;
// Given to the field list and the tab bar below it when the field order group is hidden.
constexpr int kFieldOrderHeight = 37;
// Where Clear Search moves to when the View button is hidden.
constexpr int kViewLeft = 180;

}  // namespace

// BuildControls must run first because the OK and Cancel positions are taken from FieldCriteria.
// The dialog edits FCriteria, a copy with its field names resolved; the component's own criteria
// change only when Execute copies them back on OK.
TwwFilterDlg::TwwFilterDlg(QWidget* Owner, TwwFilterDialog& FilterDialog)
    : TForm(Owner), FFilterDialog(&FilterDialog), FDataSet(nullptr) {
  BuildControls();
  // Without a data source the dataset is null, and the later checks treat it like an inactive one.
  FDataSet = FilterDialog.DataSource() != nullptr ? FilterDialog.DataSource()->DataSet() : nullptr;
  CopyCriteria(FilterDialog.Criteria(), FCriteria, FDataSet);
  FCurrentIndex = -1;
  FActivated = false;
  // Rebuilt on each construction so that FillFieldList offers the dataset's current fields.
  FilterDialog.BuildFieldInfoList();

  // OK and Cancel stand to the right of the criteria frame; OK is the
  // default button (Enter) when it is a bitmap button, Cancel answers Esc.
  const int left = FieldCriteria->x() + FieldCriteria->width() + S(7);
  FOKButton = wwfilter::MakeDialogButton(Client(), true);
  FOKButton->setObjectName(QStringLiteral("OKButton"));
  FOKButton->move(left, S(22));
  FOKButton->setDefault(wwIntl().OKCancelBitmapped);
  // OK commits the current field through FormCloseQuery. If a text is refused, the dialog stays
  // open with that edit selected.
  FOKButton->OnClick = [this](TObject*) {
    bool canClose = true;
    FormCloseQuery(mrOk, canClose);
    if (canClose) SetModalResult(mrOk);
  };
  FCancelButton = wwfilter::MakeDialogButton(Client(), false);
  FCancelButton->setObjectName(QStringLiteral("CancelButton"));
  FCancelButton->move(left, S(62));
  FCancelButton->SetCancel(true);
  FCancelButton->OnClick = [this](TObject*) { SetModalResult(mrCancel); };
  FOKButton->show();
  FCancelButton->show();

  // Every key reaches FormKeyDown before the focused control sees it.
  SetKeyPreview(true);
  OnKeyDown = [this](TObject*, int& Key, Qt::KeyboardModifiers) {
    // A zeroed Key keeps the focused control from acting a second time on a key FormKeyDown has
    // handled.
    if (FormKeyDown(Key)) Key = 0;
  };
}

// Only the working copy is dropped; the component's criteria are untouched.
TwwFilterDlg::~TwwFilterDlg() { FCriteria.clear(); }

// Every length here is the resource's, scaled by SetBounds. The English captions only stand until
// ApplyIntlTexts replaces them in FormShow.
void TwwFilterDlg::BuildControls() {
  setObjectName(QStringLiteral("wwFilterDlg"));
  QFont font = wwfilter::DialogFont();
  font.setBold(true);  // the form's own style until ApplyIntlTexts replaces it
  setFont(font);
  QPalette pal = palette();
  pal.setColor(QPalette::WindowText, Qt::black);
  setPalette(pal);
  QWidget* client = Client();

  FieldsLbl = new TLabel(client);
  FieldsLbl->setObjectName(QStringLiteral("FieldsLbl"));
  SetLeftTop(FieldsLbl, 8, 4);

  FieldsListBox = new QListWidget(client);
  FieldsListBox->setObjectName(QStringLiteral("FieldsListBox"));
  FieldsListBox->setUniformItemSizes(true);
  SetBounds(FieldsListBox, 8, 20, 165, 160);
  FieldsLbl->setBuddy(FieldsListBox);
  // A click selects the item after making it current, a key move does both
  // at once: the click event follows the selection, which both have made.
  connect(FieldsListBox, &QListWidget::itemSelectionChanged, this,
          [this] { winhost::runGuarded([this] { FieldsListBoxClick(); }); });

  FieldTabSet = new TTabSet(client);
  FieldTabSet->setObjectName(QStringLiteral("FieldTabSet"));
  FieldTabSet->SetTabs({"All", "Searched"});
  SetBounds(FieldTabSet, 8, 179, 165, 17);
  FieldTabSet->OnChange = [this](int tab, bool& allow) {
    // The change is refused unless the guarded call runs. Inside it, the handler starts from true
    // and may refuse.
    allow = false;
    winhost::runGuarded([&] { allow = true; FieldTabSetChange(tab, allow); });
  };

  FieldOrder = new TRadioGroup(client);
  FieldOrder->setObjectName(QStringLiteral("FieldOrder"));
  FieldOrder->SetColumns(2);
  FieldOrder->SetItems({"Alphabetic", "Logical"});
  SetBounds(FieldOrder, 5, 201, 170, 37);
  // Starts at Logical; FormShow switches to Alphabetic only when SortBy asks for it.
  FieldOrder->SetItemIndex(1);
  FieldOrder->OnClick = [this](TObject*) { FieldOrderClick(); };

  FieldCriteria = new QGroupBox(client);
  FieldCriteria->setObjectName(QStringLiteral("FieldCriteria"));
  SetBounds(FieldCriteria, 180, 3, 201, 179);

  SelectNotebook = new TNotebook(FieldCriteria);
  SelectNotebook->setObjectName(QStringLiteral("SelectNotebook"));
  // Page 0 is the value page and page 1 the range page, matching ValueRangeTabSet's tab indexes,
  // which ValueRangeTabSetChange relies on.
  SetBounds(SelectNotebook, 2, 15, 197, 162);
  auto* valuePage = new QWidget(SelectNotebook);
  auto* rangePage = new QWidget(SelectNotebook);
  SelectNotebook->addWidget(valuePage);
  SelectNotebook->addWidget(rangePage);

  FieldValueLbl = new TLabel(valuePage);
  FieldValueLbl->setObjectName(QStringLiteral("FieldValueLbl"));
  SetLeftTop(FieldValueLbl, 8, 7);
  FilterValueEdit = new QLineEdit(valuePage);
  FilterValueEdit->setObjectName(QStringLiteral("FilterValueEdit"));
  SetBounds(FilterValueEdit, 8, 22, 133, 21);
  FieldValueLbl->setBuddy(FilterValueEdit);
  connect(FilterValueEdit, &QLineEdit::textChanged, this,
          [this] { winhost::runGuarded([this] { FilterValueEditChange(); }); });
  FilterValueClearButton = new TBitBtn(valuePage);
  FilterValueClearButton->setObjectName(QStringLiteral("FilterValueClearButton"));
  SetBounds(FilterValueClearButton, 144, 23, 45, 21);
  FilterValueClearButton->setEnabled(false);
  FilterValueClearButton->OnClick = [this](TObject*) { FilterValueClearButtonClick(); };

  MatchTypeGroup = new TRadioGroup(valuePage);
  MatchTypeGroup->setObjectName(QStringLiteral("MatchTypeGroup"));
  MatchTypeGroup->SetItems({"Exact Match", "Partial Match at Beginning", "Partial Match Anywhere"});
  SetBounds(MatchTypeGroup, 8, 48, 182, 73);
  // Left empty until a field is loaded; SelectMatchTypeItem then picks an item.
  MatchTypeGroup->SetItemIndex(-1);

  Panel1 = new TPanel(valuePage);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
  // FormShow gives this panel its final height according to which check boxes are shown.
  SetBounds(Panel1, 8, 118, 182, 42);
  CaseSensitive = new QCheckBox(Panel1);
  CaseSensitive->setObjectName(QStringLiteral("CaseSensitive"));
  SetBounds(CaseSensitive, 9, 6, 164, 14);
  Nonmatching = new QCheckBox(Panel1);
  Nonmatching->setObjectName(QStringLiteral("Nonmatching"));
  SetBounds(Nonmatching, 9, 22, 168, 17);

  StartingRangeLbl = new TLabel(rangePage);
  StartingRangeLbl->setObjectName(QStringLiteral("StartingRangeLbl"));
  SetLeftTop(StartingRangeLbl, 8, 9);
  MinValueEdit = new QLineEdit(rangePage);
  MinValueEdit->setObjectName(QStringLiteral("MinValueEdit"));
  SetBounds(MinValueEdit, 8, 24, 133, 21);
  StartingRangeLbl->setBuddy(MinValueEdit);
  connect(MinValueEdit, &QLineEdit::textChanged, this,
          [this] { winhost::runGuarded([this] { MinValueEditChange(); }); });
  MinValueClearButton = new TBitBtn(rangePage);
  MinValueClearButton->setObjectName(QStringLiteral("MinValueClearButton"));
  SetBounds(MinValueClearButton, 144, 24, 45, 21);
  MinValueClearButton->setEnabled(false);
  MinValueClearButton->OnClick = [this](TObject*) { MinValueClearButtonClick(); };

  EndingRangeLbl = new TLabel(rangePage);
  EndingRangeLbl->setObjectName(QStringLiteral("EndingRangeLbl"));
  SetLeftTop(EndingRangeLbl, 8, 52);
  MaxValueEdit = new QLineEdit(rangePage);
  MaxValueEdit->setObjectName(QStringLiteral("MaxValueEdit"));
  SetBounds(MaxValueEdit, 8, 67, 133, 21);
  EndingRangeLbl->setBuddy(MaxValueEdit);
  connect(MaxValueEdit, &QLineEdit::textChanged, this,
          [this] { winhost::runGuarded([this] { MaxValueEditChange(); }); });
  MaxValueClearButton = new TBitBtn(rangePage);
  MaxValueClearButton->setObjectName(QStringLiteral("MaxValueClearButton"));
  SetBounds(MaxValueClearButton, 144, 68, 45, 21);
  MaxValueClearButton->setEnabled(false);
  MaxValueClearButton->OnClick = [this](TObject*) { MaxValueClearButtonClick(); };

  ValueRangeTabSet = new TTabSet(client);
  ValueRangeTabSet->setObjectName(QStringLiteral("ValueRangeTabSet"));
  ValueRangeTabSet->SetTabs({"By Value", "By Range"});
  SetBounds(ValueRangeTabSet, 180, 180, 199, 21);
  ValueRangeTabSet->OnChange = [this](int tab, bool& allow) {
    allow = false;
    winhost::runGuarded([&] { allow = true; ValueRangeTabSetChange(tab, allow); });
  };

  ViewButton = new TBitBtn(client);
  ViewButton->setObjectName(QStringLiteral("ViewButton"));
  SetBounds(ViewButton, 180, 209, 95, 25);
  // Click focus only, so Tab passes this button and Clear Search by.
  ViewButton->setFocusPolicy(Qt::ClickFocus);
  ViewButton->OnClick = [this](TObject*) { ViewButtonClick(); };

  ClearSearchButton = new TBitBtn(client);
  ClearSearchButton->setObjectName(QStringLiteral("ClearSearchButton"));
  SetBounds(ClearSearchButton, 284, 209, 95, 25);
  ClearSearchButton->setEnabled(false);
  ClearSearchButton->setFocusPolicy(Qt::ClickFocus);
  ClearSearchButton->OnClick = [this](TObject*) { ClearSearchButtonClick(); };

  // The full layout; FormShow shrinks it for the options that are off.
  SetClientSize(470, 240);
}

// ---------------------------------------------------------------------------
// The field list.

AnsiString TwwFilterDlg::SelectedItem() const {
  // A row moved to without being selected gives empty text, so only a real selection counts as the
  // chosen field.
  const QListWidgetItem* item = FieldsListBox->currentItem();
  return item != nullptr && item->isSelected() ? A(item->text()) : AnsiString();
}

void TwwFilterDlg::SelectListItem(int Index) {
  // Signals are blocked so that moving the selection does not call FieldsListBoxClick; callers
  // load the field themselves. An index out of range clears both the current row and the
  // selection.
  QSignalBlocker block(FieldsListBox);
  if (Index < 0 || Index >= FieldsListBox->count()) {
    FieldsListBox->setCurrentRow(-1);
    FieldsListBox->clearSelection();
  } else {
    FieldsListBox->setCurrentRow(Index);
  }
}

int TwwFilterDlg::ListIndexOf(const AnsiString& Text) const {
  for (int i = 0; i < FieldsListBox->count(); ++i) {
    // Linear search with ASCII case ignored, returning the first match or -1.
    if (SameTextAscii(A(FieldsListBox->item(i)->text()), Text)) return i;
  }
  return -1;
}

void TwwFilterDlg::AddListField(bool AllFields, const AnsiString& DisplayLabel) {
  // On the Searched tab only fields with a criterion are listed, and a label already listed, case
  // ignored, is added once.
  if (!AllFields && !FindCriterion(DisplayLabel)) return;
  const AnsiString text = TildeAsBlank(DisplayLabel);
  if (ListIndexOf(text) >= 0) return;
  InsertListItem(text);
}

void TwwFilterDlg::InsertListItem(const AnsiString& text) {
  auto* item = new QListWidgetItem(Q(text));
  item->setSizeHint(QSize(0, S(kItemHeight)));
  int at = FieldsListBox->count();
  // Logical order appends fields as they are offered. Alphabetic inserts each item after every
  // item that compares less or equal, so equal texts keep their arrival order. For example, with
  // "Artist" and "Title" listed, "album" compares below "Artist" (l before r) and goes first.
  if (FieldOrder->ItemIndex() == 0) {
    // Alphabetic: the list keeps itself sorted, case ignored.
    const QString key = item->text();
    at = 0;
    while (at < FieldsListBox->count() &&
           QString::compare(FieldsListBox->item(at)->text(), key, Qt::CaseInsensitive) <= 0)
      ++at;
  }
  FieldsListBox->insertItem(at, item);
}

void TwwFilterDlg::FillFieldList(bool AllFields) {
  // FCurrentIndex is not reset here; callers reset it or point it at the field's new row.
  QSignalBlocker block(FieldsListBox);
  FieldsListBox->clear();
  // A query under fdByQueryParams offers its parameters, as they are named.
  auto* query = dynamic_cast<TQuery*>(FDataSet);
  // Parameters are listed as they are named, without the tilde swap or the duplicate check that
  // fields get.
  if (query != nullptr && FFilterDialog->FilterMethod() == fdByQueryParams) {
    const TParams& params = query->Params();
    for (int i = 0; i < params.Count(); ++i) {
      const AnsiString& name = params.Items(i).Name();
      if (AllFields || FindCriterion(name)) InsertListItem(name);
    }
    return;
  }
  const std::vector<AnsiString>& selected = FFilterDialog->SelectedFields();
  // With no SelectedFields every filterable field info is offered; otherwise only the listed ones
  // that are found and filterable, in the list's order.
  if (selected.empty()) {
    for (const auto& info : FFilterDialog->FieldInfoList()) {
      if (IsFilterableFieldType(info->FieldType)) AddListField(AllFields, info->DisplayLabel);
    }
  } else {
    for (const AnsiString& entry : selected) {
      // Only the part before the first ";" names the field, so "Title;x" yields "Title", and an
      // entry without a semicolon is used whole.
      const AnsiString name = entry.substr(0, entry.find(';'));
      const TwwDBFieldInfo* info = FFilterDialog->FindFieldInfo(name);
      if (info != nullptr && IsFilterableFieldType(info->FieldType)) AddListField(AllFields, info->DisplayLabel);
    }
  }
}

// ---------------------------------------------------------------------------
// Criteria.

bool TwwFilterDlg::FindCriterion(const AnsiString& Name, TwwFieldInfo** Criterion) const {
  // Tildes count as blanks on both sides. Criterion is optional and is set only when a match is
  // found.
  const AnsiString wanted = TildeAsBlank(Name);
  for (const auto& c : FCriteria) {
    if (SameTextAscii(TildeAsBlank(c->DisplayLabel), wanted)) {
      if (Criterion != nullptr) *Criterion = c.get();
      return true;
    }
  }
  return false;
}

void TwwFilterDlg::StoreCriterion(const AnsiString& Name, TwwFilterMatchType MatchType, const AnsiString& Value,
                                  const AnsiString& StartValue, const AnsiString& EndValue, bool CaseSens,
                                  bool NonMatch) {
  // A value page left empty while the field's range texts stand in the
  // hidden range edits keeps the range: a value criterion with an empty text
  // would reject every record.
  if (IsValueMatchType(MatchType) && MatchType != fdMatchNone && Value.empty() &&
      (!StartValue.empty() || !EndValue.empty()))
    MatchType = fdMatchRange;

  // An existing criterion is updated, or removed when its own kind of text is empty.
  // FCriteriaChanged is set only when something really differs. A range update leaves FilterValue
  // and the case flags as they were, and a value update leaves MinValue and MaxValue.
  auto it = std::find_if(FCriteria.begin(), FCriteria.end(),
                         [&](const auto& c) { return SameTextAscii(c->DisplayLabel, Name); });
  if (it != FCriteria.end()) {
    TwwFieldInfo& c = **it;
    const bool emptyOfItsKind =
        MatchType == fdMatchRange ? StartValue.empty() && EndValue.empty() : Value.empty();
    if (emptyOfItsKind) {
      FCriteria.erase(it);
      FCriteriaChanged = true;
    } else {
      if (c.MatchType != MatchType) FCriteriaChanged = true;
      c.MatchType = MatchType;
      if (MatchType == fdMatchRange) {
        if (c.MinValue != StartValue || c.MaxValue != EndValue) FCriteriaChanged = true;
        c.MinValue = StartValue;
        c.MaxValue = EndValue;
      } else {
        if (c.FilterValue != Value || c.CaseSensitive != CaseSens || c.NonMatching != NonMatch)
          FCriteriaChanged = true;
        c.FilterValue = Value;
        c.CaseSensitive = CaseSens;
        c.NonMatching = NonMatch;
      }
      return;
    }
  }
  // A field without a criterion gets one only when at least one of the three texts is not empty.
  if (Value.empty() && StartValue.empty() && EndValue.empty()) return;
  auto c = std::make_unique<TwwFieldInfo>();
  c->DisplayLabel = Name;
  c->MatchType = MatchType;
  if (MatchType == fdMatchRange) {
    c->MinValue = StartValue;
    c->MaxValue = EndValue;
  } else {
    c->FilterValue = Value;
    c->CaseSensitive = CaseSens;
    c->NonMatching = NonMatch;
  }
  FCriteria.push_back(std::move(c));
  FCriteriaChanged = true;
}

TwwFilterMatchType TwwFilterDlg::RadioMatchType() const {
  switch (MatchTypeGroup->ItemIndex()) {
    case 0: return fdMatchExact;
    case 1: return fdMatchStart;
    // Item 2 and an empty choice both mean Partial Match Anywhere.
    default: return fdMatchAny;  // item 2, or none selected
  }
}

void TwwFilterDlg::SelectMatchTypeItem(TwwFilterMatchType Kind, bool HasCriterion) {
  // A field without a criterion, or one whose criterion is a range or none, shows the component's
  // DefaultMatchType. Any kind other than Exact or Any selects Partial at Beginning.
  if (!HasCriterion || (Kind != fdMatchStart && Kind != fdMatchAny && Kind != fdMatchExact))
    Kind = FFilterDialog->DefaultMatchType();
  switch (Kind) {
    case fdMatchExact: MatchTypeGroup->SetItemIndex(0); break;
    case fdMatchAny: MatchTypeGroup->SetItemIndex(2); break;
    default: MatchTypeGroup->SetItemIndex(1); break;
  }
}

// No field is loaded (the list is empty): the controls show nothing and
// take no entries, so nothing can be typed that would not be kept.
void TwwFilterDlg::ShowNoField() {
  FilterValueEdit->clear();
  MinValueEdit->clear();
  MaxValueEdit->clear();
  FieldCriteria->setTitle(QString());
  FieldCriteria->setEnabled(false);
  ValueRangeTabSet->setEnabled(false);
}

// Works in two halves. First it checks and stores the edits of the field FCurrentIndex names, then
// it loads the list's selected field into the controls. It returns false and stores nothing when a
// text does not convert; the offending page and edit then come to the front and the selection goes
// back to FCurrentIndex.
bool TwwFilterDlg::CommitAndLoadField(bool ClearOther) {
  const TwwFilterMatchType radioType = RadioMatchType();
  if (FCurrentIndex >= 0 && FCurrentIndex < FieldsListBox->count()) {
    const AnsiString name = A(FieldsListBox->item(FCurrentIndex)->text());
    auto refuse = [&](int page, QLineEdit* edit) {
      SelectNotebook->SetPageIndex(page);
      edit->selectAll();
      edit->setFocus();
      if (FieldsListBox->currentRow() != FCurrentIndex) SelectListItem(FCurrentIndex);
      return false;
    };
    // The value text is checked only for range-type fields, term by term, so a text field accepts
    // any value. The range texts are always checked.
    if (IsRangeField(name) && !IsValidSearchValue(A(FilterValueEdit->text())))
      return refuse(0, FilterValueEdit);
    if (!IsValidRangeValue(A(MinValueEdit->text()))) return refuse(1, MinValueEdit);
    if (!IsValidRangeValue(A(MaxValueEdit->text()))) return refuse(1, MaxValueEdit);
    // FormShow's own load passes through here before activation, so setting up the controls never
    // writes a criterion.
    if (FActivated) {
      // The page shown decides the kind stored. All three texts are passed, and StoreCriterion
      // keeps only those of that kind.
      const TwwFilterMatchType type = SelectNotebook->PageIndex() == 0 ? radioType : fdMatchRange;
      StoreCriterion(name, type, A(FilterValueEdit->text()), A(MinValueEdit->text()),
                     A(MaxValueEdit->text()), CaseSensitive->isChecked(), Nonmatching->isChecked());
    }
    ClearSearchButton->setEnabled(!FCriteria.empty());
  }

  const int selected = FieldsListBox->currentRow();
  // With no real selection, the controls are left as they are unless no field has ever been
  // loaded, in which case ShowNoField empties them.
  if (selected < 0 || !FieldsListBox->item(selected)->isSelected()) {
    if (FCurrentIndex < 0) ShowNoField();
    return true;
  }
  // From now on this field is the one the next call commits.
  FCurrentIndex = selected;
  const AnsiString name = A(FieldsListBox->item(selected)->text());
  FieldCriteria->setEnabled(true);
  ValueRangeTabSet->setEnabled(true);

  TwwFieldInfo* criterion = nullptr;
  const bool found = FindCriterion(name, &criterion);
  SelectMatchTypeItem(found ? criterion->MatchType : fdMatchNone, found);
  if (!found) {
    FilterValueEdit->clear();
    MinValueEdit->clear();
    MaxValueEdit->clear();
    // A field without a criterion takes its case setting from the component's fdCaseSensitive
    // option.
    CaseSensitive->setChecked(FFilterDialog->Options().Contains(fdCaseSensitive));
    Nonmatching->setChecked(false);
  } else {
    CaseSensitive->setChecked(criterion->CaseSensitive);
    Nonmatching->setChecked(criterion->NonMatching);
    if (criterion->MatchType == fdMatchRange) {
      MinValueEdit->setText(Q(criterion->MinValue));
      MaxValueEdit->setText(Q(criterion->MaxValue));
      // ClearOther is false on tab changes. The other page's texts then survive, and the fallback
      // at the top of StoreCriterion can use them.
      if (ClearOther) FilterValueEdit->clear();
    } else {
      FilterValueEdit->setText(Q(criterion->FilterValue));
      if (ClearOther) {
        MinValueEdit->clear();
        MaxValueEdit->clear();
      }
    }
  }
  FieldCriteria->setTitle(Q(name));

  const bool tableDataSet = FDataSet != nullptr && FDataSet->InheritsFrom("TTable");
  const bool queryDataSet = FDataSet != nullptr && FDataSet->InheritsFrom("TQuery");
  // Outside a table, range-type fields are shown as Exact Match with both the kind and case
  // sensitivity locked, even when the criterion holds another kind.
  if (!tableDataSet && IsRangeField(name)) {
    MatchTypeGroup->SetItemIndex(0);
    MatchTypeGroup->setEnabled(false);
    CaseSensitive->setEnabled(false);
  } else if (queryDataSet && FFilterDialog->FilterMethod() == fdByQueryModify && GetFieldType(name) == ftMemo) {
    CaseSensitive->setChecked(true);
    CaseSensitive->setEnabled(false);
    MatchTypeGroup->setEnabled(true);
  } else {
    MatchTypeGroup->setEnabled(true);
    CaseSensitive->setEnabled(true);
  }
  return true;
}

TFieldType TwwFilterDlg::GetFieldType(const AnsiString& Name) const {
  // A label that maps to no field name is used as the name itself. An active dataset's field type
  // wins; otherwise the field info's type is used, and ftUnknown when neither knows the field.
  AnsiString fieldName = FieldNameFromDisplayLabel(FDataSet, Name);
  if (fieldName.empty()) fieldName = Name;
  if (FDataSet != nullptr && FDataSet->Active()) {
    if (const TField* field = FDataSet->FindField(fieldName)) return field->DataType();
  }
  if (const TwwDBFieldInfo* info = FFilterDialog->FindFieldInfo(fieldName)) return info->FieldType;
  return ftUnknown;
}

bool TwwFilterDlg::IsRangeFieldType(TFieldType Type) const {
  switch (Type) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftBoolean:
    case ftFloat:
    case ftCurrency:
    case ftDate:
    case ftAutoInc:
      return true;
    // Time and date-time fields take ranges only on the query rewrite road.
    case ftTime:
    case ftDateTime:
      return FFilterDialog->FilterMethod() == fdByQueryModify;
    default:
      return false;
  }
}

void TwwFilterDlg::SelectPage() {
  if (FieldsListBox->count() == 0) return;
  // With no current row, the first item is selected with signals blocked, so it is not loaded
  // here.
  if (FieldsListBox->currentRow() < 0) SelectListItem(0);
  const AnsiString name = SelectedItem();
  TwwFieldInfo* criterion = nullptr;
  int page = 0;
  if (FindCriterion(name, &criterion)) {
    page = criterion->MatchType == fdMatchRange ? 1 : 0;
  } else {
    // A field without a criterion opens on the page DefaultFilterBy names; the smart choice picks
    // the range page for range-type fields.
    switch (FFilterDialog->DefaultFilterBy()) {
      case fdFilterByRange: page = 1; break;
      case fdFilterByValue: page = 0; break;
      case fdSmartFilter: page = IsRangeField(name) ? 1 : 0; break;
    }
  }
  SelectNotebook->SetPageIndex(page);
  // When the tab differs, this fires ValueRangeTabSetChange through Requested, which commits the
  // field.
  ValueRangeTabSet->SetTabIndex(page);
}

void TwwFilterDlg::FocusValueEdit() {
  QLineEdit* edit = SelectNotebook->PageIndex() == 0 ? FilterValueEdit : MinValueEdit;
  edit->setFocus();
  edit->selectAll();
}

bool TwwFilterDlg::IsValidSearchValue(const AnsiString& Text) const {
  // Empty text, or no field to check against, passes.
  if (Text.empty() || FieldsListBox->currentRow() < 0 || FCurrentIndex < 0 ||
      FCurrentIndex >= FieldsListBox->count())
    return true;
  const TFieldType type = GetFieldType(A(FieldsListBox->item(FCurrentIndex)->text()));
  const TwwFieldOperators& ops = FFilterDialog->FieldOperators();
  const AnsiString& orWord = ops.OrChar();
  const AnsiString& nullWord = ops.NullChar();

  // Cut into terms at the Or word: a one-character word wherever it stands
  // (case counts), a longer one only with one blank on each side.
  std::vector<AnsiString> terms;
  size_t start = 0;
  if (orWord.empty()) {
    terms.push_back(Text);
  } else if (orWord.size() == 1) {
    // Running i up to the length pushes the last term too, even an empty one after a trailing
    // separator.
    for (size_t i = 0; i <= Text.size(); ++i) {
      if (i == Text.size() || Text[i] == orWord[0]) {
        terms.push_back(Text.substr(start, i - start));
        start = i + 1;
      }
    }
  } else {
    // Not "literal" + temporary: gcc 12 at -O3 warns falsely about it (-Wrestrict).
    const AnsiString separator = AnsiString(" ").append(AsciiUpper(orWord)).append(" ");
    const AnsiString upper = AsciiUpper(Text);
    size_t at;
    while ((at = upper.find(separator, start)) != AnsiString::npos) {
      terms.push_back(Text.substr(start, at - start));
      start = at + separator.size();
    }
    terms.push_back(Text.substr(start));
  }
  for (const AnsiString& raw : terms) {
    const AnsiString term(TrimBlanks(raw));
    // A term equal to the Null word, case ignored, is not checked against the type.
    if (QString::compare(Q(term), Q(nullWord), Qt::CaseInsensitive) == 0) continue;
    if (!IsValidFieldText(type, term)) return false;
  }
  return true;
}

bool TwwFilterDlg::IsValidRangeValue(const AnsiString& Text) const {
  if (Text.empty()) return true;
  // Without an active dataset holding the field, any text passes here.
  if (FieldsListBox->currentRow() < 0 || FCurrentIndex < 0 || FCurrentIndex >= FieldsListBox->count())
    return true;
  const AnsiString fieldName =
      FieldNameFromDisplayLabel(FDataSet, A(FieldsListBox->item(FCurrentIndex)->text()));
  const TField* field =
      FDataSet != nullptr && FDataSet->Active() && !fieldName.empty() ? FDataSet->FindField(fieldName) : nullptr;
  if (field == nullptr) return true;
  // Refused here, with the dialog still open, rather than by the filter once it has closed.
  return IsValidFieldText(field->DataType(), Text) && RangeEndConverts(field->DataType(), Text);
}

void TwwFilterDlg::UpdateButtons() {
  const bool value = !FilterValueEdit->text().isEmpty();
  const bool min = !MinValueEdit->text().isEmpty();
  const bool max = !MaxValueEdit->text().isEmpty();
  FilterValueClearButton->setEnabled(value);
  MinValueClearButton->setEnabled(min);
  MaxValueClearButton->setEnabled(max);
  // Text typed but not yet committed also enables Clear Search.
  ClearSearchButton->setEnabled(!FCriteria.empty() || value || min || max);
}

// Replaces the bold construction font and the placeholder captions. SetTabs and SetRadioItemTexts
// keep the current tab and item, so the choices made earlier in FormShow stand.
void TwwFilterDlg::ApplyIntlTexts() {
  const TwwIntl& intl = wwIntl();
  const TwwFilterDialogIntl& t = intl.FilterDialog;
  setFont(wwfilter::DialogFont());
  FieldTabSet->setFont(font());
  ValueRangeTabSet->setFont(font());

  ViewButton->SetCaption(t.BtnViewSummary);
  ViewButton->setToolTip(Q(t.BtnViewSummaryHint));
  ClearSearchButton->SetCaption(t.BtnNewSearch);
  ClearSearchButton->setToolTip(Q(t.BtnNewSearchHint));
  FieldOrder->SetCaption(t.FieldOrderLabel);
  FieldOrder->setToolTip(Q(t.FieldOrderHint));
  SetRadioItemTexts(FieldOrder, {t.AlphabeticLabel, t.LogicalLabel});
  FieldTabSet->SetTabs({t.AllFieldsLabel, t.SearchedFieldsLabel});
  StartingRangeLbl->SetCaption(t.StartingRangeLabel);
  MinValueEdit->setToolTip(Q(t.StartingRangeHint));
  EndingRangeLbl->SetCaption(t.EndingRangeLabel);
  MaxValueEdit->setToolTip(Q(t.EndingRangeHint));
  MinValueClearButton->SetCaption(t.BtnClearMin);
  MinValueClearButton->setToolTip(Q(t.BtnClearMinHint));
  MaxValueClearButton->SetCaption(t.BtnClearMax);
  MaxValueClearButton->setToolTip(Q(t.BtnClearMaxHint));
  FilterValueClearButton->SetCaption(t.BtnClearFilterValue);
  FilterValueClearButton->setToolTip(Q(t.BtnClearFilterValueHint));
  ValueRangeTabSet->SetTabs({t.ByValueLabel, t.ByRangeLabel});
  FieldValueLbl->SetCaption(t.FieldValueLabel);
  FilterValueEdit->setToolTip(Q(t.FieldValueHint));
  MatchTypeGroup->SetCaption(t.SearchTypeLabel);
  MatchTypeGroup->setToolTip(Q(t.SearchTypeHint));
  SetRadioItemTexts(MatchTypeGroup, {t.MatchExactLabel, t.MatchStartLabel, t.MatchAnyLabel});
  CaseSensitive->setText(Q(t.CaseSensitiveLabel));
  CaseSensitive->setToolTip(Q(t.CaseSensitiveHint));
  Nonmatching->setText(Q(t.NonMatchingLabel));
  Nonmatching->setToolTip(Q(t.NonMatchingHint));
  FieldsLbl->SetCaption(t.FieldsLabel);
  ValueRangeTabSet->setToolTip(Q(t.ValueRangeTabHint));
  FieldTabSet->setToolTip(Q(t.AllSearchedTabHint));
  for (TLabel* label : {FieldsLbl, FieldValueLbl, StartingRangeLbl, EndingRangeLbl}) {
    // Labels are resized after their new text so that the translated captions are not cut off.
    label->setTextFormat(Qt::AutoText);  // "&" marks the accelerator of its buddy
    label->adjustSize();
  }
}

// ---------------------------------------------------------------------------
// Showing and closing.

void TwwFilterDlg::FormShow() {
  const TwwFilterDialogOptions options = FFilterDialog->Options();

  // 1. Layout by the options, in this order. Every length is the
  // resource's, at 96 pixels per inch, and is scaled once where it is set.
  int clientWidth = 470, clientHeight = 240;
  int listHeight = 160, fieldTabTop = 179, fieldOrderTop = 201, buttonsTop = 209, clearLeft = 284;
  // Each option that is off takes its controls out and moves the rest; the steps are additive.
  if (!options.Contains(fdShowOKCancel)) {
    // Out of sight they still answer Enter and Esc, but Tab passes them by.
    for (TBitBtn* button : {FOKButton, FCancelButton}) {
      button->move(button->x(), S(1000));
      button->setFocusPolicy(Qt::NoFocus);
    }
    // For example, the width drops from 470 to 385 without OK and Cancel.
    clientWidth -= kButtonWidth + 8;
  }
  if (!options.Contains(fdShowFieldOrder)) {
    FieldOrder->hide();
    // For example, the list grows from 160 to 197 and the tab bar drops from 179 to 216.
    listHeight += kFieldOrderHeight;
    fieldTabTop += kFieldOrderHeight;
  }
  if (!options.Contains(fdShowViewSummary)) {
    ViewButton->hide();
    clearLeft = kViewLeft;
  }
  // For example, with the field order also hidden, the list ends at 160 + 37 - 13 = 184.
  if (!options.Contains(fdShowValueRangeTab)) {
    ValueRangeTabSet->hide();
    listHeight -= 13;
    fieldTabTop -= 13;
    fieldOrderTop -= 13;
    buttonsTop -= 13;
    clientHeight -= 13;
  }
  SetBounds(FieldsListBox, 8, 20, 165, listHeight);
  SetBounds(FieldTabSet, 8, fieldTabTop, 165, 17);
  SetBounds(FieldOrder, 5, fieldOrderTop, 170, kFieldOrderHeight);
  SetBounds(ViewButton, kViewLeft, buttonsTop, 95, 25);
  SetBounds(ClearSearchButton, clearLeft, buttonsTop, 95, 25);
  SetClientSize(clientWidth, clientHeight);

  if (!options.Contains(fdShowCaseSensitive)) CaseSensitive->hide();
  const bool caseShown = options.Contains(fdShowCaseSensitive);
  // With both check boxes shown the panel is 41 high and with one it is 26. Nonmatching alone
  // moves up to the case box's place, and with neither the panel is hidden.
  if (!options.Contains(fdShowNonMatching)) {
    Nonmatching->hide();
    if (caseShown) SetBounds(Panel1, 8, 118, 182, 26);
    else Panel1->hide();
  } else if (caseShown) {
    SetBounds(Panel1, 8, 118, 182, 41);
  } else {
    SetBounds(Panel1, 8, 118, 182, 26);
    SetBounds(Nonmatching, 9, 5, 168, 17);
  }
  // The size is fixed once the options have set it, so the form cannot be resized.
  setFixedSize(size());
  // In the middle of the screen, at the size the options gave it.
  CenterOnScreen();

  // 2. The field order.
  SetFieldOrderIndex(FFilterDialog->SortBy() == fdSortByFieldName ? 0 : 1);

  // 3. The first field.
  if (!FCriteria.empty()) {
    // This goes through FieldTabSetChange, which refills the list with the searched fields; the
    // loop then selects the first of them.
    FieldTabSet->SetTabIndex(1);
    for (int i = 0; i < FieldsListBox->count(); ++i) {
      if (FindCriterion(A(FieldsListBox->item(i)->text()))) {
        SelectListItem(i);
        break;
      }
    }
  } else {
    // DefaultField is a field name. It becomes the field's display label when the dataset is
    // active, and the first item is used when it is not listed.
    AnsiString label = FFilterDialog->DefaultField();
    if (FDataSet != nullptr && FDataSet->Active()) {
      if (const TField* field = FDataSet->FindField(label)) label = field->DisplayLabel();
    }
    const int index = ListIndexOf(label);
    SelectListItem(index >= 0 ? index : 0);
  }

  // 4. Load it.
  CommitAndLoadField(true);
  SelectPage();
  FocusValueEdit();
  UpdateButtons();

  // 5.-8.
  Screen->SetCursor(crDefault);
  ApplyIntlTexts();
  FFilterDialog->DoInitDialog();
  // Set after the init handler has run. With no active dataset, OK always reports changed
  // criteria.
  FCriteriaChanged = !(FDataSet != nullptr && FDataSet->Active());
}

// From now on every commit stores into FCriteria.
void TwwFilterDlg::FormActivate() { FActivated = true; }

void TwwFilterDlg::FormCloseQuery(int ModalResult, bool& CanClose) {
  // Only OK commits. A refused text keeps the dialog open, and Cancel closes without storing.
  if (ModalResult == mrOk) CanClose = CommitAndLoadField(true);
}

void TwwFilterDlg::showEvent(QShowEvent* Event) {
  TForm::showEvent(Event);
  // FormShow runs once, on the first show that does not come from the window system.
  if (Event->spontaneous() || FShown) return;
  FShown = true;
  winhost::runGuarded([this] { FormShow(); });
}

bool TwwFilterDlg::event(QEvent* Event) {
  // An activation before FormShow has run is ignored, and FormActivate runs once.
  if (Event->type() == QEvent::WindowActivate && FShown && !FActivated) FormActivate();
  return TForm::event(Event);
}

// True means the key was handled. With the list focused, only Delete on the Searched tab is taken,
// and the list handles every other key itself.
bool TwwFilterDlg::FormKeyDown(int Key) {
  const int count = FieldsListBox->count();
  if (FieldsListBox->hasFocus()) {
    if (Key != Qt::Key_Delete || FieldTabSet->TabIndex() != 1) return false;
    const AnsiString name = SelectedItem();
    if (name.empty()) return false;
    if (RemoveCriterion(FCriteria, name)) FCriteriaChanged = true;
    FillFieldList(false);
    // Reset before the load because the rows have changed. Committing now would store the deleted
    // field's texts under whichever field took its row.
    FCurrentIndex = -1;
    SelectListItem(0);
    CommitAndLoadField(true);
    SelectPage();
    FieldsListBox->setFocus();
    return true;
  }
  if (Key != Qt::Key_PageUp && Key != Qt::Key_PageDown && Key != Qt::Key_Up && Key != Qt::Key_Down) return false;
  const int selection = FieldsListBox->currentRow();
  // For example, a 160-pixel list over 13-pixel items steps 12 rows; PageDown from row 3 of 20
  // goes to 15, and from 15 to the last row, 19.
  const int page = FieldsListBox->height() / S(kItemHeight);
  int target = selection;
  if (count > 0 && selection >= 0) {
    if (Key == Qt::Key_PageDown && selection < count - 1) target = std::min(selection + page, count - 1);
    if (Key == Qt::Key_PageUp && selection > 0) target = std::max(selection - page, 0);
    if (Key == Qt::Key_Down && selection < count - 1) target = selection + 1;
    if (Key == Qt::Key_Up && selection > 0) target = selection - 1;
  }
  // With no move possible (first or last row, or no selection) the key is passed on.
  if (target == selection) return false;
  SelectListItem(target);
  // A refused commit has already put the selection back and focused the bad edit.
  if (CommitAndLoadField(true)) {
    SelectPage();
    FocusValueEdit();
  }
  return true;
}

// ---------------------------------------------------------------------------
// Handlers.

void TwwFilterDlg::FieldsListBoxClick() {
  // On refusal the selection is already restored and the focus is on the bad edit.
  if (CommitAndLoadField(true)) {
    SelectPage();
    FieldsListBox->setFocus();
  }
}

void TwwFilterDlg::SetFieldOrderIndex(int Index) {
  // ClickItem fires OnClick, so the list is refilled only when the order really changes.
  if (FieldOrder->ItemIndex() != Index) FieldOrder->ClickItem(Index);
}

void TwwFilterDlg::FieldOrderClick() {
  const AnsiString remembered = SelectedItem();
  FillFieldList(FieldTabSet->TabIndex() == 0);
  SelectListItem(remembered.empty() ? -1 : ListIndexOf(remembered));
  FieldsListBox->setFocus();
  // The loaded field follows its new row without a commit, so edits not yet stored stay with it.
  // With nothing selected the index becomes -1.
  FCurrentIndex = FieldsListBox->currentRow();
}

void TwwFilterDlg::FieldTabSetChange(int NewTab, bool& AllowChange) {
  // Refusing a bad text keeps the old tab and the field's edits.
  if (!CommitAndLoadField(false)) {
    AllowChange = false;
    return;
  }
  if (NewTab == 1 && FCriteria.empty()) {
    AllowChange = false;
    MessageDlg(wwIntl().UserMessages.FilterDlgNoCriteria, mtInformation, {mbOK}, 0);
    return;
  }
  const AnsiString remembered = SelectedItem();
  FillFieldList(NewTab == 0);
  int index = remembered.empty() ? -1 : ListIndexOf(remembered);
  // A field that is not on the new list gives way to the first one, which is
  // then loaded: the controls never go on showing the entries of a field
  // that is no longer selected.
  if (index < 0 && FieldsListBox->count() > 0) index = 0;
  SelectListItem(index);
  FieldsListBox->setFocus();
  // The field was committed above and the rows have changed, so the load must not commit again.
  FCurrentIndex = -1;
  CommitAndLoadField(true);
  SelectPage();
  FieldsListBox->setFocus();
}

void TwwFilterDlg::ValueRangeTabSetChange(int NewTab, bool& AllowChange) {
  // The page is switched before the commit, so the field is stored as the new page's kind. A field
  // whose criterion is by value and whose range edits are empty loses that criterion on a switch
  // to By Range.
  SelectNotebook->SetPageIndex(NewTab);
  if (!CommitAndLoadField(false)) AllowChange = false;
  FocusValueEdit();
}

void TwwFilterDlg::ViewButtonClick() {
  // Commits the current field so the summary includes what is being typed.
  CommitAndLoadField(false);
  if (FCriteria.empty()) {
    MessageDlg(wwIntl().UserMessages.FilterDlgNoCriteria, mtInformation, {mbOK}, 0);
    return;
  }
  ShowSearchSummary(*FFilterDialog, FCriteria);
  (ValueRangeTabSet->TabIndex() == 0 ? FilterValueEdit : MinValueEdit)->setFocus();
}

void TwwFilterDlg::ClearSearchButtonClick() {
  // Clears the working copy only. On the Searched tab, the switch to All refills the list through
  // FieldTabSetChange.
  FCriteria.clear();
  FCriteriaChanged = true;
  FilterValueEdit->clear();
  MinValueEdit->clear();
  MaxValueEdit->clear();
  ClearSearchButton->setEnabled(false);
  MatchTypeGroup->SetItemIndex(1);
  FieldTabSet->SetTabIndex(0);
}

void TwwFilterDlg::FilterValueEditChange() { UpdateButtons(); }
void TwwFilterDlg::MinValueEditChange() { UpdateButtons(); }
void TwwFilterDlg::MaxValueEditChange() { UpdateButtons(); }

void TwwFilterDlg::FilterValueClearButtonClick() {
  // Clearing the text also fires textChanged, and through it UpdateButtons.
  FilterValueEdit->clear();
  FilterValueClearButton->setEnabled(false);
}

void TwwFilterDlg::MinValueClearButtonClick() {
  MinValueEdit->clear();
  MinValueClearButton->setEnabled(false);
}

void TwwFilterDlg::MaxValueClearButtonClick() {
  MaxValueEdit->clear();
  MaxValueClearButton->setEnabled(false);
}

// ---------------------------------------------------------------------------
// Registration.

void RegisterFilterDlg() {
  // Until this runs, the component has no dialog factory, message box or cursor service from this
  // library. The dialog has no owner: the returned pointer owns it, and Execute frees it after the
  // run.
  SetFilterDlgFactory([](TwwFilterDialog& component) -> std::unique_ptr<TwwFilterDlgRun> {
    return std::make_unique<TwwFilterDlg>(nullptr, component);
  });
  wwfilter::SetMessageBox([](const AnsiString& text, wwfilter::TMsgKind kind) {
    // Warnings and errors keep their kind, and anything else is shown as information.
    const TMsgDlgType type = kind == wwfilter::TMsgKind::Warning ? mtWarning
                             : kind == wwfilter::TMsgKind::Error ? mtError
                                                                 : mtInformation;
    MessageDlg(text, type, {mbOK}, 0);
  });
  wwfilter::SetScreenCursor([](bool hourglass) { Screen->SetCursor(hourglass ? crHourGlass : crDefault); });
}
