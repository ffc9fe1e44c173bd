#include "PDBMultiMedia.h"

#include <QPainter>
#include <QStyle>
#include <QToolButton>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "DB.h"
#include "Forms.h"

// The player bar ----------------------------------------------------------

TPDBMediaPlayer::TPDBMediaPlayer(QWidget* parent) : QWidget(parent) {
  const QStyle::StandardPixmap icons[3] = {QStyle::SP_MediaPlay, QStyle::SP_MediaPause, QStyle::SP_MediaStop};
  const char* names[3] = {"Play", "Pause", "Stop"};
  for (int i = 0; i < 3; ++i) {
    auto* b = new QToolButton(this);
    b->setIcon(style()->standardIcon(icons[i]));
    b->setAccessibleName(names[i]);
    b->setToolTip(names[i]);
    b->setFocusPolicy(Qt::TabFocus);
    connect(b, &QToolButton::clicked, this, [this, i] { Press(static_cast<TMPBtnType>(i)); });
    buttons_[i] = b;
  }
  connect(&player_, &winhost::media::WavePlayer::stateChanged, this, [this] { updateButtons(); });
  updateButtons();
}

TPDBMediaPlayer::~TPDBMediaPlayer() = default;

void TPDBMediaPlayer::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const int w = width() / 3;
  for (int i = 0; i < 3; ++i) buttons_[i]->setGeometry(i * w, 0, i == 2 ? width() - 2 * w : w, height());
}

bool TPDBMediaPlayer::Open() {
  if (player_.open(fileName_)) {
    SetReason("");
    return true;
  }
  SetReason(player_.error());
  return false;
}

void TPDBMediaPlayer::Close() { player_.close(); }

void TPDBMediaPlayer::Play() { player_.play(); }

void TPDBMediaPlayer::Pause() {
  if (player_.state() == winhost::media::WavePlayer::State::paused) player_.resume();
  else player_.pause();
}

void TPDBMediaPlayer::Stop() { player_.stop(); }

TMPModes TPDBMediaPlayer::Mode() {
  switch (player_.state()) {
    case winhost::media::WavePlayer::State::closed: return mpNotReady;
    case winhost::media::WavePlayer::State::stopped: return mpStopped;
    case winhost::media::WavePlayer::State::playing: return mpPlaying;
    case winhost::media::WavePlayer::State::paused: return mpPaused;
  }
  return mpNotReady;
}

int64_t TPDBMediaPlayer::Position() { return player_.positionMs(); }

void TPDBMediaPlayer::SetReason(const std::string& reason) {
  reason_ = reason;
  updateButtons();
}

bool TPDBMediaPlayer::ButtonEnabled(TMPBtnType button) const { return buttons_[button]->isEnabled(); }

void TPDBMediaPlayer::Press(TMPBtnType button) {
  if (!ButtonEnabled(button)) return;
  winhost::runGuarded([&] {
    switch (button) {
      case btPlay: Play(); break;
      case btPause: Pause(); break;
      case btStop: Stop(); break;
    }
  });
  updateButtons();
}

// Buttons follow the mode: Play when stopped or paused, Pause and Stop while
// playing or paused; nothing without a sound. A focused button that is
// disabled hands the focus to the next enabled button of the bar (Play to
// Pause, Stop back to Play), so that the keyboard stays on the bar.
void TPDBMediaPlayer::updateButtons() {
  const TMPModes mode = Mode();
  const bool enabled[3] = {mode == mpStopped || mode == mpPaused, mode == mpPlaying || mode == mpPaused,
                           mode == mpPlaying || mode == mpPaused};
  for (int i = 0; i < 3; ++i)
    if (enabled[i]) buttons_[i]->setEnabled(true);
  for (int i = 0; i < 3; ++i) {
    if (enabled[i] || !buttons_[i]->hasFocus()) continue;
    for (int step = 1; step < 3; ++step) {
      if (enabled[(i + step) % 3]) {
        buttons_[(i + step) % 3]->setFocus(Qt::TabFocusReason);
        break;
      }
    }
  }
  for (int i = 0; i < 3; ++i)
    if (!enabled[i]) buttons_[i]->setEnabled(false);
  // The reason is long: as rich text the tip wraps into lines of a readable
  // width instead of one line wider than a small screen.
  const QString tip =
      reason_.empty() ? QString() : "<p>" + winhost::fromAnsi("Cannot play: " + reason_).toHtmlEscaped() + "</p>";
  setToolTip(tip);
  for (QToolButton* b : buttons_) b->setToolTip(tip.isEmpty() ? b->accessibleName() : tip);
}

// The multimedia view --------------------------------------------------

TPDBMultiMedia::TPDBMultiMedia(QWidget* parent)
    : QWidget(parent), tempFolder_(privateTempFolder()), timer_(this) {
  timer_.SetInterval(500);
  timer_.SetEnabled(false);
  timer_.OnTimer = [this](TObject*) {
    if (player_ == nullptr || player_->Mode() != mpPlaying) timer_.SetEnabled(false);
    update();
  };
}

