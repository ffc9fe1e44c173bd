/*
 * Implements the application object, the screen, the guarded path for user actions, help lookup,
 * layout scaling and forms. Two application-wide event filters are installed once a
 * QCoreApplication exists: F1 help by TApplication::Initialize and key preview by the first TForm
 * constructed. Dialogs, cursor changes, help launches and modal runs are handed to
 * winhost::desktop(), so a scripted desktop can stand in. Exceptions from handlers reach
 * runGuarded, which passes them to the application, where EAbort is dropped and anything else is
 * shown in a message box.
 */
#include "Forms.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QKeyEvent>
#include <QMenu>
#include <QResizeEvent>
#include <QScreen>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "Controls.h"
#include "DriveMap.h"
#include "ProgramSettings.h"

namespace {

// The single application and screen objects live for the whole program; Application and Screen
// point at them.
TApplication theApplication;
TScreen theScreen;

// F1 anywhere in the program: the help context of the highlighted menu item
// or of the focused control.
class F1Filter : public QObject {
public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_F1 &&
        !static_cast<QKeyEvent*>(event)->isAutoRepeat()) {
      // The key is consumed only when a help context was found, so an F1 with no context reaches
      // the control as usual.
      if (winhost::helpForF1(watched)) return true;
    }
    return false;
  }
};

// KeyPreview: a form's OnKeyDown sees a key before its focused control. One
// filter serves every form; it acts on the first delivery only, the one to
// the focused widget.
class KeyPreviewFilter : public QObject {
public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget == nullptr || widget != QApplication::focusWidget()) return false;
    auto* form = qobject_cast<TForm*>(widget->window());
    if (form == nullptr || !form->KeyPreview() || !form->OnKeyDown) return false;
    auto* keyEvent = static_cast<QKeyEvent*>(event);
    int key = keyEvent->key();
    winhost::runGuarded([&] { form->OnKeyDown(form, key, keyEvent->modifiers()); });
    // OnKeyDown gets a copy of the key code, so the event is swallowed only when the handler sets
    // that copy to 0; any other value lets the focused control handle the original key.
    return key == 0;
  }
};

void installKeyPreview() {
  static bool installed = false;
  // The flag stays false while no QCoreApplication exists, so a form made before it tries again on
  // the next construction.
  if (installed || QCoreApplication::instance() == nullptr) return;
  QCoreApplication::instance()->installEventFilter(new KeyPreviewFilter(QCoreApplication::instance()));
  installed = true;
}

}  // namespace

TApplication* const Application = &theApplication;
TScreen* const Screen = &theScreen;

TApplication::TApplication() = default;

void TApplication::Initialize() {
  if (f1Hooked_ || QCoreApplication::instance() == nullptr) return;
  QCoreApplication::instance()->installEventFilter(new F1Filter(QCoreApplication::instance()));
  f1Hooked_ = true;
}

int TApplication::MessageBox(const std::string& text, const std::string& caption, unsigned flags) {
  return winhost::desktop().messageBox({text, caption.empty() ? title_ : caption, flags});
}

std::string TApplication::ExceptionText(const std::string& message) const {
  if (rule_ == TExceptionBoxRule::AlwaysFullStop) return message + ".";
  // Under FullStopAfterDot, "Disk full" becomes "Disk full.", while a message ending in ".", "!",
  // ")" or a space is left as it is, and "Why?" becomes "Why?."; an empty message stays empty.
  if (!message.empty() && static_cast<unsigned char>(message.back()) > static_cast<unsigned char>('.'))
    return message + ".";
  return message;
}

unsigned TApplication::ExceptionFlags() const {
  // MB_ICONSTOP and MB_ICONERROR share one value, so both rules give the same flags.
  return MB_OK | (rule_ == TExceptionBoxRule::AlwaysFullStop ? MB_ICONSTOP : MB_ICONERROR);
}

void TApplication::ShowException(const std::exception& e) {
  const auto* ex = dynamic_cast<const Exception*>(&e);
  // An Exception's Message() is preferred over what().
  std::string message = ex != nullptr ? ex->Message() : std::string(e.what());
  MessageBox(ExceptionText(message), title_, ExceptionFlags());
}

void TApplication::HandleException(const std::exception& e) {
  if (dynamic_cast<const EAbort*>(&e) != nullptr) return;
  ShowException(e);
}

