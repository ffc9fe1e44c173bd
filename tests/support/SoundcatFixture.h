// soundcat as it starts over the sample catalogue the build makes: the
// catalogue's alias, a session with no password yet, a scratch drive T: for
// the program's temporary files, a scripted desktop, and the main form.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "ScratchDrive.h"
#include "ScriptedDesktop.h"
#include "Unit1.h"

namespace testsupport {

// The folder of the sample catalogue (noisebin.db and its memo file).
const std::string& SoundcatSample();

class SoundcatFixture : public ScratchDrive {
protected:
  // `program` names the Qt application and the scratch folder.
  explicit SoundcatFixture(const char* program) : ScratchDrive(program, 'T'), program_(program) {}
  void SetUp() override;
  void TearDown() override;

  // The main form, made with `settings` and its temporary file on T:.
  TForm1& MakeForm(TForm1Settings settings = {});
  // A menu command by the accelerators of the menu and of its item.
  void Menu(char menu, char item);
  // The next modal form the program runs is handed to `look`, shown.
  void OnModal(std::function<int(TForm&)> look);

  winhost::ScriptedDesktop desk;
  std::unique_ptr<TForm1> form;

private:
  const char* program_;
};

}  // namespace testsupport
