/*
 * Drives Qt windows the way a person does and checks forms for layout faults. On first use, App
 * reads FORM_TESTS_SCREEN and may start its own Xvfb and openbox as child processes, waiting on a
 * pipe until each is ready, before the QApplication is made. The input helpers (Click, Key, Type,
 * the menu helpers) show and activate the window first and process events afterwards, so the next
 * check sees the result. Each check returns Findings, lines of text; CheckForm runs them in turn,
 * and the pixel checks read one screenshot, scaling widget coordinates by its device pixel ratio.
 */
#include "UserInput.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOption>
#include <QTabBar>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <optional>
#include <poll.h>
#include <set>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace usertest {

namespace {

// A helper program of the test program's own, which ends with it: `argv`
// with "@fd" replaced by the number of a pipe's writing end (or, without
// "@fd", that pipe as its standard output). Returns the pipe's reading end,
// or -1 when no process could be made.
int startHelper(std::vector<std::string> argv) {
  // fds[0] is the reading end, kept by the parent; fds[1] is the writing end, kept by the child.
  int fds[2];
  if (pipe(fds) != 0) return -1;
  // Taken before fork: the death signal set below only covers a parent that ends after prctl, so
  // the child compares its parent with this pid to catch one that already ended.
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return -1;
  }
  if (pid == 0) {
    // Linux sends SIGTERM to this child when its parent ends, which is how Xvfb and openbox end
    // with the test program; the setting is kept across execvp of an ordinary program.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(0);
    close(fds[0]);
    // Only the first "@fd" is replaced. The writing end is not closed on exec, so the helper can
    // write to the number it is given; without "@fd" its standard output goes into the pipe, as
    // for openbox's echo.
    const auto fd = std::find(argv.begin(), argv.end(), "@fd");
    if (fd != argv.end()) *fd = std::to_string(fds[1]);
    else dup2(fds[1], STDOUT_FILENO);
    // Once we have read what we wait for, the pipe is closed: a later write
    // fails instead of ending the helper.
    signal(SIGPIPE, SIG_IGN);
    // The pointers point into this process's own copy of argv, which lives until execvp replaces
    // the process.
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    // execvp searches PATH. If it fails, exit code 127 closes the child's writing end, and the
    // parent's readUntil sees end of file and returns nullopt.
    execvp(args[0], args.data());
    _exit(127);
  }
  // The parent must drop its own writing end: otherwise the pipe never reaches end of file, and a
  // helper that dies leaves readUntil waiting for the time limit.
  close(fds[1]);
  return fds[0];
}

// What a helper writes on its pipe up to the first `end` (which is left
// out), waiting at most 30 s; nullopt when it says no such thing by then.
// The pipe is closed.
std::optional<std::string> readUntil(int fd, char end) {
  // A failed startHelper (-1) gives nullopt without waiting.
  if (fd < 0) return std::nullopt;
  std::string said;
  pollfd wait{fd, POLLIN, 0};
  char c = 0;
  bool ended = false;
  // Reads one byte at a time, and the 30 s limit applies to each wait for a byte. The loop stops
  // at `end`, at end of file, on a read error, or when poll times out. Example: "42\n" gives "42";
  // "42" followed by end of file gives nullopt, because `end` never came.
  while (!ended && poll(&wait, 1, 30000) == 1 && read(fd, &c, 1) == 1) {
    ended = c == end;
    if (!ended) said += c;
  }
  close(fd);
  return ended ? std::optional<std::string>(said) : std::nullopt;
}

// Ends the whole test program with status 1, so no test runs against a display that is not there.
[[noreturn]] void cannotStart(const char* what, const std::string& why) {
  std::fprintf(stderr, "The form tests cannot start their %s: %s\n", what, why.c_str());
  std::exit(1);
}

// An X server of the test program's own: Xvfb, whose screen claims `dpi`
// dots per inch, on a display number the server picks. The server ends with
// the test program.
void startOwnXServer(const char* dpi) {
  // The server writes its display number once it takes connections.
  const std::optional<std::string> number =
      readUntil(startHelper({"Xvfb", "-displayfd", "@fd", "-screen", "0", "1600x1200x24", "-dpi", dpi, "-nolisten",
                             "tcp", "-noreset"}),
                '\n');
  // An empty line would give DISPLAY ":", which names no display.
  if (!number || number->empty())
    cannotStart("X server (Xvfb)", "it gave no display number within 30 s (is the xvfb package installed?)");
  // Example: "42" gives DISPLAY ":42". Qt's xcb platform reads DISPLAY when the QApplication is
  // made, which is why setUpScreen runs before that in App.
  setenv("DISPLAY", (":" + *number).c_str(), 1);
}

// A window manager on the X server DISPLAY names: openbox, which runs its
// start-up command (a line on our pipe) once it manages the screen. It ends
// with the test program.
void startWindowManager() {
  // The text of the line is not checked; a newline arriving is enough to show that openbox ran its
  // start-up command.
  if (!readUntil(startHelper({"openbox", "--startup", "echo managing"}), '\n'))
    cannotStart("window manager (openbox)", "it did not start within 30 s (is the openbox package installed?)");
}

