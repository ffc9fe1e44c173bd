/*
 * Tests FormatDateTime against a table of format strings, and a TRzClockStatus pane whose time
 * comes from a ScriptedDesktop. The desk sets the time with setNow and moves the pane's timer
 * forward with advance. So the pane test can count repaints through TextChanges without waiting on
 * a real clock. needQt creates the QApplication once per process, before any widget is built.
 */
#include <gtest/gtest.h>

#include <QApplication>

#include "ClockStatus.h"
#include "ScriptedDesktop.h"

namespace {
int argc = 1;
// QApplication keeps a reference to argc and uses argv, so both live at namespace scope for the
// whole process rather than on needQt's stack.
char arg0[] = "lumaset_tests";
char* argv[] = {arg0, nullptr};
void needQt() {
  if (QApplication::instance() == nullptr) new QApplication(argc, argv);
}
}  // namespace

TEST(DateTimeFormat, FormatsTheWaysTheClockAndOthersAsk) {
  TDateTime afternoon = EncodeDate(2026, 12, 15) + EncodeTime(14, 5, 9, 0);
  // Midnight on a leap day: hour zero shows as 12 AM, and "c" leaves the time off entirely when it
  // is zero.
  TDateTime morning = EncodeDate(2000, 2, 29) + EncodeTime(0, 0, 0, 0);
  struct {
    const char* format;
    TDateTime when;
    const char* text;
  } cases[] = {
      {"dddddd tt", afternoon, "Tuesday, December 15, 2026 2:05:09 PM"},
      {"dddddd tt", morning, "Tuesday, February 29, 2000 12:00:00 AM"},
      {"ddddd", afternoon, "12/15/2026"},
      {"t", afternoon, "2:05 PM"},
      {"c", afternoon, "12/15/2026 2:05:09 PM"},
      {"c", morning, "2/29/2000"},
      {"yyyy-mm-dd hh:nn:ss", afternoon, "2026-12-15 14:05:09"},
      {"d/m/yy", afternoon, "15/12/26"},
      {"ddd mmm", afternoon, "Tue Dec"},
      {"h:mm am/pm", afternoon, "2:05 pm"},
      {"h:mm A/P", afternoon, "2:05 P"},
      {"'at' hh\"h\"", afternoon, "at 14h"},
  };
  // Streaming the format names the failing case in the report.
  for (const auto& c : cases) EXPECT_EQ(FormatDateTime(c.format, c.when), c.text) << c.format;
}

TEST(ClockPane, RefreshesEvery500msAndRepaintsOnlyOnChange) {
  needQt();
  winhost::ScriptedDesktop desk;
  desk.setNow(EncodeDate(2026, 12, 15) + EncodeTime(9, 0, 0, 0));
  TRzClockStatus clock(nullptr);
  clock.SetFormat("dddddd tt");
  EXPECT_EQ(clock.text().toStdString(), "Tuesday, December 15, 2026 9:00:00 AM");
  EXPECT_EQ(clock.Timer()->Interval(), 500);
  EXPECT_TRUE(clock.Timer()->Enabled());
  // Taken after SetFormat, so the count covers only what the timer's ticks change.
  int changes = clock.TextChanges();
  desk.advance(500);  // 09:00:00.5 on a clock that stands still: same text
  EXPECT_EQ(clock.TextChanges(), changes);
  // One second later plus one 500 ms tick gives exactly one new text.
  desk.setNow(EncodeDate(2026, 12, 15) + EncodeTime(9, 0, 1, 0));
  desk.advance(500);
  EXPECT_EQ(clock.TextChanges(), changes + 1);
  EXPECT_EQ(clock.text().toStdString(), "Tuesday, December 15, 2026 9:00:01 AM");
}
