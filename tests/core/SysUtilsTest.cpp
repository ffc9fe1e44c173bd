/*
 * Checks the Format directives, including how unmatched ones are left as written, and the date
 * serials, which count days from 1899-12-30 in both directions and refuse invalid dates.
 */
#include "SysUtils.h"

#include <gtest/gtest.h>

struct FormatCase {
  const char* fmt;
  std::vector<FormatArg> args;
  const char* expected;
};

TEST(Format, FollowsTheClassLibraryDirectives) {
  const FormatCase cases[] = {
      {"Cannot open file %s", {std::string("a.zip")}, "Cannot open file a.zip"},
      {"(error $%.4x)", {int64_t{0x2108}}, "(error $2108)"},
      {"%d of %d", {int64_t{3}, int64_t{-7}}, "3 of -7"},
      {"100%%", {}, "100%"},
      {"missing %s", {}, "missing %s"},
      {"wrong kind %d", {std::string("x")}, "wrong kind %d"},
      {"trailing %", {}, "trailing %"},
  };
  // The format text is streamed as the failure message, so a failing case names itself.
  for (const auto& c : cases) {
    EXPECT_EQ(Format(c.fmt, c.args), c.expected) << c.fmt;
  }
}

TEST(DateTime, EncodesAndDecodesRoundTrip) {
  struct {
    int y, m, d;
    double serial;
  } cases[] = {{1899, 12, 30, 0}, {1900, 1, 1, 2}, {2000, 2, 29, 36585}, {1980, 1, 1, 29221}, {1, 1, 1, -693593}};
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(EncodeDate(c.y, c.m, c.d), c.serial);
    int y, m, d;
    DecodeDate(c.serial, y, m, d);
    // Packing year, month and day into one number, 2000-02-29 as 20000229, compares the whole date
    // at once.
    EXPECT_EQ(y * 10000 + m * 100 + d, c.y * 10000 + c.m * 100 + c.d);
  }
  TDateTime bad;
  EXPECT_FALSE(TryEncodeDate(2001, 2, 29, bad));
  EXPECT_THROW(EncodeDate(2000, 13, 1), Exception);
  int h, mi, s, ms;
  DecodeTime(EncodeDate(2020, 5, 6) + EncodeTime(13, 45, 30, 250), h, mi, s, ms);
  EXPECT_EQ(h * 10000000 + mi * 100000 + s * 1000 + ms, 134530250);
}
