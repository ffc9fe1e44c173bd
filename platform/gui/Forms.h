// The application object, the screen, forms, and the one path every user
// action runs through.
#pragma once

#include <QFont>
#include <QWidget>
#include <functional>
#include <string>
#include <string_view>

#include "AnsiText.h"
#include "Desktop.h"
#include "SysUtils.h"

// Components and senders are Qt objects.
using TObject = QObject;
using TNotifyEvent = std::function<void(TObject* Sender)>;
// A key before the focused control sees it; setting Key to 0 consumes it.
using TKeyEvent = std::function<void(TObject* Sender, int& Key, Qt::KeyboardModifiers Shift)>;

// How the application's exception box words and marks a message.
enum class TExceptionBoxRule {
  // A full stop is always appended; the stop icon.
  AlwaysFullStop,
  // A full stop only when the last character sorts after "."; the error icon.
  FullStopAfterDot,
};

class TApplication {
public:
  TApplication();

  // Once a QApplication exists: hooks F1 for the whole program.
  void Initialize();

  const std::string& Title() const { return title_; }
  void SetTitle(std::string title) { title_ = std::move(title); }
  // A bare name is looked for in the program's folder; a Windows-form path is
  // used as it stands.
  const std::string& HelpFile() const { return helpFile_; }
  void SetHelpFile(std::string file) { helpFile_ = std::move(file); }
  // The section of the platform config file that holds the program's settings.
  const std::string& ProgramName() const { return programName_; }
  void SetProgramName(std::string name) { programName_ = std::move(name); }
  void SetExceptionBoxRule(TExceptionBoxRule rule) { rule_ = rule; }

  // Application.MessageBox: a caption of nullptr or "" is the title.
  int MessageBox(const std::string& text, const std::string& caption = {}, unsigned flags = MB_OK);

  // The box of an exception that left a handler, by the program's rule.
  void ShowException(const std::exception& e);
  // EAbort passes silently; anything else is shown.
  void HandleException(const std::exception& e);
  // The text and flags ShowException uses, for a message.
  std::string ExceptionText(const std::string& message) const;
  unsigned ExceptionFlags() const;

  // WinHelp on HelpFile: HELP_CONTENTS, HELP_FINDER, HELP_CONTEXT (data = context).
  // Returns false when no help could be shown (the user was told why).
  bool HelpCommand(unsigned command, long data);
  bool HelpContext(int context);

  // Shows the main form and runs the event loop until it closes.
  int Run(QWidget& mainForm);

private:
  std::string title_;
  std::string helpFile_;
  std::string programName_;
  TExceptionBoxRule rule_ = TExceptionBoxRule::FullStopAfterDot;
  bool f1Hooked_ = false;
};

extern TApplication* const Application;

class TScreen {
public:
  TCursor Cursor() const { return cursor_; }
  void SetCursor(TCursor cursor);

private:
  TCursor cursor_ = crDefault;
};

extern TScreen* const Screen;

namespace winhost {

// The system's strings are in the Windows ANSI code page (1252); Qt's are Unicode.
inline QString fromAnsi(std::string_view text) {
  const std::u16string u = AnsiToUnicode(text);
  return QString(reinterpret_cast<const QChar*>(u.data()), static_cast<qsizetype>(u.size()));
}
// Characters outside the code page become "?".
inline std::string toAnsi(const QString& text) {
  return UnicodeToAnsi(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()),
                                           static_cast<std::size_t>(text.size())));
}

// Runs one user action: an exception that leaves it goes to the
// application's handler (EAbort silently) and the program goes on.
void runGuarded(const std::function<void()>& action);

// Wraps a handler so that it runs guarded; an empty handler stays empty.
TNotifyEvent guarded(TNotifyEvent handler);

// Help contexts of controls and menu items.
void setHelpContext(QObject* object, int context);
int helpContext(const QObject* object);
// The context F1 asks for on `widget`: its own, or that of its nearest parent
// that has one; 0 when none has.
int helpContextFor(const QWidget* widget);
// What F1 does with the focus (or the highlighted menu item) on `target`.
// Returns true when a help context was asked for.
bool helpForF1(QObject* target);

// The local time of the clock in force (the desktop's).
TDateTime now();

// A length of a form's layout, given at 96 pixels per inch, on `widget`:
// multiplied by its pixels per inch and divided by 96 (integer division).
// Every position and size of a form's controls goes through here.
int scaled(const QWidget* widget, int length);

// The family the forms' "MS Sans Serif" is drawn in: a font with the widths
// of the one the layouts were made for.
QString formFontFamily();
// "MS Sans Serif" at `pixels` high at 96 pixels per inch (the resources'
// height -11 is 8 points), scaled with the font resolution like the layout.
QFont formFont(int pixels = 11);

}  // namespace winhost

// A form: a top-level window whose controls are its members. Controls are
// children of Client(), the area below the main menu.
class TForm : public QWidget {
  Q_OBJECT
public:
  explicit TForm(QWidget* owner = nullptr);
  ~TForm() override;

  std::string Caption() const;
  void SetCaption(const std::string& caption);
  // The client area's size (below the menu).
  void SetClientSize(int width, int height);
  // The outer size as the class library gives it: the window's frame (4 pixels
  // a side) and caption (19) around the menu and the client area.
  void SetFormSize(int width, int height);
  void CenterOnScreen();

  QWidget* Client() const { return client_; }
  // Puts a menu bar above the client area (used by TMainMenu).
  void SetMenuBar(QWidget* menuBar);

  int HelpContext() const { return winhost::helpContext(this); }
  void SetHelpContext(int context) { winhost::setHelpContext(this, context); }

  // A length of the form's layout on this form (see winhost::scaled).
  int Scaled(int length) const { return winhost::scaled(this, length); }

  // With KeyPreview, OnKeyDown sees every key pressed in the form before the
  // focused control does.
  bool KeyPreview() const { return keyPreview_; }
  void SetKeyPreview(bool preview) { keyPreview_ = preview; }
  TKeyEvent OnKeyDown;

  // Runs the form modally through the desktop; returns the ModalResult.
  int ShowModal();
  int ModalResult() const { return modalResult_; }
  // A non-zero result ends a modal run.
  void SetModalResult(int result);
  // Frees the form once pending events are handled.
  void Release();
  void Close() { close(); }

signals:
  void modalEnded();

protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  // The first show puts the Tab order in the reading order of the window.
  void showEvent(QShowEvent* event) override;
  // Keys the focused control leaves: Enter presses the focused button, or
  // else the form's default button; Esc presses its cancel button. Hidden
  // and off-screen buttons answer too; disabled ones do not.
  void keyPressEvent(QKeyEvent* event) override;

private:
  void layoutClient();

  QWidget* client_;
  QWidget* menuBar_ = nullptr;
  int modalResult_ = mrNone;
  bool modal_ = false;
  bool keyPreview_ = false;
  bool tabOrderSet_ = false;
};
