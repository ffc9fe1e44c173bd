// The criterion text: words, quotes, the Or and And words, terms.
#include <gtest/gtest.h>

#include "Wwfltdlg.h"

namespace {

// Splits text the way the parser does, calling NextWord from the one-based position p; an empty
// word is kept unless p has also left the text, so an empty quoted word in the middle still
// appears as "".
std::vector<std::string> Words(const std::string& text, const std::string& delims) {
  std::vector<std::string> out;
  int p = 1;
  std::string w;
  // guard caps the loop at 100 words in case NextWord stops moving p.
  for (int guard = 0; guard < 100; ++guard) {
    NextWord(text, p, wwnwoSkipBlanks | wwnwoQuotedWords | wwnwoStripQuotes, delims, w);
    if (w.empty() && (p < 1 || p > int(text.size()))) break;
    out.push_back(w);
    if (p > int(text.size())) break;
  }
  return out;
}

TEST(CriterionWords, SplitAtBlanksQuotesAndOneCharacterOperators) {
  struct Case {
    const char* text;
    const char* delims;
    std::vector<std::string> words;
  } cases[] = {
      {"cats or dogs", "", {"cats", "or", "dogs"}},
      {"  big \t dog ", "", {"big", "dog"}},
      {"\"big  dog\" x", "", {"big  dog", "x"}},
      {"\"unclosed words", "", {"unclosed words"}},
      {"\"quote'", "", {"quote"}},
      {"it's", "", {"it's"}},
      {"x|y", "|", {"x", "|", "y"}},
      {"xx|yy", "|", {"xx", "|", "yy"}},
      {"a\rb", "", {"a", "\r", "b"}},
      {"", "", {}},
      {"   ", "", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Words(c.text, c.delims), c.words) << c.text;
}

// Position 5 is the opening quote of "", so the word is empty and p moves to 7, past the closing
// quote; position 0 is outside the text, giving an empty word with p left at 0.
TEST(CriterionWords, EmptyQuotedWordIsEmpty) {
  int p = 5;
  std::string w = "junk";
  NextWord("cat \"\" dog", p, 7, "", w);
  EXPECT_EQ(w, "");
  EXPECT_EQ(p, 7);
  p = 0;
  NextWord("abc", p, 7, "", w);
  EXPECT_EQ(w, "");
  EXPECT_EQ(p, 0);
}

// orChar and andChar are the operator words set on TwwFieldOperators; fold asks ParseCriterionText
// to upper-case the terms.
struct ParseCase {
  const char* text;
  bool orMode;
  std::vector<std::string> terms;
  const char* orChar = "or";
  const char* andChar = "and";
  bool fold = true;
};

TEST(CriterionText, ModeAndTerms) {
  const ParseCase cases[] = {
      {"cats or dogs", true, {"CATS", "DOGS"}},
      {"dog and cat", false, {"DOG", "CAT"}},
      {"big   dog", false, {"BIG DOG"}},
      {"\"big  dog\"", false, {"BIG  DOG"}},
      {"or cats", false, {"OR CATS"}},
      {"cats or", true, {"CATS"}},
      {"a and b or c", false, {"A", "B OR C"}},
      {"a \"or\" b", true, {"A", "B"}},
      {"a OR b", true, {"A", "B"}},
      {"x|y", true, {"X", "Y"}, "|"},
      {"xx|yy", true, {"XX", "YY"}, "|"},
      {"x | y", true, {"X", "Y"}, "|"},
      {"cats and and dogs", false, {"CATS", "", "DOGS"}},
      {"cat \"\" dog", false, {"CAT"}},
      {"", false, {""}},
      {"null", false, {"NULL"}},
      {"cats or null", true, {"CATS", "NULL"}},
      {"Cats Or Dogs", true, {"Cats", "Dogs"}, "or", "and", false},
      // A one-letter Or word is a separator only in its own case: the terms are
      // read from the upper-cased text, where "x" no longer stands alone.
      {"axb", true, {"AXB"}, "x"},
  };
  for (const ParseCase& c : cases) {
    TwwFieldOperators ops;
    std::vector<std::string> warnings;
    // The hook captures any message raised while the operator words are set and is cleared again
    // before parsing, so parsing runs with no hook.
    wwfilter::SetMessageBox([&](const std::string& t, wwfilter::TMsgKind) { warnings.push_back(t); });
    ops.SetOrChar(c.orChar);
    ops.SetAndChar(c.andChar);
    wwfilter::SetMessageBox(nullptr);
    TwwParsedCriterion p = ParseCriterionText(c.text, ops, c.fold);
    EXPECT_EQ(p.OrMode, c.orMode) << c.text;
    EXPECT_EQ(p.Terms, c.terms) << c.text;
  }
}

// Going by the cases, an operator word at the very start of the text, or one after an empty quoted
// word, is not found, and only the first operator found is named.
TEST(CriterionText, FindSearchOperatorNamesTheWordThatSetsTheMode) {
  TwwFieldOperators ops;
  struct Case {
    const char* text;
    bool orFound, andFound;
    const char* word;
  } cases[] = {
      {"a or b and c", true, false, "or"},
      {"a and b or c", false, true, "and"},
      {"and b", false, false, ""},
      {"abc", false, false, ""},
      {"a \"\" or b", false, false, ""},
  };
  for (const Case& c : cases) {
    bool o = false, a = false;
    std::string w = "junk";
    FindSearchOperator(c.text, ops, o, a, w);
    EXPECT_EQ(o, c.orFound) << c.text;
    EXPECT_EQ(a, c.andFound) << c.text;
    EXPECT_EQ(w, c.word) << c.text;
  }
}

// p becomes -1 once the last term has been read and stays positive while terms remain, which is
// how a caller knows to stop.
TEST(CriterionText, NextSearchTermEndsWithMinusOne) {
  int p = 1;
  std::string term;
  NextSearchTerm("one two", "", p, term);
  EXPECT_EQ(term, "one two");
  EXPECT_EQ(p, -1);
  p = 1;
  NextSearchTerm("a or b", "or", p, term);
  EXPECT_EQ(term, "a");
  EXPECT_GT(p, 0);
  NextSearchTerm("a or b", "or", p, term);
  EXPECT_EQ(term, "b");
  EXPECT_EQ(p, -1);
}

}  // namespace
