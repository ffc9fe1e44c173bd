// The real desktop: Qt dialogs, the host clock, QProcess for the help viewer.
#include <QApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>

#include "Dialogs.h"
#include "Forms.h"
#include "DriveMap.h"
#include "HostMessageBox.h"

namespace winhost {
namespace {

// Only the icon bits of the flags (mask 0xf0) pick the icon; any other value there, or none, gives
// a box without an icon.
QMessageBox::Icon iconOf(unsigned flags) {
  switch (flags & 0xf0) {
    case MB_ICONSTOP: return QMessageBox::Critical;
    case MB_ICONQUESTION: return QMessageBox::Question;
    case MB_ICONWARNING: return QMessageBox::Warning;
    case MB_ICONINFORMATION: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
  }
}

class QtDesktop final : public Desktop {
public:
  // Builds the button set from the low four bits of the flags, runs the box modally and maps the
  // Qt button pressed back to its Windows answer; a button style not listed gets OK alone.
  int messageBox(const MessageBoxRequest& r) override {
    QMessageBox box(iconOf(r.flags), fromAnsi(r.caption), fromAnsi(r.text));
    struct B { QMessageBox::StandardButton qt; int id; };
    std::vector<B> buttons;
    switch (r.flags & 0xf) {
      case MB_OKCANCEL: buttons = {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}}; break;
      case MB_ABORTRETRYIGNORE:
        buttons = {{QMessageBox::Abort, IDABORT}, {QMessageBox::Retry, IDRETRY}, {QMessageBox::Ignore, IDIGNORE}};
        break;
      case MB_YESNOCANCEL:
        buttons = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}, {QMessageBox::Cancel, IDCANCEL}};
        break;
      case MB_YESNO: buttons = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}}; break;
      case MB_RETRYCANCEL: buttons = {{QMessageBox::Retry, IDRETRY}, {QMessageBox::Cancel, IDCANCEL}}; break;
      default: buttons = {{QMessageBox::Ok, IDOK}}; break;
    }
    QMessageBox::StandardButtons set;
    for (const B& b : buttons) set |= b.qt;
    box.setStandardButtons(set);
    auto pressed = static_cast<QMessageBox::StandardButton>(box.exec());
    for (const B& b : buttons) {
      if (b.qt == pressed) return b.id;
    }
    // A box closed without one of its buttons answers OK when OK was its only button, and Cancel
    // otherwise.
    return buttons.size() == 1 ? IDOK : IDCANCEL;
  }

  // Offers each requested button that Qt has a match for; a request that matches none still gets
  // OK, so the box can always be closed.
  int messageDialog(const MessageDlgRequest& r) override {
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    switch (r.type) {
      case mtWarning: icon = QMessageBox::Warning; break;
      case mtError: icon = QMessageBox::Critical; break;
      case mtInformation: icon = QMessageBox::Information; break;
      case mtConfirmation: icon = QMessageBox::Question; break;
      case mtCustom: break;
    }
    QMessageBox box(icon, fromAnsi(r.caption), fromAnsi(r.text));
    struct B { TMsgDlgBtn btn; QMessageBox::StandardButton qt; int result; };
    // A Help press has no result of its own and maps to mrNone.
    const B all[] = {{mbYes, QMessageBox::Yes, mrYes},       {mbNo, QMessageBox::No, mrNo},
                     {mbOK, QMessageBox::Ok, mrOk},          {mbCancel, QMessageBox::Cancel, mrCancel},
                     {mbAbort, QMessageBox::Abort, mrAbort}, {mbRetry, QMessageBox::Retry, mrRetry},
                     {mbIgnore, QMessageBox::Ignore, mrIgnore}, {mbAll, QMessageBox::YesToAll, mrAll},
                     {mbHelp, QMessageBox::Help, mrNone}};
    QMessageBox::StandardButtons set;
    for (const B& b : all) {
      if (r.buttons.Contains(b.btn)) set |= b.qt;
    }
    if (set == QMessageBox::NoButton) set = QMessageBox::Ok;
    box.setStandardButtons(set);
    auto pressed = static_cast<QMessageBox::StandardButton>(box.exec());
    for (const B& b : all) {
      if (b.qt == pressed) return b.result;
    }
    // Anything unmatched, such as closing the window, counts as Cancel.
    return mrCancel;
  }

  // Returns the chosen name as a Windows path, or nothing when the user cancels or picks no file.
  std::optional<std::string> saveFileName(const SaveDialogRequest& r) override {
    QStringList filters;
    for (const std::string& f : qtNameFilters(r.filter)) filters << fromAnsi(f);
    QFileDialog dialog(QApplication::activeWindow(), fromAnsi(r.title));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilters(filters);
    // filterIndex counts from 1, as in the Windows dialog, so 2 selects filters[1]; 0 or an index
    // past the list leaves the filter Qt picks.
    if (r.filterIndex >= 1 && r.filterIndex <= filters.size()) dialog.selectNameFilter(filters[r.filterIndex - 1]);
    if (!r.overwritePrompt) dialog.setOption(QFileDialog::DontConfirmOverwrite);
    // The dialog deals in host paths: the drive map turns the names' code page
    // into the host's and back, and Qt reads and writes the host's encoding.
    if (!r.initialDir.empty()) dialog.setDirectory(QFile::decodeName(ToHostPath(r.initialDir).c_str()));
    if (!r.fileName.empty()) dialog.selectFile(QFile::decodeName(ToHostPath(r.fileName).c_str()));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    // Only the first selected file is used; its host bytes go back through the drive map to a
    // Windows path.
    return windowsPathFromHost(QFile::encodeName(dialog.selectedFiles().first()).toStdString());
  }

  // The text is hidden while typed and returned converted to ANSI; Cancel gives nothing.
  std::optional<std::string> askPassword(const PasswordRequest& r) override {
    QInputDialog dialog(QApplication::activeWindow());
    dialog.setWindowTitle(fromAnsi(r.caption));
    dialog.setLabelText(fromAnsi(r.prompt));
    dialog.setTextEchoMode(QLineEdit::Password);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return toAnsi(dialog.textValue());
  }

  bool startHelpViewer(const ProgramLaunch& launch) override {
    QStringList args;
    // The viewer, the help file's path and the context are the host's.
    for (const std::string& a : launch.args) args << QFile::decodeName(a.c_str());
    // Started detached: the call does not wait for the viewer, and the result only tells whether
    // it could be started.
    return QProcess::startDetached(QFile::decodeName(launch.program.c_str()), args);
  }

  // Qt stacks override cursors, so every one is popped first; then at most one is pushed, and any
  // cursor other than the hourglass or the arrow leaves the widgets' own cursor.
  void cursorChanged(TCursor cursor) override {
    // Without an application object there is no cursor to change.
    if (QGuiApplication::instance() == nullptr) return;
    while (QGuiApplication::overrideCursor() != nullptr) QGuiApplication::restoreOverrideCursor();
    if (cursor == crHourGlass) QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    else if (cursor == crArrow) QGuiApplication::setOverrideCursor(Qt::ArrowCursor);
  }

  // Local time to the millisecond, made into a TDateTime by adding the encoded date and the
  // encoded time of day.
  TDateTime now() override {
    QDateTime t = QDateTime::currentDateTime();
    QDate d = t.date();
    QTime c = t.time();
    return EncodeDate(d.year(), d.month(), d.day()) + EncodeTime(c.hour(), c.minute(), c.second(), c.msec());
  }

  // Runs a local event loop until the form signals modalEnded; a form whose ModalResult is already
  // set once shown skips the loop, and in both cases the form is hidden before its result is
  // returned.
  int showModal(TForm& form) override {
    form.setWindowModality(Qt::ApplicationModal);
    QEventLoop loop;
    QObject::connect(&form, &TForm::modalEnded, &loop, &QEventLoop::quit);
    form.show();
    if (form.ModalResult() == mrNone) loop.exec();
    form.hide();
    return form.ModalResult();
  }

  // Timers run on Qt's own clock here, so switching one on or off needs nothing from the desktop.
  bool realTimers() const override { return true; }
  void timerChanged(TTimer&, bool) override {}
};