// The screen FORM_TESTS_SCREEN names, through Qt's variables.
void setUpScreen() {
  // "1x" is the default from ScaleName and leaves the environment as it is, so Qt picks its usual
  // platform.
  const std::string screen = ScaleName();
  if (screen == "1x") return;
  if (screen == "2x") {
    // The offscreen platform needs no X server, so no helper is started.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("QT_SCALE_FACTOR", "2", 1);
    return;
  }
  // The X server comes first, since openbox connects to the display DISPLAY names.
  if (screen == "wm" || screen == "wm-2x") {
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    if (screen == "wm-2x") setenv("QT_SCALE_FACTOR", "2", 1);
    startOwnXServer("96");
    startWindowManager();
    return;
  }
  // Unknown names end the program with the list of accepted names, instead of running under a
  // screen that was not asked for.
  if (screen != "144dpi" && screen != "144dpi-unscaled") {
    std::fprintf(stderr, "FORM_TESTS_SCREEN=%s: no such screen (1x, 2x, 144dpi, 144dpi-unscaled, wm, wm-2x)\n",
                 screen.c_str());
    std::exit(1);
  }
  // At 144 dpi fonts are drawn larger. The "unscaled" variant turns off Qt's high-dpi scaling, so
  // fonts grow while the widgets' pixel sizes do not. No window manager is started here.
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  setenv("QT_FONT_DPI", "144", 1);
  if (screen == "144dpi-unscaled") setenv("QT_ENABLE_HIGHDPI_SCALING", "0", 1);
  startOwnXServer("144");
}

}  // namespace

// The statics are set up once, on the first call, and `name` from later calls is ignored. argc and
// argv are static because QApplication keeps references to them for its whole life. The screen is
// set up before the QApplication is constructed, since Qt reads the platform variables then.
QApplication& App(const char* name) {
  static int argc = 1;
  static char* argv[] = {const_cast<char*>(name), nullptr};
  static const bool screenSetUp = (setUpScreen(), true);
  (void)screenSetUp;
  // Never destroyed: Qt must not outlive its own statics at exit. A test
  // program that made its own keeps it.
  static QApplication* app = QApplication::instance() != nullptr
                                 ? static_cast<QApplication*>(QApplication::instance())
                                 : new QApplication(argc, argv);
  return *app;
}

// Works on the top-level window of any widget given. Activating it makes keys and focus go there.
// A window that never becomes exposed is not reported here; the wait only gives the window time to
// appear.
void ShowWindow(QWidget* widget) {
  QWidget* top = widget->window();
  if (!top->isVisible()) top->show();
  top->activateWindow();
  QApplication::setActiveWindow(top);
  (void)QTest::qWaitForWindowExposed(top);
  QApplication::processEvents();
}

namespace {

// Any point with negative x stands for the control's centre, and y is not looked at. Example: a
// 80×24 control gives (39, 11), QRect's centre of (0, 0)–(79, 23).
QPoint pointIn(QWidget* control, QPoint at) { return at.x() < 0 ? control->rect().center() : at; }

// Each '&' with a character after it is dropped and that character kept. Examples: "&File" becomes
// "File", "A&&B" becomes "A&B", and a '&' at the end stays.
QString withoutAccelerators(QString text) {
  QString out;
  for (int i = 0; i < text.size(); ++i) {
    if (text[i] == QLatin1Char('&') && i + 1 < text.size()) ++i;
    out += text[i];
  }
  return out;
}

// Example: an unnamed button with text "OK" gives QPushButton "OK". A label's text is quoted as
// written, '&' included.
std::string describe(const QWidget* w) {
  std::string name = w->objectName().toStdString();
  if (name.empty()) {
    if (auto* b = qobject_cast<const QAbstractButton*>(w)) name = ("\"" + b->text() + "\"").toStdString();
    else if (auto* l = qobject_cast<const QLabel*>(w)) name = ("\"" + l->text() + "\"").toStdString();
  }
  return std::string(w->metaObject()->className()) + (name.empty() ? "" : " " + name);
}

// Parts of a compound control (a view's header and viewport, a tab row's
// scroll buttons) are the control's business.
bool isPartOfCompound(const QWidget* w, const QWidget* window) {
  // The window itself is not tested. A widget counts as a part when any ancestor below the window
  // is an item view, combo box, tab bar or button.
  for (const QWidget* p = w->parentWidget(); p != nullptr && p != window; p = p->parentWidget()) {
    if (qobject_cast<const QAbstractItemView*>(p) || qobject_cast<const QComboBox*>(p) ||
        qobject_cast<const QTabBar*>(p) || qobject_cast<const QAbstractButton*>(p))
      return true;
  }
  return false;
}

// Scroll bars are left out, and labels count only when they show text or a picture. Widgets of any
// class not listed here are not checked for clicks.
bool isControl(const QWidget* w) {
  if (qobject_cast<const QScrollBar*>(w)) return false;
  if (auto* l = qobject_cast<const QLabel*>(w)) return !l->text().isEmpty() || !l->pixmap().isNull();
  return qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QLineEdit*>(w) ||
         qobject_cast<const QAbstractItemView*>(w) || qobject_cast<const QTabBar*>(w) ||
         qobject_cast<const QComboBox*>(w) || qobject_cast<const QMenuBar*>(w);
}

// Shown and meant to be seen: visible, and its centre inside the window and
// inside each of its parents (a control placed below the window's area on
// purpose is not).
bool isSeen(const QWidget* w, const QWidget* window) {
  // Windows, such as popups and dialogs, are excluded. The loop maps w's centre into each ancestor
  // up to `window` and tests it against that ancestor's rectangle. Example: a child of a
  // 400-pixel-high window placed at y = 500 fails at the window.
  if (!w->isVisible() || w->isWindow()) return false;
  for (const QWidget* c = w; c != window && c->parentWidget() != nullptr; c = c->parentWidget()) {
    const QPoint centre = w->mapTo(c->parentWidget(), w->rect().center());
    if (!c->parentWidget()->rect().contains(centre)) return false;
  }
  return true;
}

// Installed on the application, it sees each event before it is delivered and returns false, so
// the event still arrives. Only the first widget that gets a press after `receiver` is reset is
// kept, which is the deepest one, because a press a widget ignores goes on to its parents. A press
// sent to an object that is not a widget leaves it null, so the next receiver counts.
class PressRecorder : public QObject {
public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonPress && receiver == nullptr) receiver = qobject_cast<QWidget*>(watched);
    return false;
  }
  QWidget* receiver = nullptr;
};

