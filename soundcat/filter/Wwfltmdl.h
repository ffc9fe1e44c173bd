// The criteria model of the record filter: the enumerations, the criterion
// and its list, the field descriptor, the operator words, the scanners of the
// criterion text and the ASCII helpers that the component, the matcher, the
// query road, the criteria dialog and its summary share. It knows none of
// them, and has no GUI dependency.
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

// ASCII upper-casing: a..z become A..Z, every other byte stays.
AnsiString AsciiUpper(std::string_view Text);
bool SameTextAscii(std::string_view A, std::string_view B);

// The FieldName of the first field of DataSet whose display label equals Name
// exactly, "~" read as a blank on both sides; empty when none.
AnsiString FieldNameFromDisplayLabel(TDataSet* DataSet, const AnsiString& Name);
