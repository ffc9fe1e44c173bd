// The GUI layer both programs are built on. Include this one header.
//
// Start-up (the project unit):
//   QApplication qt(argc, argv);
//   Application->Initialize();                 // hooks F1 for the program
//   Application->SetTitle("Clatterbox Sound Effects");
//   Application->SetHelpFile("sfx.hlp");       // bare name: the program's folder
//   Application->SetProgramName("soundcat");   // its section of the config file
//   Application->SetExceptionBoxRule(TExceptionBoxRule::AlwaysFullStop);
//   TForm1 form;  ...  return Application->Run(form);
//
// Forms are classes whose members are their controls; controls are children
// of form->Client() and placed with SetBounds(control, left, top, w, h).
// Handlers are assigned to OnClick / OnTimer (TNotifyEvent); the platform runs
// every one of them through winhost::runGuarded, so an exception that leaves a
// handler becomes the application's exception box (EAbort is silent) and the
// program goes on. Code that runs a handler by other means (a form's creation,
// a data-layer callback) wraps it in winhost::runGuarded itself.
//
// Everything that asks the user or touches the host goes through the Desktop
// (Desktop.h): Application->MessageBox, MessageDlg, TSaveDialog::Execute,
// TForm::ShowModal, Application->HelpCommand / HelpContext (help viewer from
// WINHOST_HELP_VIEWER or the program's HelpViewer setting), Screen->SetCursor,
// winhost::now() and TTimer. Tests install a winhost::ScriptedDesktop
// (ScriptedDesktop.h), which records every call, answers from preset queues
// and fires timers when the test advances its clock.
//
// Help contexts: SetHelpContext on controls, forms and menu items; F1 asks
// for the context of the highlighted menu item, or of the focused control or
// its nearest parent that has one.
#pragma once

#include "Controls.h"
#include "Desktop.h"
#include "Dialogs.h"
#include "Forms.h"
