// The clock pane of the status-pane pack: a sunken pane that shows the date
// and time in its Format and re-formats them every 500 ms, repainting only
// when the text has changed.
#pragma once

#include <QLabel>
#include <string>

#include "Controls.h"

// The date and time in a format of the class library's FormatDateTime, with
// the US English names and formats: d dd ddd dddd ddddd (short date)
// dddddd (long date "dddd, mmmm d, yyyy"), m mm mmm mmmm, yy yyyy, h hh,
// n nn, s ss, t (short time "h:mm AMPM"), tt (long time "h:mm:ss AMPM"),
// am/pm, a/p, ampm, c, "/" and ":" as separators, and quoted text.
std::string FormatDateTime(const std::string& format, TDateTime value);

class TRzClockStatus : public QLabel {
  Q_OBJECT
public:
  explicit TRzClockStatus(QWidget* parent);

  const std::string& Format() const { return format_; }
  void SetFormat(const std::string& format);
  void SetBorderWidth(int width);

  // Formats the clock's time now; repaints when the text changed.
  void Refresh();
  // The widest text the clock shows in its format and font: every weekday of
  // every month, with a two-digit day and hour, in the morning and the
  // afternoon.
  QString WidestText() const;
  // How often the text changed, for those who watch the pane.
  int TextChanges() const { return textChanges_; }
  TTimer* Timer() const { return timer_; }

private:
  std::string format_ = "c";
  int borderWidth_ = 0;
  int textChanges_ = 0;
  TTimer* timer_;
};
