// A person's input, for tests of forms: mouse clicks delivered to the window
// at a control's position (so that whatever lies on top there gets them),
// keys to the focused widget (accelerators and Tab included), and the checks
// every form passes: each control can be clicked, each text fits, Tab runs in
// reading order, and a screenshot shows what the text says.
#pragma once

#include <QApplication>
#include <QImage>
#include <QPoint>
#include <QString>
#include <QWidget>
#include <string>
#include <vector>

class QListWidget;

namespace usertest {

// The test program's Qt application (never destroyed), on the screen
// FORM_TESTS_SCREEN names (see ScaleName). The 144-dpi screens are an X
// server of the program's own (Xvfb), started here and ended with it.
QApplication& App(const char* name = "form_tests");

// Shows the window of `widget` and waits until it can take input.
void ShowWindow(QWidget* widget);

// A left click at `at` in `control` (its centre by default), delivered to its
// top-level window, which hands it to the widget at that point.
void Click(QWidget* control, QPoint at = QPoint(-1, -1));
// A double click at `at` in `control` (its centre by default), delivered the
// same way.
void DoubleClick(QWidget* control, QPoint at = QPoint(-1, -1));
// Where what a helper below is to act on is missing (an item, a menu, a window
// for the keys), it fails the running test, and returns false where it
// returns anything.
//
// A click on item `row` of a list, where the item is drawn.
void ClickItem(QListWidget* list, int row);
// A click on the list item whose text is `text`; false when there is none.
bool ClickItem(QListWidget* list, const QString& text);
// Item `index` of a radio group, to click on (null when there is none).
QWidget* RadioItem(QWidget* group, int index);
// A menu command the way a person gives it: Alt and the menu's letter, then
// the item's letter. False when Alt+letter opens no menu.
bool MenuCommand(QWidget* window, char menu, char item);
// A menu command given with the mouse: a click on the menu's title in the
// window's menu bar, then on the item in the menu that opens ("&" marks left
// out of both). False when there is no such menu or item.
bool ClickMenu(QWidget* window, const QString& menu, const QString& item);
// The widget a click at `at` in `control` (its centre by default) reaches.
QWidget* WidgetAt(QWidget* control, QPoint at = QPoint(-1, -1));

// A key press and release at the focused widget of the active window (or of
// `window` when given).
void Key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, QWidget* window = nullptr);
// Alt + the letter of an "&" accelerator.
void Accelerator(char letter, QWidget* window = nullptr);
// Types text into the focused widget.
void Type(const QString& text, QWidget* window = nullptr);

// What the form checks found wrong, one line each; empty when all is well.
using Findings = std::vector<std::string>;

// Every visible, enabled control inside the window's area receives a mouse
// press at its centre: the press reaches the control or one of its parts.
// The press is released outside, so that nothing is set off.
Findings CheckClickable(QWidget* window);
// Every caption, label, radio, check-box, tab and title text fits its
// control in the control's font.
Findings CheckTextFits(QWidget* window);
// Tab from the first Tab stop visits every visible, enabled Tab stop once,
// then comes back to the first, and never steps up or back left on a line.
Findings CheckTabOrder(QWidget* window);

// The window as drawn, saved as <build>/screenshots/<name>.png.
QImage Screenshot(QWidget* window, const std::string& name);
// The contrast ratio (1 to 21) of the text drawn on `control` against its
// background, as the screenshot shows them.
double TextContrast(const QImage& shot, QWidget* window, QWidget* control);
// Labels and buttons whose drawn text reaches their edge (cut off), as the
// screenshot shows them.
Findings CheckNoClippedText(const QImage& shot, QWidget* window);
// Radio items whose circle reaches up to or across the top line of their
// group's frame, as the screenshot shows the line (some styles draw it below
// the caption, some through it).
Findings CheckRadiosInsideFrames(const QImage& shot, QWidget* window);

// The screen the test runs on, FORM_TESTS_SCREEN: "1x" (the default, Qt's
// own settings), "2x" (offscreen, QT_SCALE_FACTOR=2), "144dpi" (the X
// platform with a 144-dpi font, QT_FONT_DPI, which Qt draws at 1.5 device
// pixels a pixel) or "144dpi-unscaled" (the same font without Qt's high-DPI
// scaling: the forms' layout scales with the font's resolution), "wm" (an
// X server at 96 dpi with a window manager, openbox, placing the windows)
// or "wm-2x" (the same at QT_SCALE_FACTOR=2).
std::string ScaleName();

// The findings, one a line, for a failure message.
std::string Lines(const Findings& findings);
// The checks every form passes, each reported on its own as a failure of
// the running test: texts fit, the screenshot (saved as `name`) shows no
// text cut off, Tab runs in reading order, radio circles sit inside their
// frames, every control takes a click.
void CheckForm(QWidget* form, const std::string& name);

}  // namespace usertest