namespace {

std::string helpViewer(const std::string& program) {
  // The environment variable overrides the program's settings; without a program name only the
  // variable is looked at.
  if (const char* env = std::getenv("WINHOST_HELP_VIEWER"); env != nullptr && *env != '\0') return env;
  if (program.empty()) return {};
  return winhost::ProgramSettings(program).value("HelpViewer", "");
}

bool isBareName(const std::string& name) {
  return name.find_first_of("\\/:") == std::string::npos;
}

std::filesystem::path programFolder() {
  if (QCoreApplication::instance() != nullptr)
    return QFile::encodeName(QCoreApplication::applicationDirPath()).toStdString();
  std::error_code ec;
  return std::filesystem::current_path(ec);
}

}  // namespace

bool TApplication::HelpCommand(unsigned command, long data) {
  if (helpFile_.empty()) return false;
  std::string viewer = helpViewer(programName_);
  if (viewer.empty()) {
    MessageBox("Help is not available: no help viewer is set up to open \"" + helpFile_ +
                   "\". Set WINHOST_HELP_VIEWER to a program that opens .hlp files.",
               title_, MB_OK | MB_ICONINFORMATION);
    return false;
  }
  // A bare name is joined to the program folder after passing through HostName; a name with a
  // separator or drive colon is mapped as a Windows path.
  std::filesystem::path file = isBareName(helpFile_) ? programFolder() / winhost::HostName(helpFile_)
                                                     : winhost::ToHostPath(helpFile_);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) {
    MessageBox("Cannot find the help file \"" + helpFile_ + "\".", title_, MB_OK | MB_ICONINFORMATION);
    return false;
  }
  winhost::ProgramLaunch launch{viewer, {file.string()}};
  // Only HELP_CONTEXT passes its data, as a second argument; other commands launch the viewer with
  // the file alone.
  if (command == HELP_CONTEXT) launch.args.push_back(std::to_string(data));
  if (!winhost::desktop().startHelpViewer(launch)) {
    MessageBox("Help is not available: the help viewer \"" + viewer + "\" could not be started.", title_,
               MB_OK | MB_ICONINFORMATION);
    return false;
  }
  return true;
}

bool TApplication::HelpContext(int context) { return HelpCommand(HELP_CONTEXT, context); }

int TApplication::Run(QWidget& mainForm) {
  Initialize();
  mainForm.show();
  // Without a Qt application no loop runs and the result is 0.
  return QCoreApplication::instance() != nullptr ? QCoreApplication::exec() : 0;
}

void TScreen::SetCursor(TCursor cursor) {
  cursor_ = cursor;
  // The cursor is only recorded and reported; the desktop decides what the screen shows.
  winhost::desktop().cursorChanged(cursor);
}

namespace winhost {

void runGuarded(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& e) {
    Application->HandleException(e);
  } catch (...) {
    // A non-standard exception is shown directly rather than through HandleException, so it never
    // passes silently.
    Application->ShowException(Exception("Unknown exception"));
  }
}

TNotifyEvent guarded(TNotifyEvent handler) {
  if (!handler) return handler;
  // The wrapper owns the moved handler; each call runs it through runGuarded.
  return [h = std::move(handler)](TObject* sender) { runGuarded([&] { h(sender); }); };
}

// Help contexts are stored as a dynamic Qt property, so any QObject, a QAction included, can carry
// one; an unset property reads as 0.
void setHelpContext(QObject* object, int context) { object->setProperty("helpContext", context); }

int helpContext(const QObject* object) {
  QVariant v = object->property("helpContext");
  return v.isValid() ? v.toInt() : 0;
}

int helpContextFor(const QWidget* widget) {
  for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
    if (int c = helpContext(w); c != 0) return c;
  }
  return 0;
}

bool helpForF1(QObject* target) {
  int context = 0;
  if (auto* menu = qobject_cast<QMenu*>(target)) {
    // Inside an open menu, the highlighted action's own context is used, with no fallback to its
    // parents.
    if (QAction* a = menu->activeAction()) context = helpContext(a);
  } else if (auto* widget = qobject_cast<QWidget*>(target)) {
    QWidget* focus = QApplication::focusWidget();
    // For a widget, the focus widget wins over the widget that received the key, and then its
    // parents are searched.
    context = helpContextFor(focus != nullptr ? focus : widget);
  } else {
    return false;
  }
  if (context == 0) return false;
  runGuarded([&] { Application->HelpContext(context); });
  return true;
}

TDateTime now() { return desktop().now(); }

// Multiplying first keeps precision: 75 at 144 dpi gives 10800 / 96 = 112, and 10 at 120 dpi gives
// 12 (12.5 truncated).
int scaled(const QWidget* widget, int length) { return length * widget->logicalDpiX() / 96; }