// Closes the innermost open popup over and over until none is active, then lets Qt handle the
// closing.
void closePopups() {
  while (QWidget* popup = QApplication::activePopupWidget()) popup->close();
  QApplication::processEvents();
}


}  // namespace

// The click goes to the top window's QWindow at the control's point, so Qt's own hit testing picks
// the receiver: a widget lying over the control gets the click, as it would for a person.
void Click(QWidget* control, QPoint at) {
  QWidget* top = control->window();
  ShowWindow(top);
  QTest::mouseClick(top->windowHandle(), Qt::LeftButton, Qt::NoModifier, control->mapTo(top, pointIn(control, at)));
  QApplication::processEvents();
}

void DoubleClick(QWidget* control, QPoint at) {
  QWidget* top = control->window();
  ShowWindow(top);
  QTest::mouseDClick(top->windowHandle(), Qt::LeftButton, Qt::NoModifier, control->mapTo(top, pointIn(control, at)));
  QApplication::processEvents();
}

// scrollToItem must come first: the rectangle of an item scrolled out of view lies outside the
// viewport. Item rectangles are in viewport coordinates, which is why the viewport gets the click.
// A row out of range records a failure that does not stop the test.
void ClickItem(QListWidget* list, int row) {
  ShowWindow(list);
  QListWidgetItem* item = list->item(row);
  if (item == nullptr) {
    ADD_FAILURE() << "the list has no item " << row << " to click on (it has " << list->count() << ")";
    return;
  }
  list->scrollToItem(item);
  const QRect r = list->visualItemRect(item);
  Click(list->viewport(), r.center());
}

bool ClickItem(QListWidget* list, const QString& text) {
  // MatchFixedString compares the whole text without regard to case. No match, or more than one,
  // is reported rather than guessed.
  const auto items = list->findItems(text, Qt::MatchFixedString);
  if (items.size() != 1) {
    ADD_FAILURE() << "the list has " << items.size() << " items \"" << text.toStdString() << "\" to click on, not one";
    return false;
  }
  ClickItem(list, list->row(items.front()));
  return true;
}

QWidget* RadioItem(QWidget* group, int index) {
  // Only direct children, in findChildren's order. value() gives nullptr out of range, and that
  // null is returned after the failure, so callers must check it.
  QWidget* item = group->findChildren<QRadioButton*>(Qt::FindDirectChildrenOnly).value(index);
  if (item == nullptr) ADD_FAILURE() << "the radio group has no item " << index;
  return item;
}

// Opens a menu with Alt+`menu`, then sends the plain item letter to the open popup, which picks
// the item with that mnemonic. Example: ('s', 'c') sends Alt+S, then C.
bool MenuCommand(QWidget* window, char menu, char item) {
  Accelerator(menu, window);
  QWidget* popup = QApplication::activePopupWidget();
  if (popup == nullptr) {
    ADD_FAILURE() << "Alt+" << menu << " opens no menu";
    return false;
  }
  // Qt::Key_A through Key_Z are consecutive, so 'c' gives Key_A + 2 = Key_C. Only the letters a–z
  // map to their own keys.
  QTest::keyClick(popup, static_cast<Qt::Key>(Qt::Key_A + (std::tolower(static_cast<unsigned char>(item)) - 'a')));
  QApplication::processEvents();
  return true;
}

