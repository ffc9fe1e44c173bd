/*
 * Starts the program: SoundcatMain creates the Qt application first, then SoundcatInitialize
 * configures the application object and the table-password prompt, and only then is the main form
 * built and its message loop run.
 */
#include "Soundcat.h"

#include <QApplication>

#include "DBTables.h"
#include "Gui.h"
#include "Unit1.h"
#include "WwfltdlgForm.h"
#include "Wwfltdlg.h"

void SoundcatInitialize() {
  Application->Initialize();
  Application->SetTitle("Clatterbox Sound Effects");
  Application->SetHelpFile("sfx.hlp");
  Application->SetProgramName("soundcat");
  Application->SetExceptionBoxRule(TExceptionBoxRule::AlwaysFullStop);
  Session().SetPasswordPrompt(
      [](const std::string& table, std::string& password) { return winhost::askTablePassword(table, password); });
  // The criteria dialog, with the message boxes and cursor the filter component uses.
  RegisterFilterDlg();
}

int SoundcatMain(int argc, char** argv) {
  QApplication qt(argc, argv);
  QApplication::setApplicationName("soundcat");
  SoundcatInitialize();
  TForm1 form;
  // Form1 points at the stack form only while Run executes; the form's destructor clears it again.
  Form1 = &form;
  return Application->Run(form);
}
