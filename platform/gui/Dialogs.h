// The message dialog and the common save dialog.
#pragma once

#include <string>

#include "Forms.h"

// The class library's MessageDlg: a caption by type ("Warning", "Error",
// "Information", "Confirmation"; the title for mtCustom), the buttons given,
// and the pressed button's TModalResult.
int MessageDlg(const std::string& msg, TMsgDlgType type, TMsgDlgButtons buttons, int helpContext);

// The caption MessageDlg gives a dialog of this type.
std::string MessageDlgCaption(TMsgDlgType type);

enum TSaveOption { ofOverwritePrompt = 1 };

class TSaveDialog : public QObject {
  Q_OBJECT
public:
  explicit TSaveDialog(QObject* owner = nullptr) : QObject(owner) {}

  std::string DefaultExt;  // "wav": appended to a name typed without an extension
  std::string Filter;      // "Wav|*.wav|All types|*.*"
  int FilterIndex = 1;
  std::string FileName;    // Windows form; the chosen path after Execute
  std::string InitialDir;
  std::string Title;
  unsigned Options = 0;

  // True with the chosen path in FileName; false on Cancel.
  bool Execute();
};

namespace winhost {
// "Wav|*.wav|All types|*.*" as Qt name filters: "Wav (*.wav)", "All types (*)".
std::vector<std::string> qtNameFilters(const std::string& filter);
// Appends ".<ext>" when the file part of `path` has no extension.
std::string withDefaultExtension(const std::string& path, const std::string& ext);
// A host path in Windows form, by the drive map (the inverse of the map the
// files layer applies).
std::string windowsPathFromHost(const std::string& hostPath);
}  // namespace winhost