bool ClickMenu(QWidget* window, const QString& menu, const QString& item) {
  // The menu bar is looked up in the top window, so any widget of the window can be passed. Titles
  // and items match exactly, after '&' marks are removed.
  QMenuBar* bar = window->window()->findChild<QMenuBar*>();
  if (bar == nullptr) {
    ADD_FAILURE() << "the window has no menu bar";
    return false;
  }
  auto find = [](const QList<QAction*>& actions, const QString& text) -> QAction* {
    for (QAction* a : actions)
      if (withoutAccelerators(a->text()) == text) return a;
    return nullptr;
  };
  QAction* title = find(bar->actions(), menu);
  if (title == nullptr) {
    ADD_FAILURE() << "the menu bar has no menu \"" << menu.toStdString() << "\"";
    return false;
  }
  Click(bar, bar->actionGeometry(title).center());
  // The popup has to be open already once Click has processed events; no wait is made for it.
  auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  if (popup == nullptr) {
    ADD_FAILURE() << "a click on \"" << menu.toStdString() << "\" opens no menu";
    return false;
  }
  (void)QTest::qWaitForWindowExposed(popup);
  QAction* command = find(popup->actions(), item);
  if (command == nullptr) {
    // The open menu is closed before failing, so no popup is left holding the input for the next
    // step.
    closePopups();
    ADD_FAILURE() << "the menu \"" << menu.toStdString() << "\" has no item \"" << item.toStdString() << "\"";
    return false;
  }
  // Straight to the menu's window: it is a popup, not one to activate.
  QTest::mouseClick(popup->windowHandle(), Qt::LeftButton, Qt::NoModifier, popup->actionGeometry(command).center());
  QApplication::processEvents();
  return true;
}

// childAt gives the deepest child at the point, or null where only the window itself is. The
// window is not shown first.
QWidget* WidgetAt(QWidget* control, QPoint at) {
  QWidget* top = control->window();
  QWidget* hit = top->childAt(control->mapTo(top, pointIn(control, at)));
  return hit != nullptr ? hit : top;
}

namespace {
// With a window: shows it, and takes the application's focus widget if it belongs to that window,
// otherwise the window itself. With nullptr: the active window is used, and the result is null
// only when there is neither an active window nor a focus widget.
QWidget* focusTarget(QWidget* window) {
  QWidget* top = window != nullptr ? window->window() : QApplication::activeWindow();
  if (top != nullptr) ShowWindow(top);
  QWidget* focus = QApplication::focusWidget();
  if (focus != nullptr && (top == nullptr || focus->window() == top)) return focus;
  return top;
}
}  // namespace

// keyClick sends the press and release straight to the target widget, not through the QWindow as
// mouse clicks do.
void Key(int key, Qt::KeyboardModifiers modifiers, QWidget* window) {
  QWidget* target = focusTarget(window);
  if (target == nullptr) {
    ADD_FAILURE() << "no window to take the keys";
    return;
  }
  QTest::keyClick(target, static_cast<Qt::Key>(key), modifiers);
  QApplication::processEvents();
  // A button's accelerator presses it and lets go a moment later, as it is
  // drawn: the key has done its work once the button is up again.
  QWidget* top = target->window();
  // If a button is still down after 2 s, the wait ends and the test goes on without a failure.
  const auto buttons = top->findChildren<QAbstractButton*>();
  (void)QTest::qWaitFor([&] {
    return std::none_of(buttons.begin(), buttons.end(), [](QAbstractButton* b) { return b->isDown(); });
  }, 2000);
}

// Case does not matter: 'H' and 'h' both give Alt+H.
void Accelerator(char letter, QWidget* window) {
  const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
  Key(Qt::Key_A + (lower - 'a'), Qt::AltModifier, window);
}

// Runs of ASCII go out together. Example: "café" sends "caf" with keyClicks; then 'é' upper-cased
// is U+00C9, a Latin-1 code that equals Qt::Key_Eacute, sent with text "é". A character above
// U+00FF, such as 'ł', goes as Key_unknown carrying its text.
void Type(const QString& text, QWidget* window) {
  QWidget* target = focusTarget(window);
  if (target == nullptr) {
    ADD_FAILURE() << "no window to take the keys";
    return;
  }
  // Qt's test keys know ASCII alone: a letter beyond it comes as a key of
  // its own carrying its text, as a keyboard layout that has it sends it.
  QString ascii;
  auto flush = [&] {
    if (!ascii.isEmpty()) QTest::keyClicks(target, ascii);
    ascii.clear();
  };
  for (const QChar c : text) {
    if (c.unicode() < 0x80) {
      ascii += c;
      continue;
    }
    flush();
    const char16_t upper = c.toUpper().unicode();
    const auto key = upper <= 0xFF ? Qt::Key(upper) : Qt::Key_unknown;
    QTest::sendKeyEvent(QTest::Click, target, key, QString(c), Qt::NoModifier);
  }
  flush();
  QApplication::processEvents();
}

