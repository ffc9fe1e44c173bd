// The lookup dialog of the data-aware pack: a modal window over a shadow
// table on the same file as the browsed table. Typing searches the shadow
// table's active index after a short pause (prefix, case ignored), "Search
// By" chooses the index, and OK moves the browsed table to the row found.
//
//   TwwSearchDialog lookup(form);
//   lookup.SearchTable = &wwTable1;
//   lookup.ShadowSearchTable = &wwTable2;
//   lookup.Caption = "Search";
//   lookup.Selected = {{"KEYWORDS", 240, "KEYWORDS"}, {"TITLE", 24, "TITLE"}};
//   lookup.Execute();
#pragma once

#include <QComboBox>
#include <QLineEdit>
#include <string>
#include <vector>

#include "DBGrids.h"
#include "DBTables.h"
#include "Gui.h"

class TwwSearchDlgForm;

class TwwSearchDialog : public QObject {
  Q_OBJECT
public:
  explicit TwwSearchDialog(QObject* owner = nullptr) : QObject(owner) {}

  // One grid column: the field, its display width in characters, its title.
  struct SelectedField {
    std::string FieldName;
    int DisplayWidth = 10;
    std::string Title;
  };

  TwwTable* SearchTable = nullptr;
  TwwTable* ShadowSearchTable = nullptr;
  std::string Caption = "Search";
  std::vector<SelectedField> Selected;
  int MaxHeight = 209;        // grid height, pixels
  bool ShowOKCancel = true;
  bool ShowIndexChooser = true;
  int SearchDelay = 300;      // milliseconds of typing pause before a search

  // Checks the tables (one warning and false when a check fails), puts the
  // shadow table on the browsed table's row and runs the dialog. On OK the
  // browsed table moves to the row found; true on OK.
  bool Execute();

  // The dialog while Execute runs it; nothing at any other time.
  TwwSearchDlgForm* Form() const { return form_; }

private:
  TwwSearchDlgForm* form_ = nullptr;
};

// The dialog's window.
class TwwSearchDlgForm : public TForm {
  Q_OBJECT
public:
  TwwSearchDlgForm(TwwSearchDialog& owner, TwwTable& shadow);
  ~TwwSearchDlgForm() override;

  TLabel* SearchLabel = nullptr;
  QLineEdit* SearchEdit = nullptr;
  TLabel* SearchByLabel = nullptr;
  QComboBox* SearchByCombo = nullptr;  // index chooser; item data = the index name
  TDBGrid* Grid = nullptr;
  TBitBtn* OKBtn = nullptr;
  TBitBtn* CancelBtn = nullptr;
  TTimer* SearchTimer = nullptr;       // the typing pause

  // Searches the shadow table's active index for the edit's text now.
  void DoSearch();
  // Chooses the index at `item` of the chooser.
  void SelectIndex(int item);

protected:
  void keyPressEvent(QKeyEvent* event) override;

private:
  TwwTable& shadow_;
  TDataSource source_;
};
