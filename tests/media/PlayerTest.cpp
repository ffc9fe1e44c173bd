/*
 * Exercises sound playback at three levels. The lowest is WavePlayer, which really plays a WAVE
 * file through the sound output. Next is the TPDBMediaPlayer bar, whose Play, Pause and Stop
 * buttons follow its mode. Then comes the TPDBMultiMedia view, which, bound to a dataset's blob
 * field, writes the current row's sound to a playback file and opens it in the bar. BlobTable
 * serves in-memory blobs as records, so setting the record number drives the view. Every fixture
 * test first brings up one shared QApplication and stops at once if no sound can be played. A
 * separate test checks that writeFileReplacing either replaces a file's bytes or leaves the file
 * as it was.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QScopeGuard>
#include <QToolButton>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

#include "AudioServer.h"
#include "DB.h"
#include "PDBMultiMedia.h"
#include "ScratchDrive.h"
#include "ScriptedDesktop.h"
#include "UserInput.h"
#include "WaitFor.h"
#include "WaveBuilder.h"

namespace fs = std::filesystem;

namespace {

// The first call creates the application. Later calls return it, and ensureSoundServer returns at
// once once PULSE_SERVER is set.
QApplication& qt() {
  // Static because QApplication keeps references to argc and argv for its whole life.
  static int argc = 1;
  static char name[] = "media_tests";
  static char* argv[] = {name, nullptr};
  // Real playback goes to a private null sink when no sound server is given.
  audiotest::ensureSoundServer();
  // Never destroyed: Qt must not outlive its own statics at exit.
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

// A file that cannot be opened yields an empty vector.
std::vector<uint8_t> readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeAll(const fs::path& p, const std::vector<uint8_t>& bytes) {
  // The temporary stream is closed at the end of the statement, so the bytes are on disk before
  // the next line opens the file.
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

using namespace std::chrono_literals;
using testsupport::WaitFor;

// The button of the player bar that a person knows by `name` ("Play", "Pause", "Stop").
QToolButton* Button(TPDBMediaPlayer& bar, const char* name) {
  // Buttons are found by accessible name, so icon, text and order in the bar do not matter, and
  // the first match wins.
  for (QToolButton* b : bar.findChildren<QToolButton*>())
    if (b->accessibleName() == QLatin1String(name)) return b;
  // A missing button is a non-fatal failure, and the null return makes ClickButton skip the click.
  ADD_FAILURE() << "no button " << name;
  return nullptr;
}

// A click on one of the bar's buttons where it is drawn, in the bar's window,
// shown at the size it has on the catalogue's form.
void ClickButton(TPDBMediaPlayer& bar, const char* name) {
  // A hidden bar is sized and shown once before the first click. A bar that is already visible
  // keeps its size.
  if (!bar.isVisible()) {
    bar.resize(85, 30);
    usertest::ShowWindow(&bar);
  }
  if (QToolButton* b = Button(bar, name)) usertest::Click(b);
}

// An in-memory dataset with one blob field "WAV", one record per blob.
class BlobTable : public TDataSet {
public:
  // Each record is a single byte holding its blob's index, so blob indexes run from 0 to 255.
  explicit BlobTable(std::vector<std::vector<uint8_t>> blobs) : blobs_(std::move(blobs)) {
    for (size_t i = 0; i < blobs_.size(); ++i) records_.push_back(uint8_t(i));
  }
  // Public so a test can change a blob's bytes while the table is open.
  std::vector<std::vector<uint8_t>> blobs_;

protected:
  void InternalOpen(OpenResult& result) override {
    // Declares the one blob field, named WAV, which the View fixture sets as the view's data
    // field.
    result.fields.push_back(std::make_unique<TField>(*this, "WAV", ftBlob, 240, 1, TFieldStorage{}));
  }
  void InternalClose() override {}
  uint32_t PhysicalRecordCount() const override { return uint32_t(records_.size()); }
  // The pointer goes into records_, and ReadBlob reads the blob index back from that byte.
  const uint8_t* PhysicalRecord(uint32_t index) const override { return &records_[index]; }
  // Natural order, so SetRecNo(n) reaches blob n - 1.
  void BaseOrder(std::vector<uint32_t>& order) override {
    order.clear();
    for (uint32_t i = 0; i < records_.size(); ++i) order.push_back(i);
  }
  std::span<const uint8_t> ReadBlob(const TField&, const uint8_t* record) const override {
    // at() throws rather than reading past the blobs if a record byte is out of range.
    return blobs_.at(*record);
  }

private:
  std::vector<uint8_t> records_;
};

class Media : public ::testing::Test {
protected:
  void SetUp() override {
    qt();
    // ASSERT ends the test here when sound cannot be played, so no playback check runs against a
    // missing output.
    ASSERT_TRUE(winhost::media::canPlayWave()) << "no sound output: tools/start-audio.sh starts the sound server";
  }
};

// A second of 16-bit stereo at 8 kHz: long enough to pause within.
std::vector<uint8_t> oneSecond() { return wavetest::makeWave(wavetest::pcm(1, 2, 8000, 16, 8000)); }

TEST_F(Media, PlaysPausesResumesAndStopsForReal) {
  testsupport::ScratchFolder dir{"media_tests"};
  writeAll(dir.path() / "tone.wav", oneSecond());
  winhost::media::WavePlayer player;
  ASSERT_TRUE(player.open(dir.path() / "tone.wav")) << player.error();
  using S = winhost::media::WavePlayer::State;
  EXPECT_EQ(player.state(), S::stopped);
  // 8000 frames at 8000 Hz give 1000 ms.
  EXPECT_EQ(player.lengthMs(), 1000);
  player.play();
  EXPECT_EQ(player.state(), S::playing);
  // WaitFor polls the condition for up to three seconds.
  ASSERT_TRUE(WaitFor([&] { return player.positionMs() > 100; }, 3s)) << "playback does not advance";
  player.pause();
  EXPECT_EQ(player.state(), S::paused);
  // Taken right after the pause and compared exactly later, so any movement while paused fails.
  const int64_t at = player.positionMs();
  {
    // The sound output goes on with another sound: once that one has played
    // 200 ms, the paused one must not have moved at all.
    winhost::media::WavePlayer other;
    ASSERT_TRUE(other.open(dir.path() / "tone.wav")) << other.error();
    other.play();
    ASSERT_TRUE(WaitFor([&] { return other.positionMs() >= 200; }, 3s)) << "the other sound does not advance";
    other.stop();
  }
  EXPECT_EQ(player.positionMs(), at) << "a paused sound does not move";
  player.resume();
  EXPECT_EQ(player.state(), S::playing);
  // Resumed playback stops on its own at the end, where the position equals the full length.
  ASSERT_TRUE(WaitFor([&] { return player.state() == S::stopped; }, 5s)) << "playback never ends";
  EXPECT_EQ(player.positionMs(), 1000);
  player.play();  // from the end it starts again at the beginning
  EXPECT_EQ(player.state(), S::playing);
  player.stop();
  EXPECT_EQ(player.state(), S::stopped);
  // Stop rewinds to the start, unlike the end of playback reached above.
  EXPECT_EQ(player.positionMs(), 0);
  player.close();
  // Closed is a state of its own, separate from stopped.
  EXPECT_EQ(player.state(), S::closed);
}

TEST_F(Media, AFileItCannotPlayLeavesThePlayerClosedWithAReason) {
  testsupport::ScratchFolder dir{"media_tests"};
  // Format tag 2 makes this WAVE compressed, which the bar must refuse.
  writeAll(dir.path() / "adpcm.wav", wavetest::makeWave(wavetest::pcm(2, 1, 8000, 16, 80)));
  TPDBMediaPlayer bar(nullptr);
  bar.SetFileName(dir.path() / "adpcm.wav");
  EXPECT_FALSE(bar.Open());
  EXPECT_EQ(bar.Mode(), mpNotReady);
  // The refusal reason is kept both in Reason and as the bar's tooltip.
  EXPECT_NE(bar.Reason().find("compressed"), std::string::npos);
  EXPECT_NE(bar.toolTip().toStdString().find("compressed"), std::string::npos);
  EXPECT_FALSE(bar.ButtonEnabled(btPlay));
  // Opening another file replaces the reason, here with the one for a file that cannot be read.
  bar.SetFileName(dir.path() / "missing.wav");
  EXPECT_FALSE(bar.Open());
  EXPECT_NE(bar.Reason().find("cannot be read"), std::string::npos);
}

// Expected buttons per mode: not ready, none enabled; stopped, only Play; playing, Pause and Stop;
// paused, all three.
TEST_F(Media, PlayerBarButtonsFollowTheMode) {
  testsupport::ScratchFolder dir{"media_tests"};
  writeAll(dir.path() / "tone.wav", oneSecond());
  TPDBMediaPlayer bar(nullptr);
  struct Enabled { bool play, pause, stop; };
  auto buttons = [&] { return Enabled{bar.ButtonEnabled(btPlay), bar.ButtonEnabled(btPause), bar.ButtonEnabled(btStop)}; };
  auto expect = [&](TMPModes mode, Enabled e) {
    EXPECT_EQ(bar.Mode(), mode);
    Enabled got = buttons();
    EXPECT_EQ(got.play, e.play);
    EXPECT_EQ(got.pause, e.pause);
    EXPECT_EQ(got.stop, e.stop);
  };
  expect(mpNotReady, {false, false, false});
  bar.SetFileName(dir.path() / "tone.wav");
  ASSERT_TRUE(bar.Open());
  expect(mpStopped, {true, false, false});
  ClickButton(bar, "Stop");  // not enabled: nothing happens
  expect(mpStopped, {true, false, false});
  ClickButton(bar, "Play");
  expect(mpPlaying, {false, true, true});
  ClickButton(bar, "Pause");
  expect(mpPaused, {true, true, true});
  ClickButton(bar, "Pause");  // clicked again it resumes
  expect(mpPlaying, {false, true, true});
  ClickButton(bar, "Stop");
  expect(mpStopped, {true, false, false});
}

TEST(SafeWrite, ReplacesTheTargetAndLeavesItAloneOnFailure) {
  testsupport::ScratchFolder dir{"media_tests"};
  fs::path target = dir.path() / "a.wav";
  writeAll(target, {1, 2, 3});
  std::vector<uint8_t> bytes(1000, 7);
  // The last argument is the name shown in error messages, as the expected message below shows.
  winhost::media::writeFileReplacing(target, bytes, "C:\\a.wav");
  EXPECT_EQ(readAll(target), bytes);
  EXPECT_THROW(winhost::media::writeFileReplacing(dir.path() / "no" / "such.wav", bytes, "x"), Exception);
  fs::create_directories(dir.path() / "folder" / "inside");
  // A directory as the target throws, and its contents stay in place.
  EXPECT_THROW(winhost::media::writeFileReplacing(dir.path() / "folder", bytes, "x"), Exception);
  EXPECT_TRUE(fs::is_directory(dir.path() / "folder" / "inside"));
  // Removed so that only the target file remains for the final count.
  fs::remove_all(dir.path() / "folder");
  // A folder that cannot be written: the old file stands, no stray file.
  fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
  if (access(dir.path().c_str(), W_OK) == 0) return;  // rights that ignore permissions: nothing more to see
  try {
    winhost::media::writeFileReplacing(target, std::vector<uint8_t>{9, 9}, "C:\\a.wav");
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    // The message names the display name, not the real host path.
    EXPECT_EQ(e.Message(), "Cannot create file C:\\a.wav");
  }
  EXPECT_EQ(readAll(target), bytes);
  // Owner rights are restored before the listing, and a single entry means no leftover temporary
  // file.
  fs::permissions(dir.path(), fs::perms::owner_all);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

class View : public Media {
protected:
  void SetUp() override {
    Media::SetUp();
    // If the base setup failed, no widgets are built and the test body does not run.
    if (HasFatalFailure()) return;
    view = std::make_unique<TPDBMultiMedia>(nullptr);
    bar = std::make_unique<TPDBMediaPlayer>(nullptr);
    // The playback file goes into the scratch folder, so the tests never touch the real private
    // folder.
    view->SetPathForTempFile(dir.path() / "private");
    view->SetDataField("WAV");
    view->SetMediaPlayer(bar.get());
  }
  void TearDown() override {
    // The view is destroyed first, while the bar it was handed is still alive.
    view.reset();
    bar.reset();
  }
  testsupport::ScratchFolder dir{"media_tests"};
  winhost::ScriptedDesktop desk;
  std::unique_ptr<TPDBMultiMedia> view;
  std::unique_ptr<TPDBMediaPlayer> bar;
};

TEST_F(View, EveryRowChangeLoadsThatRowsSoundOrClosesThePlayer) {
  std::vector<uint8_t> tone = oneSecond();
  // 400 frames of 8-bit mono at 8 kHz, which is 50 ms, so the bar's length must change between
  // rows.
  std::vector<uint8_t> shortTone = wavetest::makeWave(wavetest::pcm(1, 1, 8000, 8, 400));
  std::vector<uint8_t> adpcm = wavetest::makeWave(wavetest::pcm(2, 1, 8000, 16, 80));
  std::vector<uint8_t> text = {'h', 'e', 'l', 'l', 'o'};
  BlobTable table({tone, text, shortTone, {}, adpcm, tone});
  TDataSource source;
  source.SetDataSet(&table);
  view->SetDataSource(&source);
  // The guard is declared after source and table, so it runs before they are destroyed, and its
  // check covers a view already reset.
  auto detach = qScopeGuard([&] {
    if (view) view->SetDataSource(nullptr);
  });  // before the source goes
  EXPECT_EQ(bar->Mode(), mpNotReady);  // closed table: nothing to play
  table.Open();
  struct Row { const char* name; bool playable; const char* reason; const std::vector<uint8_t>* bytes; };
  const Row rows[] = {
      {"a WAVE sound", true, "", &tone},
      {"text", false, "not a WAVE file", nullptr},
      {"another WAVE sound", true, "", &shortTone},
      {"empty blob", false, "no sound", nullptr},
      {"WAVE header, compressed data", false, "compressed", nullptr},
      {"a WAVE sound again", true, "", &tone},
  };
  for (int i = 0; i < int(std::size(rows)); ++i) {
    SCOPED_TRACE(rows[i].name);
    // Records are numbered from 1.
    table.SetRecNo(i + 1);
    if (rows[i].playable) {
      EXPECT_EQ(bar->Mode(), mpStopped);
      EXPECT_TRUE(bar->Reason().empty());
      // Every playable row is written to the same file name in the private folder, replacing the
      // previous row's bytes exactly.
      EXPECT_EQ(bar->FileName(), dir.path() / "private" / "$$$.WAV");
      EXPECT_EQ(readAll(bar->FileName()), *rows[i].bytes);
      EXPECT_EQ(bar->Length(), winhost::media::parseWave(*rows[i].bytes).durationMs());
    } else {
      // Play never plays the previous row's sound.
      EXPECT_EQ(bar->Mode(), mpNotReady);
      EXPECT_FALSE(bar->ButtonEnabled(btPlay));
      EXPECT_NE(bar->Reason().find(rows[i].reason), std::string::npos) << bar->Reason();
    }
  }
  // The folder the view created must belong to the user running the test.
  struct stat st {};
  ASSERT_EQ(stat((dir.path() / "private").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, getuid());
  // Closing the table closes the bar and deletes the playback file.
  table.Close();
  EXPECT_EQ(bar->Mode(), mpNotReady);
  EXPECT_FALSE(fs::exists(dir.path() / "private" / "$$$.WAV"));
}

TEST_F(View, OnlyItsOwnPlaybackFileIsDeleted) {
  fs::create_directories(dir.path() / "private");
  // Files with a similar name or another extension must survive the view's cleanup.
  writeAll(dir.path() / "private" / "$$$.MID", {1});
  writeAll(dir.path() / "private" / "keep.wav", {2});
  BlobTable table({oneSecond(), {}});
  TDataSource source;
  source.SetDataSet(&table);
  view->SetDataSource(&source);
  auto detach = qScopeGuard([&] {
    if (view) view->SetDataSource(nullptr);
  });  // before the source goes
  table.Open();
  EXPECT_TRUE(fs::exists(dir.path() / "private" / "$$$.WAV"));
  // Row 2 is the empty blob, so the view removes its file and leaves the others.
  table.SetRecNo(2);
  EXPECT_FALSE(fs::exists(dir.path() / "private" / "$$$.WAV"));
  EXPECT_TRUE(fs::exists(dir.path() / "private" / "$$$.MID"));
  EXPECT_TRUE(fs::exists(dir.path() / "private" / "keep.wav"));
  // Back on the playable row, so the file exists again before the view is destroyed.
  table.SetRecNo(1);
  view.reset();  // going away takes its file with it
  EXPECT_FALSE(fs::exists(dir.path() / "private" / "$$$.WAV"));
  EXPECT_TRUE(fs::exists(dir.path() / "private" / "keep.wav"));
}

TEST_F(View, ProgressTimerRunsWhilePlaying) {
  BlobTable table({oneSecond()});
  TDataSource source;
  source.SetDataSet(&table);
  view->SetDataSource(&source);
  auto detach = qScopeGuard([&] {
    if (view) view->SetDataSource(nullptr);
  });  // before the source goes
  table.Open();
  EXPECT_FALSE(view->ProgressTimer().Enabled());
  ClickButton(*bar, "Play");
  EXPECT_TRUE(view->ProgressTimer().Enabled());
  // Expects the timer to tick every 500 ms while playing.
  EXPECT_EQ(view->ProgressTimer().Interval(), 500);
  ClickButton(*bar, "Stop");
  EXPECT_FALSE(view->ProgressTimer().Enabled());
}

// privateTempFolder puts a fixed folder name under XDG_RUNTIME_DIR.
TEST(ViewDefaults, PlaybackFileLivesInAPrivateFolderOfOurs) {
  qt();
  const char* run = std::getenv("XDG_RUNTIME_DIR");
  std::string saved = run != nullptr ? run : "";
  setenv("XDG_RUNTIME_DIR", "/run/user/4242", 1);
  EXPECT_EQ(TPDBMultiMedia::privateTempFolder(), fs::path("/run/user/4242/clatterbox-soundcat"));
  unsetenv("XDG_RUNTIME_DIR");
  // Without that variable it falls back to another place with the same folder name, never directly
  // under the root.
  fs::path fallback = TPDBMultiMedia::privateTempFolder();
  EXPECT_NE(fallback.string().find("clatterbox-soundcat"), std::string::npos);
  EXPECT_NE(fallback.root_path(), fallback.parent_path());
  // The variable is restored only if it had a value, so an unset one stays unset.
  if (!saved.empty()) setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  TPDBMultiMedia view(nullptr);
  // Defaults: the playback file name is "$$$.WAV" and auto-play is off.
  EXPECT_EQ(view.TempWAV, "$$$.WAV");
  EXPECT_FALSE(view.AutoPlayMultiMedia);
}

}  // namespace
