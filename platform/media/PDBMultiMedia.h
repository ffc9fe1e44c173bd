// The image/multimedia pack's data-aware player: TPDBMediaPlayer, a player bar
// with Play, Pause and Stop, and TPDBMultiMedia, a (usually hidden) view that
// follows a blob field and loads the current row's sound into the player.
//
//   TPDBMediaPlayer player(form->Client());
//   TPDBMultiMedia view(form->Client());
//   view.SetMediaPlayer(&player);
//   view.SetDataField("WAV");
//   view.SetDataSource(&dataSource);     // follows the current row from now on
#pragma once

#include <QPointer>
#include <QWidget>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "Controls.h"
#include "WavePlayer.h"

class TDataSource;
class QToolButton;

enum TMPModes { mpNotReady, mpStopped, mpPlaying, mpRecording, mpSeeking, mpPaused, mpOpen };
enum TMPBtnType { btPlay, btPause, btStop };

class TPDBMediaPlayer : public QWidget {
  Q_OBJECT
public:
  explicit TPDBMediaPlayer(QWidget* parent);
  ~TPDBMediaPlayer() override;

  // The file to open, a host path.
  const std::filesystem::path& FileName() const { return fileName_; }
  void SetFileName(const std::filesystem::path& file) { fileName_ = file; }
  // Opens FileName. A file that cannot be played closes the player and the
  // reason is shown on the bar (its tool tip and Reason()).
  bool Open();
  void Close();
  void Play();
  // Pauses; pressed again while paused it resumes.
  void Pause();
  void Stop();

  TMPModes Mode();
  int64_t Position();  // milliseconds
  int64_t Length() const { return player_.lengthMs(); }
  // Why nothing can be played just now; empty when a sound is open.
  const std::string& Reason() const { return reason_; }
  void SetReason(const std::string& reason);

  bool ButtonEnabled(TMPBtnType button) const;
  // Presses a button as the user would (guarded, only when it is enabled).
  void Press(TMPBtnType button);

  void SetDisplay(QWidget* display) { display_ = display; }
  QWidget* Display() const { return display_; }
  int HelpContext() const { return winhost::helpContext(this); }
  void SetHelpContext(int context) { winhost::setHelpContext(this, context); }

  winhost::media::WavePlayer& Engine() { return player_; }

protected:
  void resizeEvent(QResizeEvent* event) override;

private:
  void updateButtons();

  std::filesystem::path fileName_;
  std::string reason_;
  winhost::media::WavePlayer player_;
  QToolButton* buttons_[3] = {};
  QWidget* display_ = nullptr;
};

class TPDBMultiMedia : public QWidget {
  Q_OBJECT
public:
  explicit TPDBMultiMedia(QWidget* parent);
  ~TPDBMultiMedia() override;

  TDataSource* DataSource() const { return dataSource_; }
  void SetDataSource(TDataSource* source);
  const std::string& DataField() const { return dataField_; }
  void SetDataField(const std::string& field) { dataField_ = field; }
  TPDBMediaPlayer* MediaPlayer() const { return player_; }
  void SetMediaPlayer(TPDBMediaPlayer* player);

  // The folder of the temporary playback file, a host path. By default a
  // private folder of this user's (see privateTempFolder).
  const std::filesystem::path& PathForTempFile() const { return tempFolder_; }
  void SetPathForTempFile(const std::filesystem::path& folder) { tempFolder_ = folder; }
  std::string TempWAV = "$$$.WAV";
  std::string TempMov = "$$$.MOV";
  std::string TempAVI = "$$$.AVI";
  std::string TempMID = "$$$.MID";
  std::string TempRMI = "$$$.RMI";
  bool AutoPlayMultiMedia = false;
  bool AutoRePlayMultiMedia = false;
  bool AutoHideMediaPlayer = false;

  // What the view shows about the current row ("" when its sound is loaded).
  const std::string& Message() const { return message_; }

  // Loads the current row's sound; run on every change of the current row.
  void LoadFromField();

  // The progress timer (500 ms while a sound plays).
  TTimer& ProgressTimer() { return timer_; }

  // $XDG_RUNTIME_DIR/clatterbox-soundcat, else ~/.cache/clatterbox-soundcat.
  static std::filesystem::path privateTempFolder();

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  // Closes the player; `message` is what the view shows, `reason` what the
  // bar tells (the message when empty).
  void unload(const std::string& message, const std::string& reason = {});
  void deleteOwnFile();
  std::filesystem::path preparedFolder();

  TDataSource* dataSource_ = nullptr;
  int linkId_ = 0;
  std::string dataField_;
  QPointer<TPDBMediaPlayer> player_;  // the bar may go first
  std::filesystem::path tempFolder_;
  std::filesystem::path ownFile_;
  // The row loaded last: the dataset's fields generation and the bookmark.
  struct LoadedRow {
    uint64_t generation = 0;
    int64_t bookmark = -1;
    bool operator==(const LoadedRow&) const = default;
  };
  LoadedRow loadedRow_;
  std::string message_;
  TTimer timer_;
};
