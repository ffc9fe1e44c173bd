// The message box of code that sits below the GUI layer and must build without it
// (the archive reader's disk prompts): Windows' MessageBox with no owner window.
// The GUI layer puts its desktop's message box here when it is linked into the
// program, so the box is Desktop::messageBox, which tests script with a
// ScriptedDesktop. A program without the GUI layer gets the text on the standard
// error and the answer IDOK.
#pragma once

#include <string>

namespace winhost {

// MessageBox's task-modal flag (with its Windows value): the box holds up the whole
// program, not one window.
constexpr unsigned MB_TASKMODAL = 0x2000;

using HostMessageBoxService = int (*)(const std::string& text, const std::string& caption, unsigned flags);

// Shows the box through the service in force and returns its answer (IDOK, ...).
int HostMessageBox(const std::string& text, const std::string& caption, unsigned flags);
// Puts Service in force (nullptr: the standard error); returns the one before.
HostMessageBoxService SetHostMessageBoxService(HostMessageBoxService Service);

}  // namespace winhost
