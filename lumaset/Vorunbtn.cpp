/*
 * Implements the run button. Click runs the inherited OnClick, builds a command line from ExeFile
 * and ExeParams, and starts it through winhost's process service. It either does not wait, or with
 * WaitUntilDone calls RunAndWait and then OnClose. Failed starts are shown in the error box,
 * except a bad name when not waiting, which is raised.
 */
#include "Vorunbtn.h"

TVoRunButton::TVoRunButton(QWidget* parent) : TSpeedButton(parent) {}

AnsiString TVoRunButton::CommandLine() const {
  if (ExeFile.find('"') != AnsiString::npos) {
    throw Exception("Cannot start \"" + ExeFile + "\": a program name cannot hold a quote");
  }
  bool blanks = ExeFile.find_first_of(" \t") != AnsiString::npos;
  // Example: ExeFile "c:\my app\x.exe" with empty ExeParams gives the quoted name followed by one
  // trailing blank.
  return (blanks ? "\"" + ExeFile + "\"" : ExeFile) + " " + ExeParams;
}

winhost::ShowState TVoRunButton::ShowState() const {
  switch (ExeState) {
    case wsMinimized:
      return winhost::ShowState::minimized;
    case wsMaximized:
      return winhost::ShowState::maximized;
    case wsNormal:
      break;
  }
  return winhost::ShowState::normal;
}

int TVoRunButton::RunAndWait(const AnsiString& CommandLine, winhost::ShowState State) {
  winhost::StartResult result = winhost::processService().start({CommandLine, State, true});
  if (!result.started) {
    lastStartError_ = result.error;
    // 666 tells the caller the start failed; lastStartError_ keeps the reason for Click to show.
    return 666;
  }
  lastStartError_.clear();
  return result.exitCode;
}

void TVoRunButton::Click() {
  // OnClick runs before ExeFile is read, so the handler can set or clear the program that this
  // click starts.
  TSpeedButton::Click();
  if (ExeFile.empty()) return;
  AnsiString command;
  try {
    command = CommandLine();
  } catch (const Exception& e) {
    if (!WaitUntilDone) throw;
    // A program that cannot be named fails to start as any other: a waited-for
    // start still ends with OnClose.
    Application->ShowException(e);
    if (OnClose) OnClose(this);
    return;
  }
  if (!WaitUntilDone) {
    winhost::StartResult result = winhost::processService().start({command, ShowState(), false});
    if (!result.started) Application->ShowException(Exception(result.error));
    return;
  }
  // The exit code is dropped; only lastStartError_ decides whether an error box appears before
  // OnClose.
  RunAndWait(command, ShowState());
  if (!lastStartError_.empty()) Application->ShowException(Exception(lastStartError_));
  if (OnClose) OnClose(this);
}
