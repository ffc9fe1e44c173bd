// The host services behind the GUI layer: every modal question, help call,
// cursor change, clock read and timer goes through one Desktop, so that a
// test can put a ScriptedDesktop in place of the real one and no modal
// dialog ever waits for a person.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "SysUtils.h"

class TForm;
class TTimer;

// Screen cursors, with the class library's values.
enum TCursor : int { crDefault = 0, crArrow = -2, crHourGlass = -11 };

// Message dialog kinds and buttons (the class library's MessageDlg).
enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
enum TMsgDlgBtn { mbYes, mbNo, mbOK, mbCancel, mbAbort, mbRetry, mbIgnore, mbAll, mbHelp };

class TMsgDlgButtons {
public:
  constexpr TMsgDlgButtons() = default;
  constexpr TMsgDlgButtons(std::initializer_list<TMsgDlgBtn> buttons) {
    for (TMsgDlgBtn b : buttons) bits_ |= 1u << b;
  }
  constexpr bool Contains(TMsgDlgBtn b) const { return (bits_ >> b) & 1u; }
  friend constexpr bool operator==(TMsgDlgButtons, TMsgDlgButtons) = default;

private:
  unsigned bits_ = 0;
};

// Modal results (a form's ModalResult and MessageDlg's answer).
enum TModalResult : int {
  mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5, mrYes = 6, mrNo = 7, mrAll = 8
};

// Windows MessageBox flags and answers, with their Windows values. The stop,
// error and hand icons are one and the same icon there.
enum : unsigned {
  MB_OK = 0x0, MB_OKCANCEL = 0x1, MB_ABORTRETRYIGNORE = 0x2, MB_YESNOCANCEL = 0x3, MB_YESNO = 0x4,
  MB_RETRYCANCEL = 0x5, MB_ICONHAND = 0x10, MB_ICONSTOP = 0x10, MB_ICONERROR = 0x10,
  MB_ICONQUESTION = 0x20, MB_ICONEXCLAMATION = 0x30, MB_ICONWARNING = 0x30,
  MB_ICONASTERISK = 0x40, MB_ICONINFORMATION = 0x40
};
enum : int { IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDYES = 6, IDNO = 7 };

// WinHelp commands the programs use.
enum : unsigned { HELP_CONTEXT = 0x1, HELP_QUIT = 0x2, HELP_CONTENTS = 0x3, HELP_FINDER = 0xb };

namespace winhost {

struct MessageBoxRequest {
  std::string text;
  std::string caption;
  unsigned flags = MB_OK;
};

struct MessageDlgRequest {
  std::string text;
  std::string caption;  // what the dialog's title bar shows
  TMsgDlgType type = mtInformation;
  TMsgDlgButtons buttons;
  int helpContext = 0;
};

struct SaveDialogRequest {
  std::string title;
  std::string fileName;    // proposed name, Windows form
  std::string initialDir;  // Windows form
  std::string defaultExt;  // without the dot
  std::string filter;      // "Wav|*.wav|All types|*.*"
  int filterIndex = 1;
  bool overwritePrompt = false;
};

struct PasswordRequest {
  std::string caption;  // "Enter password"
  std::string prompt;   // what is asked for, e.g. the table's name
};

struct ProgramLaunch {
  std::string program;
  std::vector<std::string> args;
};

class Desktop {
public:
  virtual ~Desktop() = default;

  // Application.MessageBox: returns IDOK, IDCANCEL, ...
  virtual int messageBox(const MessageBoxRequest& request) = 0;
  // MessageDlg: returns a TModalResult.
  virtual int messageDialog(const MessageDlgRequest& request) = 0;
  // The common save dialog: the chosen path in Windows form, or nothing on Cancel.
  virtual std::optional<std::string> saveFileName(const SaveDialogRequest& request) = 0;
  // The data layer's password prompt: the typed password, or nothing on Cancel.
  virtual std::optional<std::string> askPassword(const PasswordRequest& request) = 0;
  // Starts the help viewer without waiting; false when it could not be started.
  virtual bool startHelpViewer(const ProgramLaunch& launch) = 0;
  // The whole application's cursor changed.
  virtual void cursorChanged(TCursor cursor) = 0;
  // The wall clock, local time.
  virtual TDateTime now() = 0;
  // Runs a form modally and returns its ModalResult.
  virtual int showModal(TForm& form) = 0;
  // Whether timers run on the host's event loop (true) or are fired by the
  // desktop itself (a scripted desktop).
  virtual bool realTimers() const = 0;
  // A timer was enabled, disabled, changed its interval or is going away.
  virtual void timerChanged(TTimer& timer, bool active) = 0;
};

// The desktop in force: the one installed last, or the Qt desktop.
Desktop& desktop();
// Installs `d` (not owned); nullptr puts the Qt desktop back. Returns the
// previously installed one (nullptr for the Qt desktop).
Desktop* installDesktop(Desktop* d);

// The Qt desktop, for a scripted one that wants to pass a call through.
Desktop& qtDesktop();

// The data layer's "Enter password" prompt for a protected table, asked of
// the desktop in force: true with the typed password on OK, false on Cancel.
bool askTablePassword(const std::string& tableName, std::string& password);

}  // namespace winhost
