// The filter component: a dataset's custom filter made of user criteria, one
// criterion per field, on the criteria model of Wwfltmdl.h; the criteria
// dialog as the component drives it, and the query road's statement scanner.
//
// This unit has no GUI dependency. The criteria dialog (TwwFilterDlg) lives in
// the GUI library and attaches through SetFilterDlgFactory; message boxes and
// the screen cursor are services the GUI layer registers (namespace wwfilter,
// Wwfltmdl.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "DB.h"
#include "SysUtils.h"
#include "Wwfltmdl.h"

class TQuery;         // the query dataset (Query.h)

class TwwFilterDlg;   // the criteria dialog form (GUI library)
class TwwDummyForm;   // the matcher's host (Wwfltdum.h)

// ---------------------------------------------------------------------------
// The criteria dialog as TwwFilterDialog::Execute drives it. The GUI library's
// TwwFilterDlg implements it and registers a factory with SetFilterDlgFactory.
//
// Execute: factory(component) -> SetCaption(Caption) -> FillFieldList(true)
// -> ShowModal(); on 1 (OK) it reads CriteriaChanged() and copies Criteria()
// back with CopyCriteria(Criteria(), ..., DataSet()); then the dialog is freed.
class TwwFilterDlgRun {
public:
  virtual ~TwwFilterDlgRun() = default;
  virtual TwwFilterDlg* Form() = 0;                 // handed to OnInitDialog
  virtual void SetCaption(const AnsiString& Caption) = 0;
  virtual void FillFieldList(bool AllFields) = 0;
  virtual int ShowModal() = 0;                      // 1 = OK
  virtual bool CriteriaChanged() const = 0;         // FCriteriaChanged
  virtual const TwwFieldInfoList& Criteria() const = 0;  // the working list
  virtual TDataSet* DataSet() const = 0;            // FDataSet
};

class TwwFilterDialog;
using TwwFilterDlgFactory =
    std::function<std::unique_ptr<TwwFilterDlgRun>(TwwFilterDialog& Component)>;
// Registers (or, with an empty function, removes) the criteria dialog.
void SetFilterDlgFactory(TwwFilterDlgFactory Factory);

// TwwFilterDlg.CopyCriteria: frees Dest's criteria, then appends a copy of each
// criterion of Source with its FieldName resolved in DataSet from DisplayLabel.
void CopyCriteria(const TwwFieldInfoList& Source, TwwFieldInfoList& Dest, TDataSet* DataSet);

// ---------------------------------------------------------------------------
// The component.

using TwwOnInitFilterDlgEvent = std::function<void(TwwFilterDlg* Dialog)>;
using TwwOnExecuteSQLEvent = std::function<void(TwwFilterDlg* Dialog, TQuery* Query)>;

class TwwFilterDialog {
public:
  TwwFilterDialog();
  virtual ~TwwFilterDialog();  // also removes the matcher from the dataset it was installed on
  TwwFilterDialog(const TwwFilterDialog&) = delete;
  TwwFilterDialog& operator=(const TwwFilterDialog&) = delete;

  // Runs the criteria dialog on a working copy of the criteria; on OK puts
  // them in force. True on OK; false on Cancel or when the run was refused.
  virtual bool Execute();
  // Fires OnInitDialog with the dialog while Execute runs it.
  virtual void DoInitDialog();
  // Drops every criterion. The installed matcher then accepts every record.
  void ClearFilter();

  // Published properties.
  TDataSource* DataSource() const;
  void SetDataSource(TDataSource* Value);
  TwwFilterDialogOptions Options() const { return FOptions; }
  void SetOptions(TwwFilterDialogOptions Value) { FOptions = Value; }
  TwwFilterDialogSort SortBy() const { return FSortBy; }
  void SetSortBy(TwwFilterDialogSort Value) { FSortBy = Value; }
  const AnsiString& Caption() const { return FCaption; }
  void SetCaption(const AnsiString& Value) { FCaption = Value; }
  TwwFilterMethod FilterMethod() const { return FFilterMethod; }
  void SetFilterMethod(TwwFilterMethod Value);
  TwwDefaultMatchType DefaultMatchType() const { return FDefaultMatchType; }
  void SetDefaultMatchType(TwwDefaultMatchType Value) { FDefaultMatchType = Value; }
  TwwDefaultFilterBy DefaultFilterBy() const { return FDefaultFilterBy; }
  void SetDefaultFilterBy(TwwDefaultFilterBy Value) { FDefaultFilterBy = Value; }
  const AnsiString& DefaultField() const { return FDefaultField; }
  void SetDefaultField(const AnsiString& Value) { FDefaultField = Value; }
  TwwFieldOperators& FieldOperators() { return *FFieldOperators; }
  const TwwFieldOperators& FieldOperators() const { return *FFieldOperators; }
  std::vector<AnsiString>& SelectedFields() { return FSelectedFields; }
  const std::vector<AnsiString>& SelectedFields() const { return FSelectedFields; }
  TwwFilterOptimization FilterOptimization() const { return FFilterOptimization; }
  void SetFilterOptimization(TwwFilterOptimization Value) { FFilterOptimization = Value; }
  TwwOnInitFilterDlgEvent OnInitDialog;
  TwwOnExecuteSQLEvent OnExecuteSQL;

