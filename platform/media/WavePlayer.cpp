/*
 * Plays one WAVE file. open reads the whole file, checks it with parseWave and keeps a copy of its
 * samples in the layout QAudioSink takes. play, pause, resume and stop then move state_ between
 * closed, stopped, playing and paused. Each playback runs a fresh sink that reads a QBuffer over
 * pcm_ from a byte offset, so startByte_ plus the sink's processed time gives the position, and
 * pausedAt_ holds it while no sink runs. The end of a sound is noticed in checkFinished, which
 * runs from the sink's state signal and from state() and positionMs().
 */
#include "WavePlayer.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QBuffer>
#include <QMediaDevices>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "FileSys.h"
#include "SysUtils.h"

namespace winhost::media {

namespace {

// Files larger than 512 MiB are refused before anything is read.
constexpr std::uintmax_t kLargestSound = 512u * 1024u * 1024u;

QAudioFormat sinkFormat(const WaveFormat& f) {
  QAudioFormat q;
  q.setSampleRate(static_cast<int>(f.sampleRate));
  q.setChannelCount(f.channels);
  switch (f.bitsPerSample) {
    case 8: q.setSampleFormat(QAudioFormat::UInt8); break;
    case 16: q.setSampleFormat(QAudioFormat::Int16); break;
    // Both 24- and 32-bit samples map to Int32; sinkSamples widens the 24-bit ones to match.
    default: q.setSampleFormat(QAudioFormat::Int32); break;  // 24-bit samples are widened
  }
  return q;
}

// The sink takes whole 8-, 16- or 32-bit samples; 24-bit ones become 32-bit.
QByteArray sinkSamples(const WaveData& w) {
  const auto* p = reinterpret_cast<const char*>(w.samples.data());
  if (w.format.bitsPerSample != 24) return QByteArray(p, static_cast<qsizetype>(w.samples.size()));
  // Each 3-byte little-endian sample goes into the upper three bytes of a 4-byte one with a zero
  // low byte, which keeps its sign and scales it by 256: bytes 12 34 56 become 00 12 34 56.
  const std::size_t count = w.samples.size() / 3;
  QByteArray out(static_cast<qsizetype>(count * 4), '\0');
  for (std::size_t i = 0; i < count; ++i) {
    out[static_cast<qsizetype>(4 * i)] = 0;
    out[static_cast<qsizetype>(4 * i + 1)] = p[3 * i];
    out[static_cast<qsizetype>(4 * i + 2)] = p[3 * i + 1];
    out[static_cast<qsizetype>(4 * i + 3)] = p[3 * i + 2];
  }
  return out;
}

}  // namespace

bool canPlayWave() { return !QMediaDevices::audioOutputs().isEmpty(); }

WavePlayer::WavePlayer(QObject* parent) : QObject(parent) {}
WavePlayer::~WavePlayer() { dropSink(); }

bool WavePlayer::open(const std::filesystem::path& file) {
  // Closing first means every early return below leaves the player closed, with file_ set and
  // error_ naming the reason.
  close();
  file_ = file;
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(file, ec);
  if (ec) {
    error_ = "The sound file cannot be read";
    return false;
  }
  if (size > kLargestSound) {
    error_ = "The sound file is too large to play";
    return false;
  }
  std::ifstream in(file, std::ios::binary);
  QByteArray bytes(static_cast<qsizetype>(size), '\0');
  if (!in.read(bytes.data(), static_cast<std::streamsize>(size))) {
    error_ = "The sound file cannot be read";
    return false;
  }
  // bytes_ is kept as a member because wave_.samples is a span into it, and the two are cleared
  // together on failure.
  bytes_ = std::move(bytes);
  wave_ = parseWave({reinterpret_cast<const uint8_t*>(bytes_.constData()), static_cast<std::size_t>(bytes_.size())});
  if (!wave_.ok()) {
    error_ = wave_.error;
    bytes_.clear();
    wave_ = {};
    return false;
  }
  pcm_ = sinkSamples(wave_);
  error_.clear();
  state_ = State::stopped;
  pausedAt_ = 0;
  emit stateChanged();
  return true;
}

void WavePlayer::close() {
  // stateChanged is emitted only when the player was open before.
  const bool was = state_ != State::closed;
  dropSink();
  state_ = State::closed;
  bytes_.clear();
  pcm_.clear();
  wave_ = {};
  pausedAt_ = 0;
  if (was) emit stateChanged();
}

void WavePlayer::dropSink() {
  if (sink_) {
    // Disconnecting before stop keeps the sink's own state change from re-entering checkFinished.
    // The sink is then destroyed before the buffer it reads.
    sink_->disconnect(this);
    sink_->stop();
  }
  sink_.reset();
  feed_.reset();
}

void WavePlayer::startSink(int64_t fromByte) {
  dropSink();
  QAudioDevice device = QMediaDevices::defaultAudioOutput();
  if (device.isNull()) throw Exception("The sound cannot be played: this computer has no sound output");
  sink_ = std::make_unique<QAudioSink>(device, sinkFormat(wave_.format));
  feed_ = std::make_unique<QBuffer>(&pcm_);
  feed_->open(QIODevice::ReadOnly);
  // processedUSecs counts from this start, so startByte_ records the offset that the counted time
  // is added to.
  feed_->seek(fromByte);
  startByte_ = fromByte;
  connect(sink_.get(), &QAudioSink::stateChanged, this, [this] { checkFinished(); });
  sink_->start(feed_.get());
  // An output that fails to open is dropped and reported by exception. The caller's state_ is left
  // as it was, because play and resume set it only after this returns.
  if (sink_->error() == QAudio::OpenError || sink_->error() == QAudio::FatalError) {
    dropSink();
    throw Exception("The sound cannot be played: the sound output could not be opened");
  }
}

void WavePlayer::checkFinished() {
  if (state_ != State::playing || !sink_) return;
  // An idle sink with its buffer read out means the sound finished. Setting pausedAt_ to the end
  // makes the next play start from 0.
  if (sink_->state() == QAudio::IdleState && feed_ && feed_->atEnd()) {
    dropSink();
    pausedAt_ = pcm_.size();
    state_ = State::stopped;
    emit stateChanged();
  } else if (sink_->state() == QAudio::StoppedState && sink_->error() != QAudio::NoError) {
    dropSink();
    state_ = State::stopped;
    emit stateChanged();
  }
}

void WavePlayer::play() {
  if (state_ == State::closed || state_ == State::playing) return;
  if (state_ == State::paused) {
    resume();
    return;
  }
  // The offset is rounded down to a whole frame of the sink's layout, where a 24-bit frame takes 4
  // bytes per channel; for example, 10 bytes of 16-bit stereo give 8.
  const int64_t frame = std::max<int64_t>(1, sinkFormat(wave_.format).bytesPerFrame());
  int64_t from = pausedAt_ - pausedAt_ % frame;
  if (from >= pcm_.size()) from = 0;
  startSink(from);
  state_ = State::playing;
  emit stateChanged();
}

void WavePlayer::pause() {
  if (state_ != State::playing || !sink_) return;
  sink_->suspend();
  // The sink stays alive while paused, so resume can simply continue it.
  pausedAt_ = feed_ ? startByte_ + sinkFormat(wave_.format).bytesForDuration(sink_->processedUSecs()) : 0;
  state_ = State::paused;
  emit stateChanged();
}

void WavePlayer::resume() {
  if (state_ != State::paused) return;
  if (sink_) {
    sink_->resume();
  } else {
    // Without a sink, playback starts a new one at pausedAt_.
    startSink(pausedAt_);
  }
  state_ = State::playing;
  emit stateChanged();
}

void WavePlayer::stop() {
  if (state_ == State::closed) return;
  dropSink();
  pausedAt_ = 0;
  state_ = State::stopped;
  emit stateChanged();
}

WavePlayer::State WavePlayer::state() {
  // Each query first checks whether the running sink has finished, so the returned state is
  // current.
  checkFinished();
  return state_;
}

int64_t WavePlayer::positionMs() {
  checkFinished();
  if (state_ == State::closed) return 0;
  QAudioFormat f = sinkFormat(wave_.format);
  int64_t bytes = pausedAt_;
  if (state_ == State::playing && sink_) bytes = startByte_ + f.bytesForDuration(sink_->processedUSecs());
  bytes = std::min<int64_t>(bytes, pcm_.size());
  // While playing, the position is startByte_ plus the bytes the sink has processed; otherwise it
  // is pausedAt_. The value is capped at the sound's length and converted from microseconds to
  // milliseconds.
  return f.durationForBytes(static_cast<qint32>(bytes)) / 1000;
}

void writeFileReplacing(const std::filesystem::path& target, std::span<const uint8_t> bytes,
                        const std::string& shownName) {
  try {
    TFileReplacement replacement(target, shownName);
    TFileStream& file = replacement.Create();
    file.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    // The data is flushed to disk before Commit puts the new file in the target's place. Any
    // Exception raised inside this block is replaced by a single message naming shownName.
    if (::fsync(file.Handle()) != 0 || !replacement.Commit()) throw EWriteError();
  } catch (const Exception&) {
    throw Exception("Cannot create file " + shownName);
  }
}

}  // namespace winhost::media
