// The criteria dialog: the user edits the criteria of a TwwFilterDialog one
// field at a time, on a working copy that the component takes back on OK.
//
// Leaving a field commits its entries as that field's criterion (after
// validation); arriving at a field loads its criterion, or the component's
// defaults, into the controls.
#pragma once

#include <QListWidget>
#include <QStackedWidget>
#include <QTabBar>
#include <functional>
#include <string>
#include <vector>

#include "Gui.h"
#include "Wwfltdlg.h"
#include "Wwfltvw.h"

class QCheckBox;
class QLineEdit;

// A row of tabs. Its change event runs before the tab changes, whether the
// user clicks or code sets TabIndex, and only when the tab actually changes;
// a handler that refuses keeps the old tab.
class TTabSet : public QTabBar {
  Q_OBJECT
public:
  explicit TTabSet(QWidget* Parent);
  void SetTabs(const std::vector<std::string>& Captions);
  int TabIndex() const { return FTabIndex; }
  void SetTabIndex(int NewTab);
  std::function<void(int NewTab, bool& AllowChange)> OnChange;

protected:
  // The tabs are as high as the row: the layout gives it no more.
  QSize tabSizeHint(int Index) const override;

private:
  void Requested(int NewTab);
  int FTabIndex = 0;
  bool FSetting = false;
};

// Pages stacked on top of each other; exactly one is visible.
class TNotebook : public QStackedWidget {
  Q_OBJECT
public:
  explicit TNotebook(QWidget* Parent);
  int PageIndex() const { return currentIndex(); }
  void SetPageIndex(int Index) { setCurrentIndex(Index); }
};

// The data-aware pack's field checks the dialog relies on.
// Every type but the byte and blob kinds can be filtered.
bool IsFilterableFieldType(TFieldType Type);
// Whether Text reads as a value of the type (integers: digits with an optional
// leading "-"; floats; dates, times and both by the data layer's conversions,
// the ones the record filter reads them with); others always.
bool IsValidFieldText(TFieldType Type, const AnsiString& Text);

class TwwFilterDlg : public TForm, public TwwFilterDlgRun {
  Q_OBJECT
public:
  TwwFilterDlg(QWidget* Owner, TwwFilterDialog& FilterDialog);
  ~TwwFilterDlg() override;

  // The controls of the form.
  QListWidget* FieldsListBox = nullptr;
  TLabel* FieldsLbl = nullptr;
  TRadioGroup* FieldOrder = nullptr;
  QGroupBox* FieldCriteria = nullptr;
  TNotebook* SelectNotebook = nullptr;
  TLabel* FieldValueLbl = nullptr;
  QLineEdit* FilterValueEdit = nullptr;
  TRadioGroup* MatchTypeGroup = nullptr;
  TPanel* Panel1 = nullptr;
  QCheckBox* CaseSensitive = nullptr;
  TLabel* StartingRangeLbl = nullptr;
  TLabel* EndingRangeLbl = nullptr;
  QLineEdit* MinValueEdit = nullptr;
  QLineEdit* MaxValueEdit = nullptr;
  TBitBtn* ClearSearchButton = nullptr;
  TBitBtn* ViewButton = nullptr;
  TTabSet* ValueRangeTabSet = nullptr;
  TTabSet* FieldTabSet = nullptr;
  TBitBtn* FilterValueClearButton = nullptr;
  TBitBtn* MinValueClearButton = nullptr;
  TBitBtn* MaxValueClearButton = nullptr;
  QCheckBox* Nonmatching = nullptr;

  // What TwwFilterDialog::Execute drives.
  TwwFilterDlg* Form() override { return this; }
  void SetCaption(const AnsiString& Caption) override { TForm::SetCaption(Caption); }
  void FillFieldList(bool AllFields) override;
  int ShowModal() override { return TForm::ShowModal(); }
  bool CriteriaChanged() const override { return FCriteriaChanged; }
  const TwwFieldInfoList& Criteria() const override { return FCriteria; }
  TDataSet* DataSet() const override { return FDataSet; }

  bool FindCriterion(const AnsiString& Name, TwwFieldInfo** Criterion = nullptr) const;
  void StoreCriterion(const AnsiString& Name, TwwFilterMatchType MatchType, const AnsiString& Value,
                      const AnsiString& StartValue, const AnsiString& EndValue, bool CaseSens,
                      bool NonMatch);
  bool CommitAndLoadField(bool ClearOther);
  TFieldType GetFieldType(const AnsiString& Name) const;
  bool IsRangeFieldType(TFieldType Type) const;
  bool IsRangeField(const AnsiString& Name) const { return IsRangeFieldType(GetFieldType(Name)); }
  void SelectPage();
  void FocusValueEdit();
  bool IsValidSearchValue(const AnsiString& Text) const;
  bool IsValidRangeValue(const AnsiString& Text) const;
  void UpdateButtons();
  void ApplyIntlTexts();

  // Event handlers.
  void FormShow();
  void FormActivate();
  void FormCloseQuery(int ModalResult, bool& CanClose);
  // True when the key was consumed.
  bool FormKeyDown(int Key);
  void FieldsListBoxClick();
  void FieldOrderClick();
  void FieldTabSetChange(int NewTab, bool& AllowChange);
  void ValueRangeTabSetChange(int NewTab, bool& AllowChange);
  void ViewButtonClick();
  void ClearSearchButtonClick();
  void FilterValueEditChange();
  void MinValueEditChange();
  void MaxValueEditChange();
  void FilterValueClearButtonClick();
  void MinValueClearButtonClick();
  void MaxValueClearButtonClick();

  // Private state, readable by tests.
  TwwFilterDialog* FFilterDialog;
  TDataSet* FDataSet;
  TwwFieldInfoList FCriteria;
  int FCurrentIndex = -1;
  bool FActivated = false;
  TBitBtn* FOKButton = nullptr;
  TBitBtn* FCancelButton = nullptr;
  bool FCriteriaChanged = false;

  // The text of the selected list item; empty when none.
  AnsiString SelectedItem() const;
  // Selects a list item from code: raises no click event (-1 selects none).
  void SelectListItem(int Index);
  // Sets the Field Order choice from code: a change runs FieldOrderClick.
  void SetFieldOrderIndex(int Index);

protected:
  bool event(QEvent* Event) override;
  void showEvent(QShowEvent* Event) override;

private:
  void BuildControls();
  int S(int Length) const { return wwfilter::ScaledLength(this, Length); }
  int ListIndexOf(const AnsiString& Text) const;  // ASCII case ignored; -1 when none
  void AddListField(bool AllFields, const AnsiString& DisplayLabel);
  void InsertListItem(const AnsiString& Text);   // at its place in the list
  void ShowNoField();
  TwwFilterMatchType RadioMatchType() const;
  void SelectMatchTypeItem(TwwFilterMatchType Kind, bool HasCriterion);
  bool FShown = false;
};

// Makes the dialog the one TwwFilterDialog::Execute runs, and routes the
// component's message boxes and cursor through the GUI layer. Programs call
// it once at start-up.
void RegisterFilterDlg();
