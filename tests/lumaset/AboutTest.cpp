/*
 * Checks the lumaset about box as built (caption, client size, texts, OK as default button, a
 * loaded icon), then shows it modally and answers with a click on OK, which must end it with mrOk.
 */
#include <gtest/gtest.h>

#include <QApplication>

#include "ScriptedDesktop.h"
#include "Unit2.h"
#include "UserInput.h"

TEST(AboutBox, ShowsTheProductAndClosesWithOK) {
  static int argc = 1;
  static char arg0[] = "lumaset_tests";
  static char* argv[] = {arg0, nullptr};
  // QApplication keeps references to argc and argv for its whole life, hence static; it is made
  // only when none exists yet.
  if (QApplication::instance() == nullptr) new QApplication(argc, argv);
  winhost::ScriptedDesktop desk;
  TAboutBox box;
  EXPECT_EQ(box.Caption(), "About Snugglenook Screen Savers");
  EXPECT_EQ(box.Client()->size(), QSize(331, 213));
  EXPECT_EQ(box.ProductName->Caption(), "Snugglenook Screen Savers");
  EXPECT_EQ(box.Version->Caption(), "Version 1.2");
  EXPECT_EQ(box.OKButton->Caption(), "OK");
  EXPECT_TRUE(box.OKButton->isDefault());
  EXPECT_FALSE(box.ProgramIcon->pixmap().isNull());
  desk.modalAnswers.push_back([](TForm& f) {
    // The queued answer gets the form as TForm&, so it is cast to reach OKButton.
    usertest::Click(static_cast<TAboutBox&>(f).OKButton);
    return f.ModalResult();
  });
  EXPECT_EQ(box.ShowModal(), mrOk);
  EXPECT_EQ(desk.modalForms, std::vector<std::string>{"About Snugglenook Screen Savers"});
}