TPDBMultiMedia::~TPDBMultiMedia() {
  SetDataSource(nullptr);
  if (player_ != nullptr) player_->Close();
  deleteOwnFile();
}

void TPDBMultiMedia::SetDataSource(TDataSource* source) {
  if (dataSource_ != nullptr && linkId_ != 0) dataSource_->RemoveDataLink(linkId_);
  dataSource_ = source;
  linkId_ = 0;
  if (source == nullptr) return;
  linkId_ = source->AddDataLink([this](TDataEvent) { winhost::runGuarded([this] { LoadFromField(); }); });
  winhost::runGuarded([this] { LoadFromField(); });
}

void TPDBMultiMedia::SetMediaPlayer(TPDBMediaPlayer* player) {
  player_ = player;
  if (player_ != nullptr) {
    connect(&player_->Engine(), &winhost::media::WavePlayer::stateChanged, this, [this] {
      if (player_ != nullptr) timer_.SetEnabled(player_->Mode() == mpPlaying);
    });
  }
}

std::filesystem::path TPDBMultiMedia::privateTempFolder() {
  if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run != nullptr && *run == '/')
    return std::filesystem::path(run) / "clatterbox-soundcat";
  if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/')
    return std::filesystem::path(home) / ".cache" / "clatterbox-soundcat";
  return std::filesystem::temp_directory_path() / ("clatterbox-soundcat-" + std::to_string(getuid()));
}

// The folder must be ours and closed to others before a sound goes in.
std::filesystem::path TPDBMultiMedia::preparedFolder() {
  std::error_code ec;
  std::filesystem::create_directories(tempFolder_, ec);
  struct stat st {};
  if (lstat(tempFolder_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    throw Exception("Cannot create the folder for the playback file: " + tempFolder_.string());
  if (st.st_uid != getuid())
    throw Exception("The folder for the playback file belongs to someone else: " + tempFolder_.string());
  if ((st.st_mode & 077) != 0 && tempFolder_ == privateTempFolder()) chmod(tempFolder_.c_str(), 0700);
  return tempFolder_;
}

void TPDBMultiMedia::deleteOwnFile() {
  if (ownFile_.empty()) return;
  std::error_code ec;
  if (std::filesystem::is_regular_file(std::filesystem::symlink_status(ownFile_, ec)))
    std::filesystem::remove(ownFile_, ec);
  ownFile_.clear();
}

void TPDBMultiMedia::unload(const std::string& message, const std::string& reason) {
  if (player_ != nullptr) {
    player_->Close();
    player_->SetReason(reason.empty() ? message : reason);
  }
  deleteOwnFile();
  message_ = message;
  update();
}

void TPDBMultiMedia::LoadFromField() {
  TDataSet* data = dataSource_ != nullptr ? dataSource_->DataSet() : nullptr;
  TField* field = data != nullptr && data->Active() && !data->IsEmpty() ? data->FindField(dataField_) : nullptr;
  if (field == nullptr) {
    loadedRow_ = {};
    unload("There is no current sound");
    return;
  }
  // One load per row: the events that leave the same row current (an open
  // sends its state and then its data; a re-read may keep the row) neither
  // load it again nor tell a failure to read it twice.
  const LoadedRow row{data->FieldsGeneration(), data->GetBookmark()};
  if (row == loadedRow_) return;
  loadedRow_ = row;
  std::vector<uint8_t> bytes = field->BlobBytes();
  if (!winhost::media::looksLikeWave(bytes)) {
    unload(bytes.empty() ? "This row holds no sound" : "This row's sound is not a WAVE file");
    return;
  }
  if (!winhost::media::canPlayWave()) {
    // The view keeps its own words (no one sees them: it is hidden); the bar's
    // tool tip says what is missing and how to get it.
    unload("Wave Sound file can't be played on this computer!",
           "no sound server was found. Start PulseAudio (Debian's pulseaudio package) or PipeWire's PulseAudio "
           "service (pipewire-pulse), or name a running server in PULSE_SERVER, then start the program again.");
    return;
  }
  if (player_ != nullptr) player_->Close();
  deleteOwnFile();
  std::filesystem::path file = preparedFolder() / TempWAV;
  winhost::media::writeFileReplacing(file, bytes, file.string());
  ownFile_ = file;
  message_.clear();
  update();
  if (player_ == nullptr) return;
  player_->SetFileName(file);
  if (player_->Open() && AutoPlayMultiMedia) player_->Play();
}

void TPDBMultiMedia::paintEvent(QPaintEvent*) {
  if (message_.empty()) return;
  QPainter p(this);
  p.drawText(rect(), Qt::AlignCenter | Qt::TextWordWrap, winhost::fromAnsi(message_));
}
