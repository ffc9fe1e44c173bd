/*
 * Sends the message dialog and the save dialog to the desktop in force, and holds the text helpers
 * a desktop needs to show them: filter conversion, default extensions and Windows-form paths.
 * MessageDlg builds a request whose caption comes from the dialog type. TSaveDialog::Execute
 * passes its fields as one request and writes the answer back into FileName.
 */
#include "Dialogs.h"

#include "DriveMap.h"

std::string MessageDlgCaption(TMsgDlgType type) {
  switch (type) {
    case mtWarning: return "Warning";
    case mtError: return "Error";
    case mtInformation: return "Information";
    case mtConfirmation: return "Confirmation";
    case mtCustom: break;
  }
  return Application->Title();
}

int MessageDlg(const std::string& msg, TMsgDlgType type, TMsgDlgButtons buttons, int helpContext) {
  return winhost::desktop().messageDialog({msg, MessageDlgCaption(type), type, buttons, helpContext});
}

bool TSaveDialog::Execute() {
  winhost::SaveDialogRequest request{Title, FileName, InitialDir, DefaultExt, Filter, FilterIndex,
                                     (Options & ofOverwritePrompt) != 0};
  std::optional<std::string> chosen = winhost::desktop().saveFileName(request);
  // An empty answer counts as Cancel, so FileName keeps its old value.
  if (!chosen || chosen->empty()) return false;
  FileName = winhost::withDefaultExtension(*chosen, DefaultExt);
  return true;
}

namespace winhost {

std::vector<std::string> qtNameFilters(const std::string& filter) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // Running while start equals the size makes a trailing bar yield a final empty part; an empty
  // filter gives one empty part and so no filters.
  while (start <= filter.size()) {
    std::size_t bar = filter.find('|', start);
    if (bar == std::string::npos) bar = filter.size();
    parts.push_back(filter.substr(start, bar - start));
    start = bar + 1;
  }
  std::vector<std::string> out;
  // Parts pair up as description then patterns; an odd last part is dropped.
  for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
    std::string patterns = parts[i + 1];
    for (char& c : patterns) {
      if (c == ';') c = ' ';
    }
    // "*.*" means every file, with or without an extension.
    std::string fixed;
    std::size_t p = 0;
    while (p < patterns.size()) {
      // Only a whole "*.*" pattern is replaced: "*.wav;*.*" becomes "*.wav *".
      if (patterns.compare(p, 3, "*.*") == 0 && (p + 3 == patterns.size() || patterns[p + 3] == ' ')) {
        fixed += "*";
        p += 3;
      } else {
        fixed += patterns[p++];
      }
    }
    out.push_back(parts[i] + " (" + fixed + ")");
  }
  return out;
}

std::string withDefaultExtension(const std::string& path, const std::string& ext) {
  if (ext.empty()) return path;
  std::size_t slash = path.find_last_of("\\/:");
  std::size_t name = slash == std::string::npos ? 0 : slash + 1;
  // A dot anywhere after the last separator counts as an extension: "C:\dir.x\song" gets ".wav",
  // but "song.old" stays as it is.
  if (path.find('.', name) != std::string::npos) return path;
  return path + "." + ext;
}

std::string windowsPathFromHost(const std::string& hostPath) {
  return FromHostPath(hostPath).value_or(hostPath);
}

}  // namespace winhost