  // The criteria in force (FCriteria), ANDed in list order.
  const TwwFieldInfoList& Criteria() const { return FCriteria; }
  // Replaces the criteria in force (FieldNames are resolved when matching).
  void SetCriteria(TwwFieldInfoList Criteria);
  // Bumped whenever the criteria in force change.
  uint64_t CriteriaGeneration() const { return FCriteriaGeneration; }

  // The fields the criteria dialog may offer; rebuilt by BuildFieldInfoList.
  const TwwDBFieldInfoList& FieldInfoList() const { return FFieldInfoList; }
  void BuildFieldInfoList();
  void BuildTableFieldInfos();
  // First entry whose FieldName equals the name without regard to ASCII case.
  TwwDBFieldInfo* FindFieldInfo(const AnsiString& FieldName) const;

  // Steps of Execute.
  void InstallFilter();
  void ApplyIndexRange();

  // The query road (FilterMethod fdByQueryModify on a query): the fields of
  // the tables of the statement's FROM list (a sub-query's or a WITH table's
  // columns among them; for a statement that joins selects with UNION,
  // INTERSECT or EXCEPT, the columns of its result), and the rewrite of the
  // statement with condition lines built from the criteria.
  void BuildQueryFieldInfos();
  // Raises, before the query is touched, what BuildConditionLines raises, and
  // EDatabaseError for a statement with a LIMIT at its top (the conditions
  // would change which rows it keeps) and for a compound one whose result
  // has two columns of one name.
  void ApplyQueryFilter();
  // Puts the condition lines into the query's statement.
  void InsertWhereClause(const std::vector<AnsiString>& Lines);
  // The condition lines of the criteria in force. False, after the warning
  // box, when a criterion's field is in none of the FROM tables (EDatabaseError
  // when a compound statement's result does not show it); raises
  // EConvertError for a date or time that does not convert (quoting it as
  // typed, up to 60 characters), for a value holding a NUL byte and for one
  // holding no term, and EDatabaseError for a range on a field that takes none.
  bool BuildConditionLines(std::vector<AnsiString>& Lines);
  // The statement before the first rewrite; empty when none is in force.
  const std::vector<AnsiString>& SavedSQL() const { return FSavedSQL; }

  // The criteria dialog while Execute runs it; nothing at any other time.
  TwwFilterDlg* DialogForm() const;
  // The matcher's host (its FilterRecord is the dataset's OnFilter).
  TwwDummyForm& DummyForm() { return *FDummyForm; }

private:
  friend class TwwDummyForm;
  TDataSet* DataSet() const;
  // Prepares the criteria for DataSet: false (after one error box) when a
  // criterion cannot be used there. Nothing is changed then.
  bool PrepareCriteria(const TwwFieldInfoList& Criteria, TDataSet* DataSet);
  void RemoveMatcher();

  TDataSource* FDataSource = nullptr;  // the data link's source
  TwwFilterDialogOptions FOptions = kDefaultFilterDialogOptions;
  TwwFilterDialogSort FSortBy = fdSortByFieldNo;
  std::unique_ptr<TwwDummyForm> FDummyForm;
  AnsiString FCaption;
  TwwFilterMethod FFilterMethod = fdByFilter;
  TwwDefaultMatchType FDefaultMatchType = fdMatchStart;
  TwwDefaultFilterBy FDefaultFilterBy = fdSmartFilter;
  AnsiString FDefaultField;
  std::vector<AnsiString> FSelectedFields;
  std::unique_ptr<TwwFieldOperators> FFieldOperators;
  bool FRangeApplied = false;
  TwwFilterOptimization FFilterOptimization = fdNone;
  std::vector<AnsiString> FSavedSQL;
  TwwDBFieldInfoList FFieldInfoList;
  TwwFilterDlgRun* FDialogForm = nullptr;
  TwwFieldInfoList FCriteria;
  uint64_t FCriteriaGeneration = 0;
  TDataSet* FInstalledOn = nullptr;  // the dataset whose OnFilter holds our matcher
};

// ---------------------------------------------------------------------------
// The query road's statement scanner and SQL literals.

// Reads one token of an upper-cased line: a quoted text with its quotes, a run
// of A-Z, 0-9, "." and "_", or one other character. Position counts from 1;
// the token is empty at the end of the text or at a quote that is not closed.
void NextSQLToken(std::string_view Text, int& Position, AnsiString& Token);
// WHERE, GROUP, HAVING, UNION, PLAN, ORDER or FOR, exactly.
bool IsClauseKeyword(std::string_view Word);
// The statement with the condition lines put in (see the .cpp).
void InsertWhereClauseLines(std::vector<AnsiString>& Statement, const std::vector<AnsiString>& Lines);
// m/d/yyyy, h:n:s and m/d/yyyy h:n:s without leading zeros; empty stays empty.
// Raise EConvertError when the text is no date and time (no time).
AnsiString SQLDateText(const AnsiString& Text);
AnsiString SQLTimeText(const AnsiString& Text);
AnsiString SQLDateTimeText(const AnsiString& Text);
// Whether Text, trimmed, may stand bare in a statement for a field of Type
// (integers -?[0-9]+, floats and currency as numbers with a point or a comma,
// logical TRUE or FALSE); Literal is then its C-locale form.
bool SQLLiteral(TFieldType Type, std::string_view Text, AnsiString& Literal);
