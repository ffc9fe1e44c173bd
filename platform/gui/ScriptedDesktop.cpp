/*
 * Stands in for the desktop in tests: each call is recorded in its own list and as one log line,
 * then answered from the front of its queue or with a default. The object installs itself for its
 * lifetime. Active timers are kept with due times on a millisecond clock that moves only through
 * advance, which fires them in due order and moves now() by the same span.
 */
#include "ScriptedDesktop.h"

#include <algorithm>

#include "Controls.h"
#include "Forms.h"

namespace winhost {

// Installs itself at once and keeps the desktop it replaced; the clock starts at a fixed date.
ScriptedDesktop::ScriptedDesktop() : previous_(installDesktop(this)), now_(EncodeDate(2000, 1, 1)) {}

// Puts the replaced desktop back, so scripted desktops must be destroyed in the reverse order of
// their creation.
ScriptedDesktop::~ScriptedDesktop() { installDesktop(previous_); }

int ScriptedDesktop::messageBox(const MessageBoxRequest& request) {
  messageBoxes.push_back(request);
  log.push_back("messageBox: " + request.text);
  if (messageBoxAnswers.empty()) return IDOK;
  int answer = messageBoxAnswers.front();
  messageBoxAnswers.pop_front();
  return answer;
}

int ScriptedDesktop::messageDialog(const MessageDlgRequest& request) {
  messageDialogs.push_back(request);
  log.push_back("messageDialog: " + request.text);
  if (!messageDialogAnswers.empty()) {
    int answer = messageDialogAnswers.front();
    messageDialogAnswers.pop_front();
    return answer;
  }
  if (request.buttons.Contains(mbOK)) return mrOk;
  if (request.buttons.Contains(mbYes)) return mrYes;
  return mrCancel;
}

std::optional<std::string> ScriptedDesktop::saveFileName(const SaveDialogRequest& request) {
  saveDialogs.push_back(request);
  log.push_back("saveDialog: " + request.filter);
  if (saveAnswers.empty()) return std::nullopt;
  std::optional<std::string> answer = saveAnswers.front();
  saveAnswers.pop_front();
  return answer;
}

std::optional<std::string> ScriptedDesktop::askPassword(const PasswordRequest& request) {
  passwordPrompts.push_back(request);
  log.push_back("password: " + request.prompt);  // the answer is a secret: never logged
  if (passwordAnswers.empty()) return std::nullopt;
  std::optional<std::string> answer = passwordAnswers.front();
  passwordAnswers.pop_front();
  return answer;
}

bool ScriptedDesktop::startHelpViewer(const ProgramLaunch& launch) {
  helpViewerLaunches.push_back(launch);
  std::string line = "help: " + launch.program;
  for (const std::string& a : launch.args) line += " " + a;
  log.push_back(line);
  return helpViewerStarts;
}

void ScriptedDesktop::cursorChanged(TCursor cursor) {
  cursors.push_back(cursor);
  log.push_back("cursor: " + std::to_string(static_cast<int>(cursor)));
}

int ScriptedDesktop::showModal(TForm& form) {
  modalForms.push_back(form.Caption());
  log.push_back("modal: " + form.Caption());
  if (modalAnswers.empty()) return mrCancel;
  std::function<int(TForm&)> answer = std::move(modalAnswers.front());
  modalAnswers.pop_front();
  int result = answer(form);
  // The scripted answer also becomes the form's ModalResult, so code that reads it afterwards sees
  // the same value.
  form.SetModalResult(result);
  return result;
}

// Switching a timer on, or on again, schedules it one Interval after the current clock; switching
// it off removes it.
void ScriptedDesktop::timerChanged(TTimer& timer, bool active) {
  auto it = std::find_if(timers_.begin(), timers_.end(), [&](const Scheduled& s) { return s.timer == &timer; });
  if (!active) {
    if (it != timers_.end()) timers_.erase(it);
    return;
  }
  double due = clockMs_ + timer.Interval();
  if (it != timers_.end()) it->dueMs = due;
  else timers_.push_back({&timer, due});
}

std::vector<TTimer*> ScriptedDesktop::activeTimers() const {
  std::vector<TTimer*> out;
  for (const Scheduled& s : timers_) out.push_back(s.timer);
  return out;
}

// A timer not in the list, that is an inactive one, is left alone; otherwise its next due time
// restarts from the current clock before it fires.
void ScriptedDesktop::fire(TTimer& timer) {
  auto it = std::find_if(timers_.begin(), timers_.end(), [&](const Scheduled& s) { return s.timer == &timer; });
  if (it == timers_.end()) return;
  it->dueMs = clockMs_ + timer.Interval();
  timer.Fire();
}

void ScriptedDesktop::advance(int ms) {
  const double end = clockMs_ + ms;
  for (;;) {
    auto next = std::min_element(timers_.begin(), timers_.end(),
                                 [](const Scheduled& a, const Scheduled& b) { return a.dueMs < b.dueMs; });
    // The earliest due timer is looked up again on each round because firing may change the list;
    // a timer due exactly at end still fires.
    if (next == timers_.end() || next->dueMs > end) break;
    double step = next->dueMs - clockMs_;
    clockMs_ = next->dueMs;
    // now_ counts days, so the step is divided by 86400000 ms per day: a 500 ms step adds
    // 500/86400000 of a day.
    now_ += step / 86400000.0;
    TTimer* timer = next->timer;
    // Rescheduled before Fire and at least 1 ms ahead, so a zero interval cannot fire forever at
    // one instant.
    next->dueMs = clockMs_ + std::max(1, timer->Interval());
    timer->Fire();  // may enable, disable or free timers
  }
  // The time left after the last timer still moves both clocks up to end.
  now_ += (end - clockMs_) / 86400000.0;
  clockMs_ = end;
}

}  // namespace winhost
