/*
 * Splits criterion text into an Or/And mode and its terms, and supplies the ASCII helpers, the
 * operator-word setter and the label-to-field lookup behind that. NextWord is the single scanner:
 * FindSearchOperator calls it to pick the mode from the second word on, and NextSearchTerm calls
 * it to join words up to that operator word. ParseCriterionText runs the two in that order.
 * Messages and the cursor go through hooks that SetMessageBox and SetScreenCursor register;
 * without a hook, messages print to standard error and the cursor call does nothing.
 */
#include "Wwfltmdl.h"

#include <cstdio>
#include <utility>

// ---------------------------------------------------------------------------
// Services

namespace wwfilter {
namespace {
// A function-local static is constructed on first call, so a hook set during another file's static
// initialization still lands in a constructed object.
TMessageBoxFn& MessageBoxHook() {
  static TMessageBoxFn fn;
  return fn;
}
TScreenCursorFn& CursorHook() {
  static TScreenCursorFn fn;
  return fn;
}
}  // namespace

void SetMessageBox(TMessageBoxFn Fn) { MessageBoxHook() = std::move(Fn); }

// With no hook, the fallback prints, for example, "Warning: Operators do not have a unique value."
// to stderr.
void ShowMessageBox(const AnsiString& Text, TMsgKind Kind) {
  if (MessageBoxHook()) {
    MessageBoxHook()(Text, Kind);
    return;
  }
  const char* caption = Kind == TMsgKind::Error     ? "Error"
                        : Kind == TMsgKind::Warning ? "Warning"
                                                    : "Information";
  std::fprintf(stderr, "%s: %s\n", caption, Text.c_str());
}

void SetScreenCursor(TScreenCursorFn Fn) { CursorHook() = std::move(Fn); }

void ScreenCursor(bool Hourglass) {
  if (CursorHook()) CursorHook()(Hourglass);
}

}  // namespace wwfilter

// ---------------------------------------------------------------------------
// Text helpers

static char AsciiUpperChar(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

// Only a..z change; bytes outside ASCII pass through unchanged, so the result always has Text's
// length.
AnsiString AsciiUpper(std::string_view Text) {
  AnsiString out(Text);
  for (char& c : out) c = AsciiUpperChar(c);
  return out;
}

bool SameTextAscii(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i)
    if (AsciiUpperChar(A[i]) != AsciiUpperChar(B[i])) return false;
  return true;
}