// The desktop put in force by installDesktop; null means the Qt desktop.
Desktop* installed = nullptr;

// The system's clock (today's year of a date typed without one, and so on)
// is the desktop's.
const bool kClockIsTheDesktops = (SetClock([] { return desktop().now(); }), true);

}  // namespace

// Made once, on first use, and shared by every later call.
Desktop& qtDesktop() {
  static QtDesktop desk;
  return desk;
}

// An installed desktop, such as a test's ScriptedDesktop, takes precedence over the Qt one.
Desktop& desktop() { return installed != nullptr ? *installed : qtDesktop(); }

namespace {

// The units below the GUI layer ask through the desktop in force.
[[maybe_unused]] const HostMessageBoxService servedBoxes = SetHostMessageBoxService(
    [](const std::string& text, const std::string& caption, unsigned flags) {
      // Looks up desktop() at each call, so a desktop installed later still receives these boxes.
      return desktop().messageBox({text, caption, flags});
    });

}  // namespace

// Fills password and returns true only when the user confirms; on Cancel the password argument is
// left unchanged.
bool askTablePassword(const std::string& tableName, std::string& password) {
  std::optional<std::string> typed = desktop().askPassword({"Enter password", "Password for table " + tableName + ":"});
  if (!typed) return false;
  password = std::move(*typed);
  return true;
}

// Returns the desktop it replaces, so the caller can restore it, as ScriptedDesktop's destructor
// does.
Desktop* installDesktop(Desktop* d) {
  Desktop* previous = installed;
  installed = d;
  return previous;
}

}  // namespace winhost
