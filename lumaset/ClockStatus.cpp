/*
 * Formats a TDateTime through a pattern of letter runs and shows the result in a sunken-panel
 * label that a 500 ms timer refreshes. FormatDateTime walks the pattern left to right. It copies
 * quoted text as it stands, writes am/pm markers, and turns runs of d, y, m, h, n, s, t and c into
 * date and time parts; some runs call it again with fixed patterns. The label keeps format_ and
 * borderWidth_ and renders again on each tick or SetFormat. WidestText renders sample moments to
 * size the label.
 */
#include "ClockStatus.h"

#include <cctype>
#include <cmath>

namespace {

const char* const kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                               "July",    "August",   "September", "October", "November", "December"};

// Not "literal" + temporary: gcc 12 at -O3 warns falsely about it (-Wrestrict).
std::string twoDigits(int v) { return std::string(v < 10 ? "0" : "").append(std::to_string(v)); }

// Only s is lowered, so word must be given in lower case; a word running past the end of s does
// not match.
bool startsWithNoCase(const std::string& s, std::size_t at, const char* word) {
  for (std::size_t k = 0; word[k] != '\0'; ++k) {
    if (at + k >= s.size() || std::tolower(static_cast<unsigned char>(s[at + k])) != word[k]) return false;
  }
  return true;
}

}  // namespace

std::string FormatDateTime(const std::string& format, TDateTime value) {
  int year, month, day, hour, minute, second, msec;
  DecodeDate(value, year, month, day);
  // The weekday index below adds 7 before the last modulo so days before day 0 stay in 0..6: value
  // -1 gives (-1 + 7 + 6) % 7 = 5, Friday.
  DecodeTime(value, hour, minute, second, msec);
  // Day 0 (30 December 1899) was a Saturday.
  int weekday = static_cast<int>(((static_cast<long long>(std::floor(value)) % 7) + 7 + 6) % 7);

  // A 12-hour marker anywhere in the pattern makes every h run 12-hour, even one written before
  // the marker.
  bool clock12 = false;
  for (std::size_t k = 0; k < format.size(); ++k) {
    if (startsWithNoCase(format, k, "am/pm") || startsWithNoCase(format, k, "a/p") ||
        startsWithNoCase(format, k, "ampm")) {
      clock12 = true;
    }
  }

  std::string out;
  std::size_t i = 0;
  // Counts the case-insensitive repeats of c from i; it is at least 1, since c comes from
  // format[i].
  auto run = [&](char c) {
    std::size_t n = 0;
    while (i + n < format.size() && std::tolower(static_cast<unsigned char>(format[i + n])) == c) ++n;
    return n;
  };
  bool afterHour = false;
  while (i < format.size()) {
    char c = static_cast<char>(std::tolower(static_cast<unsigned char>(format[i])));
    if (format[i] == '"' || format[i] == '\'') {
      // An unclosed quote takes the rest of the pattern as literal text.
      std::size_t close = format.find(format[i], i + 1);
      out += format.substr(i + 1, close == std::string::npos ? std::string::npos : close - i - 1);
      i = close == std::string::npos ? format.size() : close + 1;
      continue;
    }
    if (startsWithNoCase(format, i, "am/pm")) {
      bool upper = std::isupper(static_cast<unsigned char>(format[i])) != 0;
      out += hour < 12 ? (upper ? "AM" : "am") : (upper ? "PM" : "pm");
      i += 5;
      continue;
    }
    if (startsWithNoCase(format, i, "a/p")) {
      out += hour < 12 ? (std::isupper(static_cast<unsigned char>(format[i])) ? "A" : "a")
                       : (std::isupper(static_cast<unsigned char>(format[i])) ? "P" : "p");
      i += 3;
      continue;
    }
    if (startsWithNoCase(format, i, "ampm")) {
      out += hour < 12 ? "AM" : "PM";
      i += 4;
      continue;
    }
    std::size_t n = run(c);
    switch (c) {
      // Only one c is consumed, so "cc" writes the full date and time twice.
      case 'c':
        out += FormatDateTime("m/d/yyyy", value);
        if (hour != 0 || minute != 0 || second != 0) out.append(" ").append(FormatDateTime("h:mm:ss AMPM", value));
        i += 1;
        continue;
      case 'd':
        // Runs longer than six consume only six: "ddddddd" gives the long date followed by the
        // plain day number.
        if (n >= 6) out += FormatDateTime("dddd, mmmm d, yyyy", value), n = 6;
        else if (n == 5) out += FormatDateTime("m/d/yyyy", value);
        else if (n == 4) out += kDays[weekday];
        else if (n == 3) out += std::string(kDays[weekday]).substr(0, 3);
        else if (n == 2) out += twoDigits(day);
        else out += std::to_string(day);
        i += n;
        continue;
      case 'y':
        // One or two y give the year modulo 100 with two digits; three or more give the full year.
        out += n <= 2 ? twoDigits(year % 100) : std::to_string(year);
        i += n;
        continue;
      case 'm':
        // afterHour stays set across other letters until an m run uses it, so in "h:mm:mm" the
        // first mm is minutes and the second is the month.
        if (afterHour && n <= 2) {
          out += n == 2 ? twoDigits(minute) : std::to_string(minute);
        } else if (n >= 4) {
          // n is capped at 4, so "mmmmm" gives the full month name and then the month number.
          out += kMonths[month - 1], n = 4;
        } else if (n == 3) {
          out += std::string(kMonths[month - 1]).substr(0, 3);
        } else {
          out += n == 2 ? twoDigits(month) : std::to_string(month);
        }
        afterHour = false;
        i += n;
        continue;
      case 'h': {
        int h = hour;
        // Hour 0 shows as 12 and hour 13 as 1.
        if (clock12) h = hour % 12 == 0 ? 12 : hour % 12;
        out += n >= 2 ? twoDigits(h) : std::to_string(h);
        afterHour = true;
        // At most two h are consumed, so "hhh" gives a two-digit hour followed by a one-digit
        // hour.
        i += n >= 2 ? 2 : 1;
        continue;
      }
      case 'n':
        out += n >= 2 ? twoDigits(minute) : std::to_string(minute);
        i += n >= 2 ? 2 : 1;
        continue;
      case 's':
        out += n >= 2 ? twoDigits(second) : std::to_string(second);
        i += n >= 2 ? 2 : 1;
        continue;
      case 't':
        out += FormatDateTime(n >= 2 ? "h:mm:ss AMPM" : "h:mm AMPM", value);
        i += n >= 2 ? 2 : 1;
        continue;
      default:
        out += format[i];
        ++i;
    }
  }
  return out;
}

