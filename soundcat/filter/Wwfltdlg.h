// The filter component: a dataset's custom filter made of user criteria, one
// criterion per field, with the types the whole record filter shares (the
// criterion, the operator words, the field descriptor, the enumerations) and
// the scanners of the criterion text.
//
// This unit has no GUI dependency. The criteria dialog (TwwFilterDlg) lives in
// the GUI library and attaches through SetFilterDlgFactory; message boxes and
// the screen cursor are services the GUI layer registers (namespace wwfilter).
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "DB.h"
#include "SysUtils.h"

class TQuery;         // the query dataset (Query.h)

class TwwFilterDlg;   // the criteria dialog form (GUI library)
class TwwDummyForm;   // the matcher's host (Wwfltdum.h)

// ---------------------------------------------------------------------------
// Enumerations. Numbered from 0 in this order; each fits one byte.

enum TwwFilterMatchType : uint8_t {
  fdMatchStart, fdMatchAny, fdMatchExact, fdMatchEnd, fdMatchRange, fdMatchNone
};
// fdMatchStart..fdMatchExact of TwwFilterMatchType.
using TwwDefaultMatchType = TwwFilterMatchType;

enum TwwFilterDialogOption : uint8_t {
  fdCaseSensitive, fdShowCaseSensitive, fdShowOKCancel, fdShowViewSummary,
  fdShowFieldOrder, fdShowValueRangeTab, fdShowNonMatching
};

// A set of dialog options, bit n = option n.
class TwwFilterDialogOptions {
public:
  constexpr TwwFilterDialogOptions() = default;
  constexpr TwwFilterDialogOptions(std::initializer_list<TwwFilterDialogOption> options) {
    for (TwwFilterDialogOption o : options) bits_ |= uint8_t(1u << o);
  }
  static constexpr TwwFilterDialogOptions FromBits(uint8_t bits) {
    TwwFilterDialogOptions s;
    s.bits_ = uint8_t(bits & 0x7f);
    return s;
  }
  constexpr bool Contains(TwwFilterDialogOption o) const { return (bits_ >> o) & 1u; }
  constexpr void Include(TwwFilterDialogOption o) { bits_ |= uint8_t(1u << o); }
  constexpr void Exclude(TwwFilterDialogOption o) { bits_ &= uint8_t(~(1u << o)); }
  constexpr uint8_t Bits() const { return bits_; }
  friend constexpr bool operator==(TwwFilterDialogOptions, TwwFilterDialogOptions) = default;

private:
  uint8_t bits_ = 0;
};

// [fdShowCaseSensitive, fdShowOKCancel, fdShowViewSummary, fdShowFieldOrder, fdShowValueRangeTab] = 62
inline constexpr TwwFilterDialogOptions kDefaultFilterDialogOptions =
    TwwFilterDialogOptions::FromBits(62);

enum TwwFilterMethodAll : uint8_t { fdByFilter, fdByQueryModify, fdByQueryParams };
// fdByFilter..fdByQueryModify; fdByQueryParams may still be set from code.
using TwwFilterMethod = TwwFilterMethodAll;

enum TwwDefaultFilterBy : uint8_t { fdSmartFilter, fdFilterByRange, fdFilterByValue };
enum TwwFilterOptimization : uint8_t { fdNone, fdUseAllIndexes, fdUseActiveIndex };
enum TwwFilterDialogSort : uint8_t { fdSortByFieldNo, fdSortByFieldName };

// ---------------------------------------------------------------------------
// One criterion.

struct TwwFieldInfo {
  AnsiString FieldName;     // the dataset FieldName; derived from DisplayLabel when empty
  AnsiString DisplayLabel;  // the field as the dialog lists it; one criterion per label
  TwwFilterMatchType MatchType = fdMatchStart;
  AnsiString FilterValue;   // criterion text of a value criterion
  AnsiString MinValue;      // start of a range; empty = open
  AnsiString MaxValue;      // end of a range; empty = open
  bool CaseSensitive = false;
  bool NonMatching = false; // inverts the result; ignored for fdMatchRange
};

// A list of criteria that owns its entries; ANDed in list order.
using TwwFieldInfoList = std::vector<std::unique_ptr<TwwFieldInfo>>;

// One field the criteria dialog may offer.
struct TwwDBFieldInfo {
  AnsiString FieldName;          // for a query, a name unique in the list
  AnsiString OriginalFieldName;  // the field's name in its table
  AnsiString TableAlias;         // empty for a table dataset
  TFieldType FieldType = ftUnknown;
  AnsiString DisplayLabel;       // what the dialog lists
};

using TwwDBFieldInfoList = std::vector<std::unique_ptr<TwwDBFieldInfo>>;

