/*
 * Holds at most one TAbZipArchive at a time and re-raises its events with the component as Sender.
 * SetFileName saves and frees the open archive, then opens an existing file and loads it, or
 * creates a new one. AttachArchive wires each new archive to the Do... dispatchers and pushes the
 * stored folder and disk-request hooks into it. The folder and disk hooks are also kept on the
 * component, so they carry over to the next archive.
 */
#include "AbZBrows.h"

#include "FileSys.h"

TAbCustomZipBrowser::TAbCustomZipBrowser(void* Owner) : Owner_(Owner) {}

TAbCustomZipBrowser::~TAbCustomZipBrowser() { delete Archive_; }

void TAbCustomZipBrowser::Loaded() { DoChange(); }

void TAbCustomZipBrowser::SetBaseDirectory(const std::string& Value) {
  if (Archive_) {
    Archive_->SetBaseDirectory(Value);
    // Read back so the stored folder matches the archive's own, e.g. "C:\out\" becomes "C:\out".
    BaseDirectory_ = Archive_->BaseDirectory;
  } else {
    BaseDirectory_ = Value;
  }
}

void TAbCustomZipBrowser::CloseArchive() {
  if (!Archive_) return;
  try {
    Archive_->Save();
  } catch (...) {
  }
  delete Archive_;
  Archive_ = nullptr;
}

void TAbCustomZipBrowser::SetFileName(const std::string& Value) {
  FileName_ = Value;
  // Runs first, even for an empty name, which leaves no archive open.
  CloseArchive();
  if (!Value.empty()) {
    if (FileExists(Value)) {
      Archive_ = new TAbZipArchive(Value, fmOpenRead | fmShareDenyNone);
      // Wired before Load, so Load's progress, OnLoad and disk requests reach the component's
      // hooks.
      AttachArchive();
      Archive_->Load();
    } else {
      Archive_ = new TAbZipArchive(Value, fmCreate);
      AttachArchive();
    }
  }
  DoChange();
}

void TAbCustomZipBrowser::SetOnRequestLastDisk(TAbRequestDiskEvent Value) {
  OnRequestLastDisk_ = std::move(Value);
  // Kept on the component, so AttachArchive gives it to every later archive.
  if (Archive_) Archive_->OnRequestLastDisk = OnRequestLastDisk_;
}

void TAbCustomZipBrowser::SetOnRequestNthDisk(TAbRequestNthDiskEvent Value) {
  OnRequestNthDisk_ = std::move(Value);
  if (Archive_) Archive_->OnRequestNthDisk = OnRequestNthDisk_;
}

void TAbCustomZipBrowser::AttachArchive() {
  TAbZipArchive& a = *Archive_;
  a.OnProcessItemFailure = [this](void* Sender, TAbArchiveItem* Item, TAbProcessType ProcessType,
                                  TAbErrorClass ErrorClass, int32_t ErrorCode) {
    DoProcessItemFailure(Sender, Item, ProcessType, ErrorClass, ErrorCode);
  };
  a.OnArchiveProgress = [this](void* Sender, uint8_t Progress, bool& Abort) { DoArchiveProgress(Sender, Progress, Abort); };
  a.OnArchiveItemProgress = [this](void* Sender, TAbArchiveItem* Item, uint8_t Progress, bool& Abort) {
    DoArchiveItemProgress(Sender, Item, Progress, Abort);
  };
  a.OnConfirmProcessItem = [this](void* Sender, TAbArchiveItem* Item, TAbProcessType ProcessType, bool& Confirm) {
    DoConfirmProcessItem(Sender, Item, ProcessType, Confirm);
  };
  a.OnLoad = [this](void* Sender) { DoLoad(Sender); };
  a.OnRequestLastDisk = OnRequestLastDisk_;
  a.OnRequestNthDisk = OnRequestNthDisk_;
  // Pushes the kept folder into the new archive; this raises EAbNoSuchDirectory when that folder
  // does not exist.
  SetBaseDirectory(BaseDirectory_);
}

void TAbCustomZipBrowser::DoArchiveItemProgress(void*, TAbArchiveItem* Item, uint8_t Progress, bool& Abort) {
  // Reset first, so an unset hook never aborts.
  Abort = false;
  if (OnArchiveItemProgress) OnArchiveItemProgress(this, Item, Progress, Abort);
}

void TAbCustomZipBrowser::DoArchiveProgress(void*, uint8_t Progress, bool& Abort) {
  Abort = false;
  if (OnArchiveProgress) OnArchiveProgress(this, Progress, Abort);
}

void TAbCustomZipBrowser::DoChange() {
  if (OnChange) OnChange(this);
}

void TAbCustomZipBrowser::DoConfirmProcessItem(void*, TAbArchiveItem* Item, TAbProcessType ProcessType,
                                               bool& Confirm) {
  // Without a hook, every item is confirmed.
  Confirm = true;
  if (OnConfirmProcessItem) OnConfirmProcessItem(this, Item, ProcessType, Confirm);
}

void TAbCustomZipBrowser::DoLoad(void*) {
  if (OnLoad) OnLoad(this);
}

void TAbCustomZipBrowser::DoProcessItemFailure(void*, TAbArchiveItem* Item, TAbProcessType ProcessType,
                                               TAbErrorClass ErrorClass, int32_t ErrorCode) {
  if (OnProcessItemFailure) OnProcessItemFailure(this, Item, ProcessType, ErrorClass, ErrorCode);
}
