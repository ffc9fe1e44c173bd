// The text table of the data-aware pack: every caption, hint and message
// of the criteria dialog, its summary and the lookup dialog. One global
// table, made on first use and holding the defaults until code changes it.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

// A set of font styles, one bit per style (bit n = value n).
enum TFontStyle : uint8_t { fsBold, fsItalic, fsUnderline, fsStrikeOut };

class TFontStyles {
public:
  constexpr TFontStyles() = default;
  constexpr TFontStyles(std::initializer_list<TFontStyle> styles) {
    for (TFontStyle s : styles) bits_ |= uint8_t(1u << s);
  }
  constexpr bool Contains(TFontStyle s) const { return (bits_ >> s) & 1u; }
  constexpr bool Empty() const { return bits_ == 0; }
  constexpr uint8_t Bits() const { return bits_; }
  friend constexpr bool operator==(TFontStyles, TFontStyles) = default;

private:
  uint8_t bits_ = 0;
};

// Texts of the criteria dialog and of its search summary.
struct TwwFilterDialogIntl {
  std::string BtnViewSummary = "View Su&mmary";
  std::string BtnViewSummaryHint = "View summary of current search criteria";
  std::string BtnNewSearch = "&New Search";
  std::string BtnNewSearchHint = "Start a new search";
  std::string FieldOrderLabel = "Field Order";
  std::string FieldOrderHint = "Sort field list alphabetically or in their natural logical order";
  std::string AlphabeticLabel = "Alpha&betic";
  std::string LogicalLabel = "&Logical";
  std::string AllFieldsLabel = "&All";
  std::string SearchedFieldsLabel = "&Searched";
  std::string StartingRangeLabel = "&Starting Range";
  std::string StartingRangeHint = "Enter starting range for field";
  std::string EndingRangeLabel = "En&ding Range";
  std::string EndingRangeHint = "Enter ending range for field";
  std::string BtnClearMin = "&Clear";
  std::string BtnClearMinHint = "Clear starting range for field";
  std::string BtnClearMax = "Cl&ear";
  std::string BtnClearMaxHint = "Clear ending range for field";
  std::string BtnClearFilterValue = "&Clear";
  std::string BtnClearFilterValueHint = "Clear the current field's search value";
  std::string ByValueLabel = "By &Value";
  std::string ByRangeLabel = "By &Range";
  std::string FieldValueLabel = "Field &Value";
  std::string FieldValueHint = "Enter field's search value";
  std::string SearchTypeLabel = "Search Type";
  std::string SearchTypeHint = "Specify how the Field Value should be compared";
  std::string MatchExactLabel = "&Exact Match";
  std::string MatchStartLabel = "&Partial Match at Beginning";
  std::string MatchAnyLabel = "Partial Match Any&where";
  std::string CaseSensitiveLabel = "Case Sensi&tive";
  std::string CaseSensitiveHint = "Searching is case-sensitive";
  std::string NonMatchingLabel = "N&on-matching records";
  std::string NonMatchingHint = "Show records that do not match the field value criteria";
  std::string FieldsLabel = "&Fields";
  std::string ValueRangeTabHint = "Search fields by value or by range";
  std::string AllSearchedTabHint = "Show all fields or only currently searched fields";

  // The search summary.
  std::string SummaryWindowTitle = "Show Search Summary";
  std::string SummaryFieldLabel = "Field";
  std::string SummarySearchLabel = "Search Type";
  std::string SummaryValueLabel = "Value";
  std::string ViewSummaryNotText = "NOT";
};

// Texts of the lookup dialog.
struct TwwSearchDialogIntl {
  std::string SearchCharactersLabel = "&Search Characters";
  std::string SearchByLabel = "Search &By";
};

// Messages the pack's dialogs show to the user.
struct TwwUserMessagesIntl {
  std::string FilterDlgNoCriteria = "You have not selected any search criteria";
  std::string SearchTableNotDistinct =
      "Your SearchTable and ShadowSearchTable must reference two distinct TwwTable objects, "
      "but each must reference the same physical table.";
  std::string SearchTableNotSamePhysical =
      "Your SearchTable and ShadowSearchTable must reference two distinct TwwTable objects, "
      "and each must reference the same physical table.";
  std::string SearchTableCannotOpen = "Unable to open search or lookup table.";
  std::string SearchTableNotActive = "Search Table is not active.";
};

class TwwIntl {
public:
  TwwFilterDialogIntl FilterDialog;
  TwwSearchDialogIntl SearchDialog;
  TwwUserMessagesIntl UserMessages;
  std::string BtnOKCaption = "&OK";
  std::string BtnCancelCaption = "Cancel";
  bool OKCancelBitmapped = true;
  TFontStyles DialogFontStyle;  // none: regular weight
};

// The one global text table.
TwwIntl& wwIntl();

// A caption without its accelerator marks: every "&" removed.
std::string StripAccelerators(const std::string& caption);
