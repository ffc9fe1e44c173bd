// The base of the ZIP components: owns the open archive, keeps the extraction
// folder and the archive's file name, and passes the archive's events on to its
// own, with the component as Sender.
//
// Properties read through getters named as the property and are assigned through
// Set...; events are hooks that may be unset.
#pragma once

#include <functional>
#include <string>

#include "AbArcTyp.h"
#include "Abziptyp.h"

using TNotifyEvent = std::function<void(void* Sender)>;

class TAbCustomZipBrowser : public TAbBaseComponent {
public:
  explicit TAbCustomZipBrowser(void* Owner = nullptr);
  ~TAbCustomZipBrowser() override;
  TAbCustomZipBrowser(const TAbCustomZipBrowser&) = delete;
  TAbCustomZipBrowser& operator=(const TAbCustomZipBrowser&) = delete;

  // The notification after the holding form has been read.
  virtual void Loaded();

  const std::string& BaseDirectory() const { return BaseDirectory_; }
  // With an archive open: one trailing "\" dropped, and the folder must exist
  // (EAbNoSuchDirectory, nothing changed). Without one: stored as given.
  void SetBaseDirectory(const std::string& Value);
  const std::string& FileName() const { return FileName_; }
  // Replaces the open archive (a name of no existing file makes an empty one).
  virtual void SetFileName(const std::string& Value);
  TAbZipArchive* Archive() const { return Archive_; }

  void SetOnRequestLastDisk(TAbRequestDiskEvent Value);
  void SetOnRequestNthDisk(TAbRequestNthDiskEvent Value);
  const TAbRequestDiskEvent& OnRequestLastDisk() const { return OnRequestLastDisk_; }
  const TAbRequestNthDiskEvent& OnRequestNthDisk() const { return OnRequestNthDisk_; }

  TAbArchiveProgressEvent OnArchiveProgress;
  TAbArchiveItemProgressEvent OnArchiveItemProgress;
  TNotifyEvent OnChange;
  TAbArchiveItemConfirmEvent OnConfirmProcessItem;
  TAbArchiveEvent OnLoad;
  TAbArchiveItemFailureEvent OnProcessItemFailure;

  // The dispatchers: each sets the default answer, then calls its event if set.
  virtual void DoArchiveItemProgress(void* Sender, TAbArchiveItem* Item, uint8_t Progress, bool& Abort);
  virtual void DoArchiveProgress(void* Sender, uint8_t Progress, bool& Abort);
  virtual void DoChange();
  virtual void DoConfirmProcessItem(void* Sender, TAbArchiveItem* Item, TAbProcessType ProcessType, bool& Confirm);
  virtual void DoLoad(void* Sender);
  virtual void DoProcessItemFailure(void* Sender, TAbArchiveItem* Item, TAbProcessType ProcessType,
                                    TAbErrorClass ErrorClass, int32_t ErrorCode);

protected:
  // Wires a newly made archive to the component's dispatchers and settings.
  virtual void AttachArchive();
  // Saves (errors swallowed) and frees the open archive.
  void CloseArchive();

  void* Owner_;
  TAbZipArchive* Archive_ = nullptr;
  std::string BaseDirectory_;
  std::string FileName_;
  TAbRequestDiskEvent OnRequestLastDisk_;
  TAbRequestNthDiskEvent OnRequestNthDisk_;
};
