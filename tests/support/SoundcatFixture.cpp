/*
 * Sets up soundcat over the built sample catalogue: a sound server, the application, a scratch
 * drive, the catalogue's alias and a session with no passwords, then checks the catalogue exists;
 * the main form is made on demand and torn down before the drive.
 */
#include "SoundcatFixture.h"

#include <filesystem>

#include "AudioServer.h"
#include "Soundcat.h"
#include "UserInput.h"

namespace testsupport {

const std::string& SoundcatSample() {
  // Built once, so the returned reference stays valid.
  static const std::string folder = std::string(TEST_BINARY_DIR) + "/sample/sound";
  return folder;
}

void SoundcatFixture::SetUp() {
  audiotest::ensureSoundServer();
  usertest::App(program_);
  ScratchDrive::SetUp();
  SetEnv("WINHOST_ALIAS_SOUND", SoundcatSample().c_str());
  SetEnv("WINHOST_HELP_VIEWER", nullptr);
  Session().RemoveAllPasswords();
  SoundcatInitialize();
  ASSERT_TRUE(std::filesystem::exists(SoundcatSample() + "/noisebin.db")) << "the sample catalogue is made by the build";
}

void SoundcatFixture::TearDown() {
  // The form goes first, while T: still exists.
  form.reset();
  ScratchDrive::TearDown();
}

TForm1& SoundcatFixture::MakeForm(TForm1Settings settings) {
  settings.PathForTempFile = "T:\\play";
  form = std::make_unique<TForm1>(settings);
  return *form;
}

void SoundcatFixture::Menu(char menu, char item) {
  ASSERT_TRUE(usertest::MenuCommand(form.get(), menu, item)) << "Alt+" << menu << " opens no menu";
}

void SoundcatFixture::OnModal(std::function<int(TForm&)> look) {
  // Handlers queue in order; each shows the form, takes look's answer, then hides it.
  desk.modalAnswers.push_back([look](TForm& f) {
    usertest::ShowWindow(&f);
    const int result = look(f);
    f.hide();
    return result;
  });
}

}  // namespace testsupport
