/*
 * Runs the lookup dialog. Execute checks the two tables, opens the shadow table if needed, puts it
 * on the browsed row, shows the form modally and, on OK, moves the browsed table to the shadow's
 * row. The form lays out a grid over the shadow table, an edit, an order chooser and the OK and
 * Cancel buttons. Each edit restarts a timer whose expiry calls DoSearch, which runs FindNearest
 * in the shadow table's current order. SelectIndex changes that order and searches again, and the
 * arrow and page keys move the shadow table while typing goes on. form_ is set only while
 * ShowModal runs.
 */
#include "WwSearchDialog.h"

#include <QKeyEvent>
#include <QStyle>
#include <algorithm>

#include "WwIntl.h"

namespace {

// Equal lengths, then std::toupper on each byte, so the current C locale decides which letters
// fold.
bool SameText(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

void Warn(const std::string& text) { MessageDlg(text, mtWarning, {mbOK}, 0); }

}  // namespace

bool TwwSearchDialog::Execute() {
  const TwwUserMessagesIntl& messages = wwIntl().UserMessages;
  // Both tables must be set and must be distinct objects.
  if (SearchTable == nullptr || ShadowSearchTable == nullptr || SearchTable == ShadowSearchTable) {
    Warn(messages.SearchTableNotDistinct);
    return false;
  }
  // Names are compared ignoring case, so "DATA" and "data" name the same table.
  if (!SameText(SearchTable->DatabaseName(), ShadowSearchTable->DatabaseName()) ||
      !SameText(SearchTable->TableName(), ShadowSearchTable->TableName())) {
    Warn(messages.SearchTableNotSamePhysical);
    return false;
  }
  // The shadow table is opened before the browsed table is checked, so it can stay open when
  // Execute returns false for an inactive browsed table.
  if (!ShadowSearchTable->Active()) {
    try {
      ShadowSearchTable->Open();
    } catch (const Exception&) {
      Warn(messages.SearchTableCannotOpen);
      return false;
    }
  }
  if (!SearchTable->Active()) {
    Warn(messages.SearchTableNotActive);
    return false;
  }

  ShadowSearchTable->GotoCurrent(*SearchTable);
  TwwSearchDlgForm form(*this, *ShadowSearchTable);
  form_ = &form;
  int result = mrCancel;
  try {
    result = form.ShowModal();
  } catch (...) {
    form_ = nullptr;
    throw;
  }
  form_ = nullptr;
  if (result != mrOk) return false;
  // Cancel leaves the browsed table where it was.
  SearchTable->GotoCurrent(*ShadowSearchTable);
  return true;
}

TwwSearchDlgForm::TwwSearchDlgForm(TwwSearchDialog& owner, TwwTable& shadow) : TForm(nullptr), shadow_(shadow) {
  setObjectName(QStringLiteral("wwSearchDlg"));
  SetCaption(owner.Caption);
  const TwwSearchDialogIntl& texts = wwIntl().SearchDialog;
  QWidget* client = Client();
  setFont(winhost::formFont(11));
  source_.SetDataSet(&shadow);

  // Grid columns: the selected fields, or every field of the table. Widths
  // are lengths of the layout, at 96 pixels per inch.
  const int charWidth = fontMetrics().averageCharWidth() * 96 / logicalDpiX();
  Grid = new TDBGrid(client);
  Grid->setObjectName(QStringLiteral("Grid"));
  Grid->SetRowSelect(true);
  Grid->SetTitlesLeft(true);
  QPalette pal = Grid->palette();
  pal.setColor(QPalette::Base, Qt::white);
  Grid->setPalette(pal);
  // Two columns of display width 10 with charWidth 6 give 16 + 66 + 66 = 148, clamped to 300.
  int gridWidth = 16;
  if (owner.Selected.empty()) {
    for (int i = 0; i < shadow.FieldCount(); ++i) {
      const TField& f = shadow.Fields(i);
      // Display widths are capped at 40 characters, with 6 added to each column.
      const int width = std::min(f.DisplayWidth(), 40) * charWidth + 6;
      Grid->AddColumn(f.FieldName(), width);
      gridWidth += width;
    }
  } else {
    for (const auto& s : owner.Selected) {
      const int width = std::min(s.DisplayWidth, 40) * charWidth + 6;
      Grid->AddColumn(s.FieldName, width, s.Title);
      gridWidth += width;
    }
  }
  gridWidth = std::clamp(gridWidth, 300, 600);

  SearchLabel = new TLabel(client);
  SearchLabel->setTextFormat(Qt::AutoText);
  SearchLabel->SetCaption(texts.SearchCharactersLabel);
  SetLeftTop(SearchLabel, 8, 8);
  SearchEdit = new QLineEdit(client);
  SearchEdit->setObjectName(QStringLiteral("SearchEdit"));
  SetBounds(SearchEdit, 8, 24, 200, 21);
  SearchLabel->setBuddy(SearchEdit);

  SearchByLabel = new TLabel(client);
  SearchByLabel->setTextFormat(Qt::AutoText);
  SearchByLabel->SetCaption(texts.SearchByLabel);
  SetLeftTop(SearchByLabel, 216, 8);
  SearchByCombo = new QComboBox(client);
  SearchByCombo->setObjectName(QStringLiteral("SearchByCombo"));
  SetBounds(SearchByCombo, 216, 24, 160, 21);
  SearchByLabel->setBuddy(SearchByCombo);
  // The chooser offers the table's indexes, shown by their fields. A table
  // without indexes is searched in the order of one of the grid's fields.
  shadow.UpdateIndexDefs();
  // Stays -1, leaving nothing selected, when no entry matches the table's current order.
  int current = -1;
  for (const TIndexDef& def : shadow.IndexDefs()) {
    std::string shown = def.Fields;
    std::replace(shown.begin(), shown.end(), ';', ',');
    // Item data carries "I:" before an index name and "F:" before a field name; SelectIndex reads
    // that prefix.
    SearchByCombo->addItem(winhost::fromAnsi(shown), winhost::fromAnsi("I:" + def.Name));
    // Marked current only when the table uses this named index and no field-name order.
    if (SameText(def.Name, shadow.IndexName()) && shadow.IndexFieldNames().empty())
      current = SearchByCombo->count() - 1;
  }
  if (SearchByCombo->count() == 0) {
    for (const TDBGrid::Column& c : Grid->Columns()) {
      const TField* f = shadow.FindField(c.FieldName);
      // Blob fields are not offered as an order.
      if (f == nullptr || f->IsBlob()) continue;
      SearchByCombo->addItem(winhost::fromAnsi(c.FieldName), winhost::fromAnsi("F:" + f->FieldName()));
      if (SameText(f->FieldName(), shadow.IndexFieldNames())) current = SearchByCombo->count() - 1;
    }
    if (current < 0 && SearchByCombo->count() > 0) {
      current = 0;
      // Applies the first field's order; its DoSearch returns at once because the edit is still
      // empty.
      SelectIndex(0);
    }
  }
  SearchByCombo->setCurrentIndex(current);
  SearchByLabel->setVisible(owner.ShowIndexChooser);
  SearchByCombo->setVisible(owner.ShowIndexChooser);
  connect(SearchByCombo, qOverload<int>(&QComboBox::activated), this,
          [this](int item) { winhost::runGuarded([&] { SelectIndex(item); }); });

  const int gridTop = 52;
  SetBounds(Grid, 8, gridTop, gridWidth, owner.MaxHeight);

  OKBtn = new TBitBtn(client);
  OKBtn->setObjectName(QStringLiteral("OKBtn"));
  OKBtn->SetKind(bkOK);
  OKBtn->SetCaption(wwIntl().BtnOKCaption);
  OKBtn->SetGlyph(style()->standardIcon(QStyle::SP_DialogOkButton));
  CancelBtn = new TBitBtn(client);
  CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
  CancelBtn->SetKind(bkCancel);
  CancelBtn->SetCaption(wwIntl().BtnCancelCaption);
  CancelBtn->SetGlyph(style()->standardIcon(QStyle::SP_DialogCancelButton));
  // With gridWidth 300, Cancel sits at x 231 and OK at 300 + 8 - 154 - 8 = 146.
  const int buttonsTop = gridTop + owner.MaxHeight + 8;
  SetBounds(OKBtn, gridWidth + 8 - 2 * 77 - 8, buttonsTop, 77, 27);
  SetBounds(CancelBtn, gridWidth + 8 - 77, buttonsTop, 77, 27);
  OKBtn->setVisible(owner.ShowOKCancel);
  CancelBtn->setVisible(owner.ShowOKCancel);

  SearchTimer = new TTimer(this);
  SearchTimer->SetEnabled(false);
  SearchTimer->SetInterval(owner.SearchDelay);
  SearchTimer->OnTimer = [this](TObject*) {
    // Disabled first, so each pause in typing gives one search.
    SearchTimer->SetEnabled(false);
    DoSearch();
  };
  // Every keystroke starts the pause again.
  connect(SearchEdit, &QLineEdit::textEdited, this, [this] {
    SearchTimer->SetEnabled(false);
    SearchTimer->SetEnabled(true);
  });

  Grid->SetDataSource(&source_);
  // The client height leaves out the button row when the buttons are hidden.
  SetClientSize(gridWidth + 16, buttonsTop + (owner.ShowOKCancel ? 27 + 8 : 0));
  setFixedSize(size());
  CenterOnScreen();
  SearchEdit->setFocus();
}

// Grid is a child widget destroyed after the source_ member, so its link is removed while source_
// still exists.
TwwSearchDlgForm::~TwwSearchDlgForm() { Grid->SetDataSource(nullptr); }

void TwwSearchDlgForm::DoSearch() {
  const std::string text = winhost::toAnsi(SearchEdit->text());
  // Empty text, or an inactive or empty table, leaves the row where it is.
  if (text.empty() || !shadow_.Active() || shadow_.IsEmpty()) return;
  shadow_.FindNearest({text});
}

void TwwSearchDlgForm::SelectIndex(int item) {
  if (item < 0 || item >= SearchByCombo->count()) return;
  const std::string choice = winhost::toAnsi(SearchByCombo->itemData(item).toString());
  // rfind at position 0 is a prefix test; any entry without "I:" is taken as field names.
  if (choice.rfind("I:", 0) == 0) shadow_.SetIndexName(choice.substr(2));
  else shadow_.SetIndexFieldNames(choice.substr(2));
  DoSearch();
}

void TwwSearchDlgForm::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  // Up and down in the edit move through the rows.
  if ((key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_PageUp || key == Qt::Key_PageDown) &&
      shadow_.Active()) {
    winhost::runGuarded([&] {
      // Up and Down move one row, PageUp and PageDown ten.
      shadow_.MoveBy(key == Qt::Key_Up ? -1 : key == Qt::Key_Down ? 1 : key == Qt::Key_PageUp ? -10 : 10);
    });
    return;
  }
  // Every other key goes on to the form.
  TForm::keyPressEvent(event);
}
