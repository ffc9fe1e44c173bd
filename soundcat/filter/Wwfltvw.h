// The search summary: a read-only grid of criteria, one row each, with the
// field, the search type and the value or range. Shown modally over the
// criteria dialog by "View Summary".
#pragma once

#include <string>

#include "Gui.h"
#include "WwIntl.h"
#include "Wwfltmdl.h"

class QTableWidget;
class TwwFilterDialog;  // the filter component (Wwfltdlg.h)

class TwwFilterDialogView : public TForm {
  Q_OBJECT
public:
  explicit TwwFilterDialogView(QWidget* owner = nullptr);

  QTableWidget* StringGrid1 = nullptr;
  TBitBtn* CancelBtn = nullptr;
  TBitBtn* FOKButton = nullptr;

  // The text of one grid cell; row 0 holds the column titles.
  std::string Cells(int col, int row) const;
  void SetCells(int col, int row, const std::string& text);
  int RowCount() const;

  void FormCreate();
  void FormShow();
  void StringGrid1Enter();

protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  class CellPainter;
  CellPainter* FCellPainter = nullptr;
};

// The search type of a value criterion: the caption of its match type with
// every "&" removed; empty for the other match types.
std::string MatchTypeCaption(TwwFilterMatchType MatchType);

// Fills the view's rows from the criteria: one row per criterion after the
// title row, an empty row for a criterion of a kind the summary cannot word.
void FillSearchSummary(TwwFilterDialogView& View, const TwwFieldOperators& Operators,
                       const TwwFieldInfoList& Criteria);

// Builds, shows modally and frees the summary of the criteria.
void ShowSearchSummary(TwwFilterDialog& FilterDialog, const TwwFieldInfoList& Criteria);

// Shared by the criteria dialog and its summary.
namespace wwfilter {
// A length of the form's layout (given at 96 pixels per inch) on this widget,
// or on the screen for `screen` lengths.
int ScaledLength(const QWidget* Widget, int Length);
int ScreenScaledLength(int Length);
// "MS Sans Serif", 11 pixels, black, in the text table's dialog font style.
QFont DialogFont();
// The OK or Cancel button the text table asks for: a bitmap button 77 x 27
// with the kind's glyph, or a plain one 77 x 24. The caller gives its action.
TBitBtn* MakeDialogButton(QWidget* Parent, bool Ok);
}  // namespace wwfilter
