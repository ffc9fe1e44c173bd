// The run button: a speed button that starts a program once its owner's click
// handler has run, without waiting or waiting for the program's exit code.
#pragma once

#include <string>

#include "Process.h"
#include "SpeedButton.h"

enum TWindowState { wsNormal, wsMinimized, wsMaximized };

class TVoRunButton : public TSpeedButton {
  Q_OBJECT
public:
  explicit TVoRunButton(QWidget* parent);

  AnsiString ExeFile;                 // the program to start; empty: start nothing
  TWindowState ExeState = wsNormal;   // how its window is first shown
  AnsiString ExeParams;               // put after ExeFile and one blank
  bool WaitUntilDone = false;         // wait for the program, then fire OnClose
  TNotifyEvent OnClose;

  // OnClick first (an exception from it stops everything), then the start.
  // A start that fails is shown in the application's error box.
  void Click() override;

  // Starts the command line, waits until the program ends and returns its
  // exit code; 666 when it could not be started.
  int RunAndWait(const AnsiString& CommandLine, winhost::ShowState State);

  // The command line a click starts: ExeFile (in quotes when it holds a
  // blank, so that it names one program), one blank, ExeParams. Raises
  // Exception for an ExeFile that cannot be put on a command line.
  AnsiString CommandLine() const;
  // The show state of ExeState.
  winhost::ShowState ShowState() const;

private:
  AnsiString lastStartError_;
};