// Refresh at the end shows the text at once instead of after the first 500 ms tick.
TRzClockStatus::TRzClockStatus(QWidget* parent) : QLabel(parent), timer_(new TTimer(this)) {
  setFrameShape(QFrame::Panel);
  setFrameShadow(QFrame::Sunken);
  setLineWidth(borderWidth_);
  setIndent(winhost::scaled(this, 4));
  timer_->SetInterval(500);
  timer_->OnTimer = [this](TObject*) { Refresh(); };
  timer_->SetEnabled(true);
  Refresh();
}

void TRzClockStatus::SetFormat(const std::string& format) {
  format_ = format;
  Refresh();
}

void TRzClockStatus::SetBorderWidth(int width) {
  borderWidth_ = width;
  setLineWidth(width);
}

void TRzClockStatus::Refresh() {
  QString text = winhost::fromAnsi(FormatDateTime(format_, winhost::now()));
  // Skipping equal text keeps textChanges_ counting only real changes, though the timer fires
  // twice a second.
  if (text == this->text()) return;
  setText(text);
  ++textChanges_;
}

QString TRzClockStatus::WidestText() const {
  const QFontMetrics fm(font());
  QString widest;
  int most = -1;
  // Days 22 to 28 give two-digit days and all seven weekdays in every month, and hours 10 and 22
  // give two-digit hours on both sides of noon; on a tie the first text found is kept.
  for (int month = 1; month <= 12; ++month)
    for (int day = 22; day <= 28; ++day)
      for (int hour : {10, 22}) {
        const QString text =
            winhost::fromAnsi(FormatDateTime(format_, EncodeDate(2026, month, day) + EncodeTime(hour, 59, 59, 0)));
        if (const int w = fm.horizontalAdvance(text); w > most) most = w, widest = text;
      }
  return widest;
}