// ---------------------------------------------------------------------------
// The operator words of the criterion text.

class TwwFieldOperators {
public:
  TwwFieldOperators();

  const AnsiString& OrChar() const { return FOrChar; }
  const AnsiString& AndChar() const { return FAndChar; }
  const AnsiString& NullChar() const { return FNullChar; }
  // Each setter trims blanks and tabs from a changed word, then warns
  // "Operators do not have a unique value." when two words are equal without
  // regard to case. The word is stored either way.
  void SetOrChar(const AnsiString& Value) { SetOperator(FOrChar, Value); }
  void SetAndChar(const AnsiString& Value) { SetOperator(FAndChar, Value); }
  void SetNullChar(const AnsiString& Value) { SetOperator(FNullChar, Value); }

  // Bumped on every stored change, so a prepared matcher knows to re-read.
  uint64_t Generation() const { return FGeneration; }

private:
  void SetOperator(AnsiString& Word, const AnsiString& Value);

  AnsiString FOrChar;
  AnsiString FAndChar;
  AnsiString FNullChar;
  uint64_t FGeneration = 0;
};

// ---------------------------------------------------------------------------
// Services the GUI layer registers. Without them messages go to standard error
// and the cursor is left alone, so this library runs headless.

namespace wwfilter {

enum class TMsgKind { Warning, Error, Information };  // the box's caption

// Shows text in a message box with the kind's caption and one OK button, no
// help context; returns when the box is closed.
using TMessageBoxFn = std::function<void(const AnsiString& Text, TMsgKind Kind)>;
void SetMessageBox(TMessageBoxFn Fn);
void ShowMessageBox(const AnsiString& Text, TMsgKind Kind);

// Sets the screen cursor: true the hourglass, false the default.
using TScreenCursorFn = std::function<void(bool Hourglass)>;
void SetScreenCursor(TScreenCursorFn Fn);
void ScreenCursor(bool Hourglass);

}  // namespace wwfilter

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
  // the tables of the statement's FROM list, and the rewrite of the statement
  // with condition lines built from the criteria.
  void BuildQueryFieldInfos();
  // Raises, before the query is touched, what BuildConditionLines raises, and
  // EDatabaseError for a statement with a LIMIT at its top (the conditions
  // would change which rows it keeps).
  void ApplyQueryFilter();
  // Puts the condition lines into the query's statement.
  void InsertWhereClause(const std::vector<AnsiString>& Lines);
  // The condition lines of the criteria in force. False, after the warning
  // box, when a criterion's field is in none of the FROM tables; raises
  // EConvertError for a date or time that does not convert (quoting it as
  // typed) and for a value holding a NUL byte.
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
// The criterion text: words, double-quoted words, the Or and And words.

// Options of NextWord; every caller in the record filter uses all three.
enum TwwNextWordOption : uint8_t { wwnwoSkipBlanks = 1, wwnwoQuotedWords = 2, wwnwoStripQuotes = 4 };

// The word scanner. Position counts from 1; Delimiters holds the characters
// that are words of their own. See the .cpp for the exact rules.
void NextWord(std::string_view Text, int& Position, unsigned Options,
              std::string_view Delimiters, AnsiString& Word);

// Tells whether Text holds an Or or an And word from its second word on, and
// which one sets the mode; OperatorWord is OrChar, AndChar or empty.
void FindSearchOperator(std::string_view Text, const TwwFieldOperators& Operators,
                        bool& OrFound, bool& AndFound, AnsiString& OperatorWord);

// Reads the next term (words joined by single blanks up to OperatorWord).
// Position starts at 1 and becomes -1 after the last term.
void NextSearchTerm(std::string_view Text, const AnsiString& OperatorWord, int& Position,
                    AnsiString& Term);

// A criterion text split once into its mode and terms, as the matcher uses it.
struct TwwParsedCriterion {
  bool OrMode = false;
  AnsiString OperatorWord;
  std::vector<AnsiString> Terms;  // always at least one entry
};
// The mode comes from Text; with FoldCase the terms are read from Text
// ASCII upper-cased, as the matcher reads them for a case-blind criterion.
TwwParsedCriterion ParseCriterionText(std::string_view Text, const TwwFieldOperators& Operators,
                                      bool FoldCase = false);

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

// ASCII upper-casing: a..z become A..Z, every other byte stays.
AnsiString AsciiUpper(std::string_view Text);
bool SameTextAscii(std::string_view A, std::string_view B);

// The FieldName of the first field of DataSet whose display label equals Name
// exactly, "~" read as a blank on both sides; empty when none.
AnsiString FieldNameFromDisplayLabel(TDataSet* DataSet, const AnsiString& Name);