// Every control that is enabled, seen and not part of a compound control gets a press at its
// centre. A press that lands on the control or on one of its descendants passes; for example, a
// list view's press arrives at its viewport. The recorder is a local, so it must be removed before
// returning.
Findings CheckClickable(QWidget* window) {
  ShowWindow(window);
  Findings findings;
  PressRecorder recorder;
  QApplication::instance()->installEventFilter(&recorder);
  const QList<QWidget*> all = window->findChildren<QWidget*>();
  for (QWidget* w : all) {
    if (!isControl(w) || !w->isEnabled() || !isSeen(w, window) || isPartOfCompound(w, window)) continue;
    if (!w->isVisible()) continue;  // an earlier press may have switched a page
    const QPoint centre = w->mapTo(window, w->rect().center());
    recorder.receiver = nullptr;
    // The position is in window coordinates, sent through the QWindow so Qt's hit testing decides
    // the receiver.
    QTest::mousePress(window->windowHandle(), Qt::LeftButton, Qt::NoModifier, centre);
    // Let go outside the window: the press is received, nothing is set off.
    QTest::mouseRelease(window->windowHandle(), Qt::LeftButton, Qt::NoModifier, QPoint(-40, -40));
    closePopups();
    QWidget* got = recorder.receiver;
    if (got != w && (got == nullptr || !w->isAncestorOf(got)))
      findings.push_back(describe(w) + ": a click at its centre reaches " + (got ? describe(got) : "nothing"));
  }
  QApplication::instance()->removeEventFilter(&recorder);
  return findings;
}

namespace {

// Width and height give separate findings, and a text exactly as large as its room fits. Example:
// "Play" needing 40 pixels across on a 36-pixel button reads "needs 40 pixels across, has 36".
void checkFits(Findings& findings, const QWidget* w, const QString& text, int needWidth, int haveWidth,
               int needHeight, int haveHeight) {
  if (needWidth > haveWidth)
    findings.push_back(describe(w) + ": \"" + text.toStdString() + "\" needs " + std::to_string(needWidth) +
                       " pixels across, has " + std::to_string(haveWidth));
  if (needHeight > haveHeight)
    findings.push_back(describe(w) + ": \"" + text.toStdString() + "\" needs " + std::to_string(needHeight) +
                       " pixels high, has " + std::to_string(haveHeight));
}

// Rebuilds QLabel's text area: the contents rectangle shrunk by the margin on every side, then the
// indent. A negative indent on a framed label becomes half the width of 'x', less the margin. '&'
// marks are dropped when the label has a buddy or is not plain text.
void checkLabel(Findings& findings, const QLabel* l) {
  if (l->text().isEmpty()) return;
  const QFontMetrics fm(l->font());
  const QString text = l->buddy() != nullptr || l->textFormat() != Qt::PlainText ? withoutAccelerators(l->text())
                                                                                 : l->text();
  QRect cr = l->contentsRect().adjusted(l->margin(), l->margin(), -l->margin(), -l->margin());
  int indent = l->indent();
  if (indent < 0 && l->frameWidth() > 0) indent = fm.horizontalAdvance(QLatin1Char('x')) / 2 - l->margin();
  if (indent > 0) cr.setLeft(cr.left() + indent);
  // Height is that of the text wrapped to the available width. Wrapping only breaks at spaces, so
  // across the widest single word is what has to fit.
  if (l->wordWrap()) {
    const QRect need = fm.boundingRect(cr, Qt::TextWordWrap | Qt::AlignLeft, text);
    int widest = 0;
    for (const QString& word : text.split(QLatin1Char(' '))) widest = std::max(widest, fm.horizontalAdvance(word));
    checkFits(findings, l, text, widest, cr.width(), need.height(), cr.height());
  } else {
    checkFits(findings, l, text, fm.horizontalAdvance(text), cr.width(), fm.height(), cr.height());
  }
}

// Radio and check buttons need indicator + spacing + text across, and the taller of indicator and
// line in height.
void checkButton(Findings& findings, const QAbstractButton* b) {
  if (b->text().isEmpty()) return;
  const QFontMetrics fm(b->font());
  const QString text = withoutAccelerators(b->text());
  if (qobject_cast<const QRadioButton*>(b) || qobject_cast<const QCheckBox*>(b)) {
    const bool radio = qobject_cast<const QRadioButton*>(b) != nullptr;
    QStyleOptionButton opt;
    opt.initFrom(b);
    const int indicator = b->style()->pixelMetric(radio ? QStyle::PM_ExclusiveIndicatorWidth
                                                        : QStyle::PM_IndicatorWidth, &opt, b);
    const int indicatorHeight = b->style()->pixelMetric(radio ? QStyle::PM_ExclusiveIndicatorHeight
                                                              : QStyle::PM_IndicatorHeight, &opt, b);
    const int spacing = b->style()->pixelMetric(radio ? QStyle::PM_RadioButtonLabelSpacing
                                                      : QStyle::PM_CheckBoxLabelSpacing, &opt, b);
    checkFits(findings, b, text, indicator + spacing + fm.horizontalAdvance(text), b->width(),
              std::max(indicatorHeight, fm.height()), b->height());
    return;
  }
  // A push or tool button: the text and the picture inside a frame of 3
  // pixels a side.
  const int picture = b->icon().isNull() ? 0 : b->iconSize().width() + 4;
  // Example: a text 50 pixels wide with a 16-pixel icon needs 50 + 20 + 6 = 76 across, and a font
  // line of 15 needs 19 high.
  checkFits(findings, b, text, fm.horizontalAdvance(text) + picture + 6, b->width(), fm.height() + 4, b->height());
}

}  // namespace

