/*
 * Builds messages from a format string and a list of typed arguments, and converts between
 * calendar dates or clock times and TDateTime values. A date is encoded as its day count from 1
 * January of year 1, less 693594, so that the header's zero day gives 0. Decoding undoes this by
 * taking off 400-, 100-, 4- and 1-year cycles. Now calls a replaceable clock kept in a
 * function-local static, which is host local time by default, and CurrentYear decodes its result.
 */
#include "SysUtils.h"

#include <cmath>
#include <cstdio>
#include <ctime>

// Scans fmt once, with next as the index of the argument still to be used. A directive takes that
// argument only when its kind matches, so Format("%d-%s", {"a"}) gives "%d-a": the %d is copied
// unchanged and "a" is left for %s.
std::string Format(std::string_view fmt, const std::vector<FormatArg>& args) {
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < fmt.size(); ++i) {
    char c = fmt[i];
    if (c != '%') {
      out += c;
      continue;
    }
    if (i + 1 < fmt.size() && fmt[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    // Directive: %[-][width][.prec]type
    size_t start = i++;
    std::string spec = "%";
    // Flags, width and precision are gathered into spec and handed to snprintf as they are.
    while (i < fmt.size() && (fmt[i] == '-' || (fmt[i] >= '0' && fmt[i] <= '9') || fmt[i] == '.')) {
      spec += fmt[i++];
    }
    // A '%' with no type letter before the end is copied out together with the rest of fmt.
    if (i >= fmt.size()) {
      out.append(fmt.substr(start));
      break;
    }
    char type = fmt[i];
    std::string directive(fmt.substr(start, i - start + 1));
    if (next >= args.size()) {
      out += directive;
      continue;
    }
    const FormatArg& arg = args[next];
    char buf[128];
    bool done = false;
    switch (type) {
      case 'd':
      case 'u':
        if (auto* v = std::get_if<int64_t>(&arg)) {
          std::snprintf(buf, sizeof buf, (spec + "lld").c_str(), static_cast<long long>(*v));
          done = true;
        }
        break;
      case 'x':
      case 'X':
        if (auto* v = std::get_if<int64_t>(&arg)) {
          // The value is cut to 32 bits first, so -1 prints as "ffffffff" under %x.
          std::snprintf(buf, sizeof buf, (spec + (type == 'x' ? "llx" : "llX")).c_str(),
                        static_cast<unsigned long long>(static_cast<uint32_t>(*v)));
          done = true;
        }
        break;
      case 'f':
      case 'g':
      case 'e':
        if (auto* v = std::get_if<double>(&arg)) {
          std::snprintf(buf, sizeof buf, (spec + type).c_str(), *v);
          done = true;
        }
        break;
      case 's':
        if (auto* v = std::get_if<std::string>(&arg)) {
          out += *v;
          ++next;
          continue;
        }
        break;
      default:
        break;
    }
    if (done) {
      out += buf;
      ++next;
    } else {
      out += directive;
    }
  }
  return out;
}

bool IsLeapYear(int year) {
  return (year % 4 == 0) && (year % 100 != 0 || year % 400 == 0);
}

static int DaysInMonth(int year, int month) {
  static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

bool TryEncodeDate(int year, int month, int day, TDateTime& out) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) {
    return false;
  }
  // day becomes the day of the year: the lengths of the months before month are added to it.
  for (int m = 1; m < month; ++m) day += DaysInMonth(year, m);
  int y = year - 1;
  // Counting 1 January of year 1 as day 1, the result is that count less 693594, so that day
  // itself gives 1 - 693594 = -693593.
  long days = static_cast<long>(y) * 365 + y / 4 - y / 100 + y / 400 + day - 693594;
  out = static_cast<TDateTime>(days);
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime dt;
  if (!TryEncodeDate(year, month, day, dt)) throw Exception("Invalid argument to date encode");
  return dt;
}

bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& out) {
  if (hour < 0 || hour > 23 || min < 0 || min > 59 || sec < 0 || sec > 59 || msec < 0 || msec > 999) {
    return false;
  }
  // The time is a fraction of a day in milliseconds: 12:00:00.000 gives 43200000 / 86400000 = 0.5.
  out = (hour * 3600000.0 + min * 60000.0 + sec * 1000.0 + msec) / 86400000.0;
  return true;
}

TDateTime EncodeTime(int hour, int min, int sec, int msec) {
  TDateTime t;
  if (!TryEncodeTime(hour, min, sec, msec, t)) throw Exception("Invalid argument to time encode");
  return t;
}

void DecodeDate(TDateTime dt, int& year, int& month, int& day) {
  // Day number counted from 1 January of year 1.
  long t = static_cast<long>(std::floor(dt)) + 693594;
  // Values before 1 January of year 1 decode to 0/0/0.
  if (t <= 0) {
    year = month = day = 0;
    return;
  }
  --t;
  const long d400 = 146097, d100 = 36524, d4 = 1461;
  long y = 1;
  y += 400 * (t / d400);
  t %= d400;
  long i = t / d100;
  // Only the last day of a 400-year cycle gives 4 here. It is the leap day that closes the fourth
  // century, so it is put back into century 3. The same holds below for the last day of a leap
  // year in a 4-year cycle.
  if (i == 4) i = 3;
  y += 100 * i;
  t -= i * d100;
  y += 4 * (t / d4);
  t %= d4;
  i = t / 365;
  if (i == 4) i = 3;
  y += i;
  t -= i * 365;
  year = static_cast<int>(y);
  month = 1;
  while (t >= DaysInMonth(year, month)) {
    t -= DaysInMonth(year, month);
    ++month;
  }
  day = static_cast<int>(t) + 1;
}

void DecodeTime(TDateTime dt, int& hour, int& min, int& sec, int& msec) {
  double frac = dt - std::floor(dt);
  long ms = std::lround(frac * 86400000.0);
  // Rounding can reach a whole day for a fraction just below 1, so the value is held at
  // 23:59:59.999 rather than giving hour 24.
  if (ms >= 86400000) ms = 86399999;
  hour = static_cast<int>(ms / 3600000);
  min = static_cast<int>(ms / 60000 % 60);
  sec = static_cast<int>(ms / 1000 % 60);
  msec = static_cast<int>(ms % 1000);
}

namespace {

TDateTime HostNow() {
  std::timespec ts{};
  std::timespec_get(&ts, TIME_UTC);
  std::tm local{};
  localtime_r(&ts.tv_sec, &local);
  return EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) +
         EncodeTime(local.tm_hour, local.tm_min, local.tm_sec, int(ts.tv_nsec / 1000000));
}

std::function<TDateTime()>& Clock() {
  static std::function<TDateTime()> clock = HostNow;
  return clock;
}

}  // namespace

TDateTime Now() { return Clock()(); }

// An empty function puts the host clock back.
void SetClock(std::function<TDateTime()> clock) { Clock() = clock ? std::move(clock) : HostNow; }

int CurrentYear() {
  int year = 0, month = 0, day = 0;
  DecodeDate(Now(), year, month, day);
  return year;
}