QString formFontFamily() {
  static const QString family = [] {
    const QString wanted = QStringLiteral("Liberation Sans");
    // The static initializer registers the substitution once, on the first call.
    QFont::insertSubstitution(QStringLiteral("MS Sans Serif"), wanted);
    return wanted;
  }();
  return family;
}

QFont formFont(int pixels) {
  QFont font(formFontFamily());
  // 11 pixels at 96 per inch is 8.25 points, which Qt then scales with the font resolution.
  font.setPointSizeF(pixels * 72.0 / 96.0);
  return font;
}

}  // namespace winhost

TForm::TForm(QWidget* owner) : QWidget(owner, Qt::Window), client_(new QWidget(this)) {
  // Closing never deletes a form; Release does.
  setAttribute(Qt::WA_DeleteOnClose, false);
  setFont(winhost::formFont());
  installKeyPreview();
  layoutClient();
}

TForm::~TForm() = default;

std::string TForm::Caption() const { return winhost::toAnsi(windowTitle()); }
void TForm::SetCaption(const std::string& caption) { setWindowTitle(winhost::fromAnsi(caption)); }

void TForm::SetClientSize(int width, int height) {
  // The menu bar's height comes from its size hint and is added on top of the scaled client
  // height.
  int menu = menuBar_ != nullptr ? menuBar_->sizeHint().height() : 0;
  resize(Scaled(width), Scaled(height) + menu);
  layoutClient();
}

void TForm::SetFormSize(int width, int height) {
  constexpr int kFrame = 4, kCaption = 19;
  // A form given as 400 by 300 becomes 392 by 273 before scaling; the window system supplies the
  // real frame and caption.
  resize(Scaled(width - 2 * kFrame), Scaled(height - 2 * kFrame - kCaption));
  layoutClient();
}

void TForm::CenterOnScreen() {
  // Nothing moves when there is no primary screen.
  if (QScreen* s = QGuiApplication::primaryScreen()) {
    QRect area = s->availableGeometry();
    move(area.center() - QPoint(width() / 2, height() / 2));
  }
}

void TForm::SetMenuBar(QWidget* menuBar) {
  menuBar_ = menuBar;
  layoutClient();
}

void TForm::layoutClient() {
  int menu = 0;
  if (menuBar_ != nullptr) {
    menu = menuBar_->sizeHint().height();
    menuBar_->setGeometry(0, 0, width(), menu);
  }
  // The client height is clamped at 0 when the window is shorter than the menu.
  client_->setGeometry(0, menu, width(), std::max(0, height() - menu));
}

void TForm::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutClient();
}

int TForm::ShowModal() {
  // Resetting first keeps a result left from an earlier run from ending this one at once.
  modalResult_ = mrNone;
  modal_ = true;
  int result = winhost::desktop().showModal(*this);
  modal_ = false;
  return result;
}

void TForm::SetModalResult(int result) {
  modalResult_ = result;
  // modalEnded is only emitted during a modal run, and mrNone never ends one.
  if (result != mrNone && modal_) emit modalEnded();
}

void TForm::Release() { deleteLater(); }

void TForm::showEvent(QShowEvent* event) {
  if (!tabOrderSet_) {
    tabOrderSet_ = true;
    winhost::setReadingTabOrder(client_);
  }
  QWidget::showEvent(event);
}

void TForm::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
  if ((enter || key == Qt::Key_Escape) && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
    TBitBtn* target = nullptr;
    // Enter on a focused TBitBtn presses that button even when it is not the default.
    if (enter) target = qobject_cast<TBitBtn*>(focusWidget());
    const QList<TBitBtn*> buttons = findChildren<TBitBtn*>();
    for (TBitBtn* b : buttons) {
      if (target != nullptr) break;
      // Buttons of nested windows are skipped; the first match in findChildren order wins.
      if (b->window() == this && (enter ? b->isDefault() : b->Cancel())) target = b;
    }
    if (target != nullptr && target->isEnabled()) {
      target->click();
      event->accept();
      return;
    }
  }
  QWidget::keyPressEvent(event);
}

void TForm::closeEvent(QCloseEvent* event) {
  // Closing during a modal run with no result answers mrCancel; a result already set is kept.
  if (modal_ && modalResult_ == mrNone) {
    modalResult_ = mrCancel;
    emit modalEnded();
  }
  QWidget::closeEvent(event);
}
