// Plays one WAVE file through Qt Multimedia's QAudioSink, fed from our own
// reader: open, play, pause and resume, stop, close, position and length.
#pragma once

#include <QObject>
#include <QByteArray>
#include <filesystem>
#include <memory>
#include <string>

#include "WaveFile.h"

class QAudioSink;
class QBuffer;

namespace winhost::media {

// Whether this computer has a sound output to play WAVE files on.
bool canPlayWave();

class WavePlayer : public QObject {
  Q_OBJECT
public:
  enum class State { closed, stopped, playing, paused };

  explicit WavePlayer(QObject* parent = nullptr);
  ~WavePlayer() override;

  // Reads and checks the file. On failure the player is closed and the
  // reason is kept in error(); returns false.
  bool open(const std::filesystem::path& file);
  void close();
  // From the position (from the start when it stands at the end). Raises
  // Exception when the sound output fails.
  void play();
  void pause();   // playing -> paused
  void resume();  // paused -> playing
  void stop();    // back to the start

  State state();
  int64_t positionMs();
  int64_t lengthMs() const { return wave_.durationMs(); }
  const WaveFormat& format() const { return wave_.format; }
  const std::string& error() const { return error_; }
  const std::filesystem::path& file() const { return file_; }

signals:
  void stateChanged();

private:
  void startSink(int64_t fromByte);
  void dropSink();
  void checkFinished();

  std::filesystem::path file_;
  std::string error_;
  QByteArray bytes_;      // the file as read
  QByteArray pcm_;        // samples in the sink's layout
  WaveData wave_;
  State state_ = State::closed;
  int64_t startByte_ = 0;  // where the running sink began
  int64_t pausedAt_ = 0;   // stopped or paused position, bytes
  std::unique_ptr<QAudioSink> sink_;
  std::unique_ptr<QBuffer> feed_;
};

// Writes `bytes` to `target` as a new version of the file that takes the
// target's place in one step (TFileReplacement), so a failure leaves what stood
// there untouched and a replaced file keeps its permission bits. Raises
// Exception("Cannot create file <shownName>") on failure.
void writeFileReplacing(const std::filesystem::path& target, std::span<const uint8_t> bytes,
                        const std::string& shownName);

}  // namespace winhost::media
