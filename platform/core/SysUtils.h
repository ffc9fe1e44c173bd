// The class library's root exception, its silent abort, and the small
// formatting routine the system's messages are built with.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// Strings of the system are byte strings in the Windows ANSI code page.
using AnsiString = std::string;

// One argument of Format: an integer, a floating-point value or a string.
using FormatArg = std::variant<int64_t, double, std::string>;

// Formats in the manner of the class library: %d, %u, %x (with width and
// precision, "%.4x"), %s, %f/%g, "%%". A directive without an argument, or
// with one of the wrong kind, is replaced by its text unchanged.
std::string Format(std::string_view fmt, const std::vector<FormatArg>& args);

class Exception : public std::exception {
public:
  explicit Exception(std::string message, int helpContext = 0)
      : message_(std::move(message)), helpContext_(helpContext) {}
  ~Exception() override = default;

  const std::string& Message() const noexcept { return message_; }
  int HelpContext() const noexcept { return helpContext_; }
  const char* what() const noexcept override { return message_.c_str(); }

  // Lets a handler that caught a base reference ask for the most derived class.
  virtual const char* ClassName() const noexcept { return "Exception"; }

private:
  std::string message_;
  int helpContext_;
};

// The silent exception: the application's handler shows no box for it.
class EAbort : public Exception {
public:
  explicit EAbort(std::string message = "Operation aborted") : Exception(std::move(message)) {}
  const char* ClassName() const noexcept override { return "EAbort"; }
};

// Days since 30 December 1899; the fraction is the time of day.
using TDateTime = double;

TDateTime EncodeDate(int year, int month, int day);   // throws Exception on a bad date
TDateTime EncodeTime(int hour, int min, int sec, int msec);
bool TryEncodeDate(int year, int month, int day, TDateTime& out);
bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& out);
void DecodeDate(TDateTime dt, int& year, int& month, int& day);
void DecodeTime(TDateTime dt, int& hour, int& min, int& sec, int& msec);
bool IsLeapYear(int year);

// The clock the system reads today's date and the time from: the host's
// local time until a program puts another in place (the GUI layer puts its
// desktop's clock, which tests set).
TDateTime Now();
void SetClock(std::function<TDateTime()> clock);
// The year of Now().
int CurrentYear();
