// soundcat on a computer without a sound server: the player bar stays
// disabled, and the tool tip a person sees when the pointer rests on Play
// says what is missing and how to get it.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>
#include <QTextDocumentFragment>
#include <QToolButton>
#include <QToolTip>
#include <cstdlib>

#include "SoundcatFixture.h"
#include "UserInput.h"

namespace {

// No server answers at this address, and none is started for the test:
// set before anything of the sound output runs.
const bool kNoSoundServer = (setenv("PULSE_SERVER", "unix:" TEST_BINARY_DIR "/no-sound-server/native", 1), true);

class NoSoundServer : public testsupport::SoundcatFixture {
protected:
  NoSoundServer() : SoundcatFixture("soundcat_no_sound_checks") {}
};

TEST_F(NoSoundServer, ThePlayerBarSaysWhyItIsDisabled) {
  ASSERT_TRUE(kNoSoundServer);
  usertest::ShowWindow(&MakeForm());
  const QList<QToolButton*> buttons = form->PDBMediaPlayer1->findChildren<QToolButton*>();
  ASSERT_EQ(buttons.size(), 3);
  for (QToolButton* b : buttons) EXPECT_FALSE(b->isEnabled()) << b->accessibleName().toStdString();
  // The pointer comes to rest on Play.
  QWidget* top = form->window();
  QToolButton* play = buttons[0];
  QTest::mouseMove(top->windowHandle(), play->mapTo(top, play->rect().center() - QPoint(1, 1)));
  QTest::mouseMove(top->windowHandle(), play->mapTo(top, play->rect().center()));
  ASSERT_TRUE(QTest::qWaitFor([] { return QToolTip::isVisible(); }, 5000)) << "no tool tip on Play";
  // What a person reads, word for word, wrapped into lines that a small
  // screen (640 pixels wide) holds.
  EXPECT_EQ(QTextDocumentFragment::fromHtml(QToolTip::text()).toPlainText().toStdString(),
            "Cannot play: no sound server was found. Start PulseAudio (Debian's pulseaudio package) or PipeWire's "
            "PulseAudio service (pipewire-pulse), or name a running server in PULSE_SERVER, then start the program "
            "again.");
  QLabel* tip = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->inherits("QTipLabel") && w->isVisible()) tip = qobject_cast<QLabel*>(w);
  ASSERT_NE(tip, nullptr) << "no tool tip window";
  EXPECT_LE(tip->width(), 640);
  EXPECT_GE(tip->height(), 3 * tip->fontMetrics().height()) << "the tip is not wrapped into lines";
  QToolTip::hideText();
}

}  // namespace
