#include "Soundcat.h"

#include <QApplication>

#include "DBTables.h"
#include "Gui.h"
#include "Unit1.h"
#include "Wwfltdlg.h"

void SoundcatInitialize() {
  Application->Initialize();
  Application->SetTitle("Clatterbox Sound Effects");
  Application->SetHelpFile("sfx.hlp");
  Application->SetProgramName("soundcat");
  Application->SetExceptionBoxRule(TExceptionBoxRule::AlwaysFullStop);
  Session().SetPasswordPrompt(
      [](const std::string& table, std::string& password) { return winhost::askTablePassword(table, password); });
  wwfilter::SetMessageBox([](const AnsiString& text, wwfilter::TMsgKind kind) {
    TMsgDlgType type = kind == wwfilter::TMsgKind::Warning ? mtWarning
                       : kind == wwfilter::TMsgKind::Error ? mtError
                                                           : mtInformation;
    MessageDlg(text, type, {mbOK}, 0);
  });
  wwfilter::SetScreenCursor([](bool hourglass) { Screen->SetCursor(hourglass ? crHourGlass : crDefault); });
}

int SoundcatMain(int argc, char** argv) {
  QApplication qt(argc, argv);
  QApplication::setApplicationName("soundcat");
  SoundcatInitialize();
  TForm1 form;
  Form1 = &form;
  return Application->Run(form);
}
