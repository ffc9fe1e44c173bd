// The search summary: one row per criterion, worded by its kind.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <cstdlib>

#include "DialogTestUtil.h"

namespace {

// Copies the given criterion onto the heap, since the criteria list is filled here with unique
// pointers that it then owns.
std::unique_ptr<TwwFieldInfo> Criterion(TwwFieldInfo info) { return std::make_unique<TwwFieldInfo>(info); }

// A single criterion and the three cells its summary row should hold; `name` also becomes the
// generated test's name once non-alphanumerics are replaced.
struct SummaryCase {
  const char* name;
  TwwFieldInfo criterion;
  const char* field;
  const char* searchType;
  const char* value;
};

// A NonMatching value gets a "NOT " prefix. The value is also put in parentheses when an operator
// word follows its first word: "abc or xyz" becomes "NOT (abc or xyz)", but "or xyz" stays bare.
// Range rows build ">=" and "<=" parts, ignore NonMatching, and join both ends with ", ". An
// fdMatchEnd or fdMatchNone criterion leaves its whole row blank.
const SummaryCase kSummaryCases[] = {
    {"value as typed", {.DisplayLabel = "TITLE", .MatchType = fdMatchStart, .FilterValue = "abc"},
     "TITLE", "Partial Match at Beginning", "abc"},
    {"anywhere", {.DisplayLabel = "KEYWORDS", .MatchType = fdMatchAny, .FilterValue = "dog"},
     "KEYWORDS", "Partial Match Anywhere", "dog"},
    {"exact", {.DisplayLabel = "TITLE", .MatchType = fdMatchExact, .FilterValue = "Rain"},
     "TITLE", "Exact Match", "Rain"},
    {"non-matching word gets NOT and a blank",
     {.DisplayLabel = "TITLE", .MatchType = fdMatchStart, .FilterValue = "abc", .NonMatching = true},
     "TITLE", "Partial Match at Beginning", "NOT abc"},
    {"non-matching alternatives go in parentheses",
     {.DisplayLabel = "TITLE", .MatchType = fdMatchAny, .FilterValue = "abc or xyz", .NonMatching = true},
     "TITLE", "Partial Match Anywhere", "NOT (abc or xyz)"},
    {"non-matching required terms go in parentheses",
     {.DisplayLabel = "TITLE", .MatchType = fdMatchAny, .FilterValue = "abc and xyz", .NonMatching = true},
     "TITLE", "Partial Match Anywhere", "NOT (abc and xyz)"},
    {"an operator as first word is none",
     {.DisplayLabel = "TITLE", .MatchType = fdMatchAny, .FilterValue = "or xyz", .NonMatching = true},
     "TITLE", "Partial Match Anywhere", "NOT or xyz"},
    {"range with both ends", {.DisplayLabel = "CATEGORY", .MatchType = fdMatchRange, .MinValue = "100", .MaxValue = "300"},
     "CATEGORY", "By Range", ">=100, <=300"},
    {"range with a start only", {.DisplayLabel = "CATEGORY", .MatchType = fdMatchRange, .MinValue = "100"},
     "CATEGORY", "By Range", ">=100"},
    {"range with an end only", {.DisplayLabel = "CATEGORY", .MatchType = fdMatchRange, .MaxValue = "300"},
     "CATEGORY", "By Range", "<=300"},
    {"range with no ends", {.DisplayLabel = "CATEGORY", .MatchType = fdMatchRange}, "CATEGORY", "By Range", ""},
    {"range ignores non-matching",
     {.DisplayLabel = "CATEGORY", .MatchType = fdMatchRange, .MinValue = "5", .NonMatching = true},
     "CATEGORY", "By Range", ">=5"},
    {"match at the end leaves the row empty", {.DisplayLabel = "TITLE", .MatchType = fdMatchEnd, .FilterValue = "x"},
     "", "", ""},
    {"no match type leaves the row empty", {.DisplayLabel = "TITLE", .MatchType = fdMatchNone, .FilterValue = "x"},
     "", "", ""},
};

class SummaryRows : public ::testing::TestWithParam<SummaryCase> {};

// Cells is indexed as (column, row): row 0 holds the titles and row 1 holds the single criterion.
TEST_P(SummaryRows, WordTheCriterion) {
  TestApp();
  const SummaryCase& c = GetParam();
  TwwFieldInfoList criteria;
  criteria.push_back(Criterion(c.criterion));
  TwwFilterDialogView view;
  TwwFieldOperators operators;
  FillSearchSummary(view, operators, criteria);
  // Two rows: the title row plus one row for each criterion.
  ASSERT_EQ(view.RowCount(), 2);
  EXPECT_EQ(view.Cells(0, 1), c.field);
  EXPECT_EQ(view.Cells(1, 1), c.searchType);
  EXPECT_EQ(view.Cells(2, 1), c.value);
}

// GoogleTest parameter names may contain only letters, digits and '_', so "value as typed" becomes
// "value_as_typed".
INSTANTIATE_TEST_SUITE_P(Cases, SummaryRows, ::testing::ValuesIn(kSummaryCases),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           for (char& ch : n)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

// The fdMatchNone criterion still takes row 1 with empty cells, so KEYWORDS lands in row 2 and the
// count is 3 (titles plus two criteria).
TEST(Summary, TitlesRowCountAndEmptyRowsKeepTheirPlace) {
  TestApp();
  TwwFieldInfoList criteria;
  criteria.push_back(Criterion({.DisplayLabel = "TITLE", .MatchType = fdMatchNone}));
  criteria.push_back(Criterion({.DisplayLabel = "KEYWORDS", .MatchType = fdMatchAny, .FilterValue = "dog"}));
  TwwFilterDialogView view;
  FillSearchSummary(view, TwwFieldOperators(), criteria);
  EXPECT_EQ(view.RowCount(), 3);
  EXPECT_EQ(view.Cells(0, 0), "Field");
  EXPECT_EQ(view.Cells(1, 0), "Search Type");
  EXPECT_EQ(view.Cells(2, 0), "Value");
  EXPECT_EQ(view.Cells(0, 1), "");
  EXPECT_EQ(view.Cells(0, 2), "KEYWORDS");
  EXPECT_EQ(view.Caption(), "Show Search Summary");
}

// Whether "x|y" counts as holding an operator depends on the operators object passed to
// FillSearchSummary, not on fixed words; here "|" is set as the or-operator, so the value gets
// parentheses.
TEST(Summary, OperatorWordsOfTheComponentDecideTheParentheses) {
  TestApp();
  TwwFieldOperators operators;
  operators.SetOrChar("|");
  TwwFieldInfoList criteria;
  criteria.push_back(Criterion({.DisplayLabel = "TITLE", .MatchType = fdMatchAny, .FilterValue = "x|y",
                                .NonMatching = true}));
  TwwFilterDialogView view;
  FillSearchSummary(view, operators, criteria);
  EXPECT_EQ(view.Cells(2, 1), "NOT (x|y)");
}

// Range and match-at-end have no caption here, so the "By Range" text in the range rows is
// supplied by the summary itself.
TEST(Summary, MatchTypeCaptionsDropTheirAccelerators) {
  EXPECT_EQ(MatchTypeCaption(fdMatchStart), "Partial Match at Beginning");
  EXPECT_EQ(MatchTypeCaption(fdMatchAny), "Partial Match Anywhere");
  EXPECT_EQ(MatchTypeCaption(fdMatchExact), "Exact Match");
  EXPECT_EQ(MatchTypeCaption(fdMatchRange), "");
  EXPECT_EQ(MatchTypeCaption(fdMatchEnd), "");
}

TEST(Summary, LayoutAndTypingChangesNothing) {
  TestApp();
  TwwFieldInfoList criteria;
  criteria.push_back(Criterion({.DisplayLabel = "TITLE", .MatchType = fdMatchStart, .FilterValue = "abc"}));
  TwwFilterDialogView view;
  FillSearchSummary(view, TwwFieldOperators(), criteria);
  view.show();
  QApplication::processEvents();
  // The OK button's x is the centring formula (489 - 77) / 2 = 206. Its y is 9 + 154 + 9 = 172.
  EXPECT_EQ(view.Client()->width(), 489);
  EXPECT_EQ(view.Client()->height(), 206);
  EXPECT_EQ(view.StringGrid1->columnWidth(0), 120);
  EXPECT_EQ(view.StringGrid1->columnWidth(1), 140);
  EXPECT_EQ(view.StringGrid1->columnWidth(2), 197);
  EXPECT_EQ(view.FOKButton->x(), (489 - 77) / 2);
  EXPECT_EQ(view.FOKButton->y(), 9 + 154 + 9);
  EXPECT_GT(view.CancelBtn->y(), view.Client()->height());  // never seen

  // A double click on a value and typing change nothing: the grid is read-only.
  const QPoint cell = view.StringGrid1->visualItemRect(view.StringGrid1->item(1, 2)).center();
  usertest::DoubleClick(view.StringGrid1->viewport(), cell);
  QWidget* focus = QApplication::focusWidget();
  ASSERT_TRUE(focus == view.StringGrid1 || view.StringGrid1->isAncestorOf(focus)) << "the grid or its cell editor";
  usertest::Type(QStringLiteral("zzz"), &view);
  // F2 is pressed between the two typings so that both the plain-typing and the edit-key ways into
  // a cell are tried.
  usertest::Key(Qt::Key_F2, Qt::NoModifier, &view);
  usertest::Type(QStringLiteral("zzz"), &view);
  usertest::Key(Qt::Key_Return, Qt::NoModifier, &view);
  EXPECT_EQ(view.Cells(2, 1), "abc");
  EXPECT_GT(DistinctColours(view), 1);
  // A screenshot is written only when SCREENSHOT_DIR is set, so normal runs leave no files behind.
  if (const char* dir = std::getenv("SCREENSHOT_DIR")) view.grab().save(QString(dir) + "/search-summary.png");
}

// The text a person sees at `at` (the grid's own coordinates): a title or
// the text of the cell drawn there.
QString TextShownAt(QTableWidget* grid, QPoint at) {
  // childAt picks the topmost widget under the point, which may be the header, one of its
  // children, the viewport, or something else such as a scroll bar.
  QWidget* under = grid->childAt(at);
  QHeaderView* titles = grid->horizontalHeader();
  if (under != nullptr && (under == titles || titles->isAncestorOf(under))) {
    // The point is mapped into the header's own coordinates before logicalIndexAt, which expects
    // them.
    const int section = titles->logicalIndexAt(titles->mapFrom(grid, at));
    return titles->model()->headerData(section, Qt::Horizontal).toString();
  }
  // Cells are located in viewport coordinates. Any other widget under the point, or none, yields
  // an empty string.
  if (under == grid->viewport()) return grid->indexAt(grid->viewport()->mapFrom(grid, at)).data().toString();
  return {};
}

TEST(Summary, TitleRowStaysInSightWhileTheCursorMovesPastTheVisibleRows) {
  TestApp();
  TwwFieldInfoList criteria;
  // 15 criteria give 16 rows counting the title row, more than the grid shows at once, so the
  // cursor movement has to scroll.
  const int count = 15;  // more rows than the grid shows at once
  for (int i = 1; i <= count; ++i) {
    std::string label = "F";
    label += std::to_string(i);
    criteria.push_back(Criterion({.DisplayLabel = label, .MatchType = fdMatchStart, .FilterValue = "v"}));
  }
  TwwFilterDialogView view;
  FillSearchSummary(view, TwwFieldOperators(), criteria);
  usertest::ShowWindow(&view);
  QTableWidget* grid = view.StringGrid1;
  // Clicking row 1 and then pressing Down 14 times puts the current row at 15, which equals
  // `count`.
  usertest::Click(grid->viewport(), grid->visualItemRect(grid->item(1, 0)).center());
  for (int i = 1; i < count; ++i) usertest::Key(Qt::Key_Down, Qt::NoModifier, &view);
  ASSERT_EQ(grid->currentRow(), count) << "the cursor is on the last row";
  EXPECT_TRUE(grid->viewport()->rect().contains(grid->visualItemRect(grid->item(count, 0))))
      << "the last row is in sight";
  EXPECT_EQ(TextShownAt(grid, grid->viewport()->mapTo(grid, grid->visualItemRect(grid->item(count, 0)).center())),
            QStringLiteral("F15"));
  // The titles are probed 4 pixels below the top of the grid's contents rather than in the
  // scrolled area. They may be drawn by the header or by a cell; TextShownAt accepts either.
  const int top = grid->contentsRect().top() + 4;
  const char* const titles[] = {"Field", "Search Type", "Value"};
  for (int col = 0; col < 3; ++col) {
    // The probe sits 20 pixels inside each column's left edge. It is mapped from viewport
    // coordinates to grid coordinates because TextShownAt takes grid coordinates.
    const int x = grid->viewport()->mapTo(grid, QPoint(grid->columnViewportPosition(col) + 20, 0)).x();
    EXPECT_EQ(TextShownAt(grid, QPoint(x, top)).toStdString(), titles[col]) << "column " << col;
  }
}

TEST(Summary, RunsModallyThroughTheDesktopAndClosesWithOkOrEsc) {
  TestApp();
  winhost::ScriptedDesktop desk;
  TwwFilterDialog component;
  TwwFieldInfoList criteria;
  criteria.push_back(Criterion({.DisplayLabel = "TITLE", .MatchType = fdMatchStart, .FilterValue = "abc"}));
  std::string seen;
  // The desktop runs this answer when the dialog is shown modally. The answer records the value
  // cell, closes the dialog with Escape, and hands the dialog's own modal result back.
  desk.modalAnswers.push_back([&](TForm& form) {
    auto& view = dynamic_cast<TwwFilterDialogView&>(form);
    seen = view.Cells(2, 1);
    usertest::ShowWindow(&view);
    usertest::Key(Qt::Key_Escape, Qt::NoModifier, &view);
    return view.ModalResult();
  });
  ShowSearchSummary(component, criteria);
  EXPECT_EQ(seen, "abc");
  // modalForms records one caption for each form shown modally, so exactly one dialog was shown.
  ASSERT_EQ(desk.modalForms.size(), 1u);
  EXPECT_EQ(desk.modalForms[0], "Show Search Summary");
}

}  // namespace
