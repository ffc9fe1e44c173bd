// A desktop for tests: records every call, answers from preset queues (or with
// a safe default) and never shows anything. Its clock stands still until the
// test sets or advances it; advancing fires the timers that fall due.
//
//   winhost::ScriptedDesktop desk;            // installed until it goes away
//   desk.messageBoxAnswers.push_back(IDOK);
//   desk.modalAnswers.push_back([](TForm& f) { ...; return mrOk; });
//   desk.saveAnswers.push_back("C:\\out\\a.wav");
//   ... run the code ...
//   EXPECT_EQ(desk.messageBoxes.at(0).caption, "Clatterbox Sound Effects");
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Desktop.h"

namespace winhost {

class ScriptedDesktop : public Desktop {
public:
  ScriptedDesktop();
  ~ScriptedDesktop() override;
  ScriptedDesktop(const ScriptedDesktop&) = delete;
  ScriptedDesktop& operator=(const ScriptedDesktop&) = delete;

  // What was asked, in order.
  std::vector<MessageBoxRequest> messageBoxes;
  std::vector<MessageDlgRequest> messageDialogs;
  std::vector<SaveDialogRequest> saveDialogs;
  std::vector<ProgramLaunch> helpViewerLaunches;
  std::vector<PasswordRequest> passwordPrompts;
  std::vector<TCursor> cursors;
  std::vector<std::string> modalForms;  // the captions of forms run modally
  // Every call as one line ("messageBox: <text>", "cursor: -11", ...).
  std::vector<std::string> log;

  // Answers; an empty queue gives the default shown.
  std::deque<int> messageBoxAnswers;                      // IDOK
  std::deque<int> messageDialogAnswers;                   // the first of OK, Yes, Cancel offered
  std::deque<std::optional<std::string>> saveAnswers;     // Cancel
  std::deque<std::function<int(TForm&)>> modalAnswers;    // mrCancel
  std::deque<std::optional<std::string>> passwordAnswers; // Cancel
  bool helpViewerStarts = true;

  void setNow(TDateTime t) { now_ = t; }
  // Moves the clock on and fires, in time order, every active timer that
  // falls due on the way.
  void advance(int ms);
  // Fires one timer at once (when it is active).
  void fire(TTimer& timer);
  std::vector<TTimer*> activeTimers() const;

  int messageBox(const MessageBoxRequest& request) override;
  int messageDialog(const MessageDlgRequest& request) override;
  std::optional<std::string> saveFileName(const SaveDialogRequest& request) override;
  std::optional<std::string> askPassword(const PasswordRequest& request) override;
  bool startHelpViewer(const ProgramLaunch& launch) override;
  void cursorChanged(TCursor cursor) override;
  TDateTime now() override { return now_; }
  int showModal(TForm& form) override;
  bool realTimers() const override { return false; }
  void timerChanged(TTimer& timer, bool active) override;

private:
  struct Scheduled {
    TTimer* timer;
    double dueMs;
  };
  Desktop* previous_;
  TDateTime now_;
  double clockMs_ = 0;
  std::vector<Scheduled> timers_;
};

}  // namespace winhost