// The first class that matches decides the test. Labels are checked even inside compound controls,
// while buttons there are skipped. A group box needs its title + 16 across. Each tab must end
// inside the bar (a tab at x 100, width 80, needs 180) and hold its text + 4. Each non-empty table
// cell needs its text + 2 across and one line + 2 in height.
Findings CheckTextFits(QWidget* window) {
  ShowWindow(window);
  Findings findings;
  for (QWidget* w : window->findChildren<QWidget*>()) {
    if (!isSeen(w, window)) continue;
    if (auto* l = qobject_cast<QLabel*>(w)) checkLabel(findings, l);
    else if (auto* b = qobject_cast<QAbstractButton*>(w); b != nullptr && !isPartOfCompound(w, window)) checkButton(findings, b);
    else if (auto* g = qobject_cast<QGroupBox*>(w); g != nullptr && !g->title().isEmpty()) {
      const QFontMetrics fm(g->font());
      const QString text = withoutAccelerators(g->title());
      checkFits(findings, g, text, fm.horizontalAdvance(text) + 16, g->width(), fm.height(), g->height());
    } else if (auto* t = qobject_cast<QTabBar*>(w)) {
      const QFontMetrics fm(t->font());
      for (int i = 0; i < t->count(); ++i) {
        const QRect r = t->tabRect(i);
        const QString text = withoutAccelerators(t->tabText(i));
        checkFits(findings, t, text, r.right() + 1, t->width(), r.height(), t->height());
        checkFits(findings, t, text, fm.horizontalAdvance(text) + 4, r.width(), fm.height(), r.height());
      }
    } else if (auto* table = qobject_cast<QTableWidget*>(w)) {
      const QFontMetrics fm(table->font());
      for (int row = 0; row < table->rowCount(); ++row) {
        for (int col = 0; col < table->columnCount(); ++col) {
          const QTableWidgetItem* item = table->item(row, col);
          if (item == nullptr || item->text().isEmpty()) continue;
          // Drawn 2 pixels in from the cell's corner.
          checkFits(findings, table, item->text(), fm.horizontalAdvance(item->text()) + 2, table->columnWidth(col),
                    fm.height() + 2, table->rowHeight(row));
        }
      }
    }
  }
  return findings;
}

namespace {

// The children of the nearest common ancestor that hold a and b.
std::pair<const QWidget*, const QWidget*> sidesUnderCommonAncestor(const QWidget* a, const QWidget* b) {
  // Example: button1 in panelA and button2 in panelB, both in W, give chainA [button1, panelA, W].
  // panelB's parent W is found at index 2, so the result is (panelA, panelB). Their geometries
  // share W's coordinates and can be compared. Widgets with no common ancestor come back
  // unchanged.
  std::vector<const QWidget*> chainA;
  for (const QWidget* p = a; p != nullptr; p = p->parentWidget()) chainA.push_back(p);
  for (const QWidget* p = b; p != nullptr; p = p->parentWidget()) {
    auto it = std::find(chainA.begin(), chainA.end(), p->parentWidget());
    if (it != chainA.end()) {
      const QWidget* childA = it == chainA.begin() ? a : *(it - 1);
      return {childA, p};
    }
  }
  return {a, b};
}

}  // namespace