// "  or\t" becomes "or"; a string of blanks and tabs only becomes empty.
static AnsiString TrimBlanksAndTabs(const AnsiString& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

// ---------------------------------------------------------------------------
// Operator words

TwwFieldOperators::TwwFieldOperators() : FOrChar("or"), FAndChar("and"), FNullChar("null") {}

// Value is compared before trimming, so " or " against a stored "or" still counts as a change and
// bumps FGeneration. The clash check runs on every call, changed or not.
void TwwFieldOperators::SetOperator(AnsiString& Word, const AnsiString& Value) {
  if (Value != Word) {
    Word = TrimBlanksAndTabs(Value);
    ++FGeneration;
  }
  if (SameTextAscii(FOrChar, FAndChar) || SameTextAscii(FOrChar, FNullChar) ||
      SameTextAscii(FAndChar, FNullChar))
    wwfilter::ShowMessageBox("Operators do not have a unique value.", wwfilter::TMsgKind::Warning);
}

// ---------------------------------------------------------------------------
// Scanners of the criterion text

// The word scanner, with positions counted from 1:
// - blanks and tabs before a word are skipped;
// - a double quote starts a word that runs to the next double quote (or the
//   end); its first character, and its last when that is a double or single
//   quote, are removed;
// - any other word runs up to a character below 33 or in Delimiters; when that
//   stretch is empty the one character at Position is the word.
void NextWord(std::string_view Text, int& Position, unsigned Options,
              std::string_view Delimiters, AnsiString& Word) {
  Word.clear();
  const int len = int(Text.size());
  // A Position outside 1..len returns an empty Word and leaves Position alone; callers stop on the
  // empty word.
  if (Position < 1 || Position > len) return;
  int p = Position - 1;  // 0-based
  if (Options & wwnwoSkipBlanks)
    while (p < len && (Text[p] == ' ' || Text[p] == '\t')) ++p;
  // Only blanks remained, so Position moves just past the end.
  if (p >= len) {
    Position = len + 1;
    return;
  }
  // For the text "a b" or c (starting with the quoted "a b") at 1, the closing quote is at index 4
  // and end is 5. Word is "a b" with its quotes, Position becomes 6, and stripping leaves a b.
  if ((Options & wwnwoQuotedWords) && Text[p] == '"') {
    size_t close = Text.find('"', size_t(p) + 1);
    size_t end = close == std::string_view::npos ? Text.size() : close + 1;
    Word.assign(Text.substr(size_t(p), end - size_t(p)));
    Position = int(end) + 1;
    if (Options & wwnwoStripQuotes) {
      Word.erase(0, 1);
      if (!Word.empty() && (Word.back() == '"' || Word.back() == '\'')) Word.pop_back();
    }
    return;
  }
  int q = p;
  while (q < len && static_cast<unsigned char>(Text[q]) >= 33 &&
         Delimiters.find(Text[q]) == std::string_view::npos)
    ++q;
  // A delimiter or control character stands alone: with the delimiter |, "x|y" yields x (Position
  // 2), then | (Position 3), then y.
  if (q == p) {
    Word.assign(1, Text[p]);
    Position = p + 2;
  } else {
    Word.assign(Text.substr(size_t(p), size_t(q - p)));
    Position = q + 1;
  }
}

static constexpr unsigned kWordOptions = wwnwoSkipBlanks | wwnwoQuotedWords | wwnwoStripQuotes;

void FindSearchOperator(std::string_view Text, const TwwFieldOperators& Operators,
                        bool& OrFound, bool& AndFound, AnsiString& OperatorWord) {
  OrFound = false;
  AndFound = false;
  AnsiString delims;
  // Single-character operator words become delimiters, so they split terms even without blanks
  // around them.
  if (Operators.OrChar().size() == 1) delims += Operators.OrChar();
  if (Operators.AndChar().size() == 1) delims += Operators.AndChar();
  int position = 1;
  AnsiString word;
  for (int n = 1;; ++n) {
    NextWord(Text, position, kWordOptions, delims, word);
    // The first word never counts as an operator, so the value "or" alone is a plain term and
    // leaves both flags false.
    if (n >= 2) {
      if (SameTextAscii(word, Operators.OrChar())) {
        OrFound = true;
        break;
      }
      if (SameTextAscii(word, Operators.AndChar())) {
        AndFound = true;
        break;
      }
    }
    if (position > int(Text.size()) || word.empty()) break;
  }
  OperatorWord = OrFound ? Operators.OrChar() : AndFound ? Operators.AndChar() : AnsiString();
}

void NextSearchTerm(std::string_view Text, const AnsiString& OperatorWord, int& Position,
                    AnsiString& Term) {
  const std::string_view delims =
      OperatorWord.size() == 1 ? std::string_view(OperatorWord) : std::string_view();
  Term.clear();
  AnsiString word;
  for (;;) {
    NextWord(Text, Position, kWordOptions, delims, word);
    // The operator word ends the term and is not added to it. With an empty OperatorWord, only an
    // empty word matches, which means the end of the text.
    if (SameTextAscii(word, OperatorWord)) break;
    if (!Term.empty() && !word.empty()) Term += ' ';
    Term += word;
    if (Position > int(Text.size()) || word.empty()) break;
  }
  // For "a or b", the first call returns a with Position 5, and the second returns b with Position
  // -1.
  if (Position > int(Text.size()) || word.empty()) Position = -1;
}

TwwParsedCriterion ParseCriterionText(std::string_view Text, const TwwFieldOperators& Operators,
                                      bool FoldCase) {
  TwwParsedCriterion parsed;
  bool orFound = false, andFound = false;
  FindSearchOperator(Text, Operators, orFound, andFound, parsed.OperatorWord);
  parsed.OrMode = orFound;
  // Folding keeps every byte's position, so terms split at the same places that FindSearchOperator
  // saw.
  const AnsiString folded = FoldCase ? AsciiUpper(Text) : AnsiString(Text);
  int position = 1;
  AnsiString term;
  // The do-while always adds at least one term: an empty Text gives Terms {""}.
  do {
    NextSearchTerm(folded, parsed.OperatorWord, position, term);
    parsed.Terms.push_back(term);
  } while (position != -1);
  return parsed;
}

// ---------------------------------------------------------------------------
// Field names and labels

AnsiString FieldNameFromDisplayLabel(TDataSet* DataSet, const AnsiString& Name) {
  // A null DataSet gives an empty name, the same as when no label matches.
  if (!DataSet) return AnsiString();
  auto sameWithTilde = [](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      char x = a[i] == '~' ? ' ' : a[i];
      char y = b[i] == '~' ? ' ' : b[i];
      if (x != y) return false;
    }
    return true;
  };
  // The first field in dataset order wins when two labels compare equal.
  for (int i = 0; i < DataSet->FieldCount(); ++i) {
    const TField& f = DataSet->Fields(i);
    if (sameWithTilde(f.DisplayLabel(), Name)) return f.FieldName();
  }
  return AnsiString();
}