Findings CheckTabOrder(QWidget* window) {
  ShowWindow(window);
  Findings findings;
  std::vector<QWidget*> stops;
  // The expected stops are those in the focus chain that take Tab focus, are enabled and seen, and
  // have no focus proxy, each counted once.
  for (QWidget* w = window->nextInFocusChain(); w != window; w = w->nextInFocusChain()) {
    if ((w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && isSeen(w, window) && w->focusProxy() == nullptr &&
        std::find(stops.begin(), stops.end(), w) == stops.end())
      stops.push_back(w);
  }
  if (stops.empty()) return findings;
  QWidget* first = stops.front();
  first->setFocus(Qt::TabFocusReason);
  QApplication::processEvents();
  // Starts from the widget that actually got the focus, which can differ from `first` if that one
  // refuses it.
  std::vector<QWidget*> visited{QApplication::focusWidget()};
  // Two presses more than there are stops lets a full round come back to the start, and stops a
  // chain that never does.
  for (std::size_t i = 0; i < stops.size() + 2; ++i) {
    Key(Qt::Key_Tab, Qt::NoModifier, window);
    QWidget* now = QApplication::focusWidget();
    // On return to the start the loop stops before recording it. visited then holds one round, and
    // the step from the last stop back to the first, which wraps to the top, is not judged.
    if (now == visited.front()) break;
    visited.push_back(now);
  }
  if (QApplication::focusWidget() != visited.front())
    findings.push_back("Tab does not come back to " + describe(visited.front()));
  for (QWidget* s : stops) {
    const auto n = std::count(visited.begin(), visited.end(), s);
    if (n != 1) findings.push_back(describe(s) + ": Tab visits it " + std::to_string(n) + " times");
  }
  for (QWidget* v : visited) {
    if (v == nullptr || std::find(stops.begin(), stops.end(), v) == stops.end())
      findings.push_back((v ? describe(v) : std::string("nothing")) + " takes the focus but is no visible Tab stop");
  }
  for (std::size_t i = 0; i + 1 < visited.size(); ++i) {
    if (visited[i] == nullptr || visited[i + 1] == nullptr) continue;
    auto [ca, cb] = sidesUnderCommonAncestor(visited[i], visited[i + 1]);
    const QRect ra = ca->geometry(), rb = cb->geometry();
    // The vertical overlap of the two sides. Example: rows 10–29 and 20–39 overlap by 29 − 20 + 1
    // = 10, so they share a row, and moving left within it is reported. A side lying wholly above
    // is reported as going up; a new row that starts further left is not.
    const int overlap = std::min(ra.bottom(), rb.bottom()) - std::max(ra.top(), rb.top()) + 1;
    if (rb.bottom() < ra.top())
      findings.push_back("Tab goes up from " + describe(visited[i]) + " to " + describe(visited[i + 1]));
    else if (overlap > 0 && rb.right() < ra.left())
      findings.push_back("Tab goes back left from " + describe(visited[i]) + " to " + describe(visited[i + 1]));
  }
  return findings;
}

// Each finding goes on its own line, indented two spaces, starting below the message it is
// appended to.
std::string Lines(const Findings& findings) {
  std::string out;
  for (const std::string& f : findings) out += "\n  " + f;
  return out;
}

// The screenshot is taken before the Tab and click checks move the focus. The click check comes
// last because its presses can switch pages or open popups. Each finding is labelled with the
// form's name and the screen.
void CheckForm(QWidget* form, const std::string& name) {
  SCOPED_TRACE(name + " at " + ScaleName());
  const Findings fits = CheckTextFits(form);
  EXPECT_TRUE(fits.empty()) << "text that does not fit:" << Lines(fits);
  const QImage shot = Screenshot(form, name);
  const Findings clipped = CheckNoClippedText(shot, form);
  EXPECT_TRUE(clipped.empty()) << "text cut off in the screenshot:" << Lines(clipped);
  const Findings tab = CheckTabOrder(form);
  EXPECT_TRUE(tab.empty()) << "Tab order:" << Lines(tab);
  const Findings radios = CheckRadiosInsideFrames(shot, form);
  EXPECT_TRUE(radios.empty()) << "radio circles on their frame:" << Lines(radios);
  const Findings clicks = CheckClickable(form);
  EXPECT_TRUE(clicks.empty()) << "controls a click does not reach:" << Lines(clicks);
}

std::string ScaleName() {
  // Unset or empty gives "1x".
  const char* s = std::getenv("FORM_TESTS_SCREEN");
  return s != nullptr && *s != '\0' ? s : "1x";
}

// Saved under the build directory as name-screen.png, so each screen setting keeps its own file. A
// file from an earlier run is overwritten, and a failed save is not reported.
QImage Screenshot(QWidget* window, const std::string& name) {
  ShowWindow(window);
  QImage shot = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
  const QString dir = QString::fromStdString(std::string(TEST_BINARY_DIR) + "/screenshots");
  QDir().mkpath(dir);
  shot.save(dir + "/" + QString::fromStdString(name + "-" + ScaleName()) + ".png");
  return shot;
}

namespace {

// The standard sRGB relative luminance: black gives 0 and white gives 1, so TextContrast ranges
// from 1 to (1 + 0.05) / (0 + 0.05) = 21.
double luminance(QRgb c) {
  auto channel = [](int v) {
    const double s = v / 255.0;
    return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}

// The sum of the channel differences, from 0 to 765. Example: black against white is 765, and 120
// is the threshold used for ink.
int distance(QRgb a, QRgb b) {
  return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
}

// Maps a rectangle in the control's logical coordinates to the window, then to screenshot pixels,
// clipped to the image. Example: at device pixel ratio 2, a 30×12 area at window point (10, 5)
// becomes (20, 10, 60, 24).
QRect pixelsOf(const QImage& shot, QWidget* window, const QWidget* control, QRect local) {
  const double dpr = shot.devicePixelRatio();
  const QRect r(control->mapTo(window, local.topLeft()), local.size());
  return QRect(int(r.x() * dpr), int(r.y() * dpr), int(r.width() * dpr), int(r.height() * dpr)).intersected(shot.rect());
}

// Alpha is masked off before counting. With minDistance above 0, only colours at least that far
// from `unlike` count. When none do, `unlike` itself is returned. Ties go by hash order, which is
// unspecified.
QRgb mostCommon(const QImage& shot, const QRect& area, QRgb unlike, int minDistance) {
  QHash<QRgb, int> counts;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) {
      const QRgb c = shot.pixel(x, y) & 0xffffff;
      if (minDistance == 0 || distance(c, unlike) >= minDistance) ++counts[c];
    }
  QRgb best = unlike;
  int most = -1;
  for (auto it = counts.begin(); it != counts.end(); ++it)
    if (it.value() > most) most = it.value(), best = it.key();
  return best;
}

}  // namespace

// Background is the most common colour of the control; text is the most common colour at least 120
// away from it. A control with no such colour gets text equal to background, giving a ratio of 1.
double TextContrast(const QImage& shot, QWidget* window, QWidget* control) {
  const QRect area = pixelsOf(shot, window, control, control->rect());
  const QRgb background = mostCommon(shot, area, 0, 0);
  const QRgb text = mostCommon(shot, area, background, 120);
  const double a = luminance(background), b = luminance(text);
  return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

namespace {

// The columns from the first to the last that hold ink (a pixel far from the
// most common colour); -1 when there is none.
int inkWidth(const QImage& image, const QRect& area) {
  // A column counts once any pixel in it is far from the background; break goes on to the next
  // column. Example: ink in columns 12 through 71 gives 60.
  const QRgb background = mostCommon(image, area, 0, 0);
  int first = -1, last = -1;
  for (int x = area.left(); x <= area.right(); ++x)
    for (int y = area.top(); y <= area.bottom(); ++y)
      if (distance(image.pixel(x, y) & 0xffffff, background) >= 120) {
        if (first < 0) first = x;
        last = x;
        break;
      }
  return first < 0 ? -1 : last - first + 1;
}

}  // namespace

namespace {

// The row, in the screenshot's pixels, of a group's frame top line: the
// first from the group's top, in a column near its right end (clear of the
// caption), whose colour stands out from the group's first row (the line is
// a light grey in some styles); -1 when
// none does in its upper half.
int frameTopLine(const QImage& shot, QWidget* window, QGroupBox* group) {
  // Example: at device pixel ratio 1.5 the column is ceil(9) = 9 pixels in from the group's right
  // edge.
  const QRect area = pixelsOf(shot, window, group, group->rect());
  const int x = area.right() - int(std::ceil(6 * shot.devicePixelRatio()));
  if (area.isEmpty() || x < area.left()) return -1;
  const QRgb above = shot.pixel(x, area.top()) & 0xffffff;
  for (int y = area.top(); y <= area.top() + area.height() / 2; ++y)
    if (distance(shot.pixel(x, y) & 0xffffff, above) >= 30) return y;
  return -1;
}

}  // namespace

// A group that is seen but shows no frame line is a finding. Only visible direct radio children
// are checked, so radios inside a further container are not.
Findings CheckRadiosInsideFrames(const QImage& shot, QWidget* window) {
  Findings findings;
  const double dpr = shot.devicePixelRatio();
  for (QGroupBox* group : window->findChildren<QGroupBox*>()) {
    if (!isSeen(group, window)) continue;
    const int line = frameTopLine(shot, window, group);
    if (line < 0) {
      findings.push_back(describe(group) + ": no frame line drawn");
      continue;
    }
    for (QRadioButton* radio : group->findChildren<QRadioButton*>(Qt::FindDirectChildrenOnly)) {
      if (!radio->isVisible()) continue;
      QStyleOptionButton option;
      option.initFrom(radio);
      option.text = radio->text();
      // The text is set because the style lays out the indicator for the whole button, text
      // included.
      const QRect circle = radio->style()->subElementRect(QStyle::SE_RadioButtonIndicator, &option, radio);
      const int top = int(radio->mapTo(window, circle.topLeft()).y() * dpr);
      // Both rows are screenshot pixels; a circle starting on the frame line itself counts as a
      // finding.
      if (top <= line)
        findings.push_back(describe(radio) + ": its circle begins at pixel row " + std::to_string(top) +
                           ", on or above the top line of its frame (row " + std::to_string(line) + ")");
    }
  }
  return findings;
}

// A label's text drawn without bounds, beside the screenshot: when the
// label shows less ink across than the whole text has, its text is cut.
Findings CheckNoClippedText(const QImage& shot, QWidget* window) {
  // The text is drawn again, black on white, in the label's font and at the screenshot's pixel
  // ratio, with 10 pixels of room at the left and the right. Its ink width is what the whole text
  // takes, compared with the ink the label shows.
  Findings findings;
  for (QLabel* l : window->findChildren<QLabel*>()) {
    // Wrapping labels, and labels not aligned to the left, are skipped.
    if (l->text().isEmpty() || l->wordWrap() || !isSeen(l, window) || (l->alignment() & Qt::AlignLeft) == 0) continue;
    const QRect area = pixelsOf(shot, window, l, l->contentsRect());
    const int shown = inkWidth(shot, area);
    // A label with no ink that stands out, such as text in nearly its background's colour, is
    // skipped rather than counted as cut.
    if (shown < 0) continue;
    const double dpr = shot.devicePixelRatio();
    const QFontMetrics fm(l->font());
    const QString text = l->buddy() != nullptr || l->textFormat() != Qt::PlainText ? withoutAccelerators(l->text())
                                                                                   : l->text();
    QImage whole(int((fm.horizontalAdvance(text) + 20) * dpr), int((fm.height() + 4) * dpr), QImage::Format_RGB32);
    whole.setDevicePixelRatio(dpr);
    whole.fill(Qt::white);
    {
      QPainter p(&whole);
      p.setFont(l->font());
      p.setPen(Qt::black);
      p.drawText(QPoint(10, 2 + fm.ascent()), text);
    }
    const int full = inkWidth(whole, whole.rect());
    // One device pixel is allowed, rounded up. Example: at ratio 2, 118 shown against 124 in full
    // gives 118 + 2 < 124, so the label is reported.
    if (shown + int(std::ceil(dpr)) < full)
      findings.push_back(describe(l) + ": " + std::to_string(shown) + " of its text's " + std::to_string(full) +
                         " pixels across are drawn (cut off)");
  }
  return findings;
}

}  // namespace usertest
