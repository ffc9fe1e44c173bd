#include "AbArcTyp.h"

#include "AbConst.h"
#include "DriveMap.h"

TAbStringResource* ArchiveStrings = nullptr;

namespace {

int unitCount = 0;

// Upper case in the Windows-1252 code page, as the user's locale gives it.
unsigned char upperAnsi(unsigned char c) {
  if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 0x20);
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<unsigned char>(c - 0x20);
  switch (c) {
    case 0x9A: return 0x8A;
    case 0x9C: return 0x8C;
    case 0x9E: return 0x8E;
    case 0xFF: return 0x9F;
    default: return c;
  }
}

// Unlocks the archive however the guarded step ends.
struct UnlockOnExit {
  TAbArchive* archive;
  ~UnlockOnExit() { archive->Unlock(); }
};

bool equalsNoCaseAscii(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 0x20);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 0x20);
    if (x != y) return false;
  }
  return true;
}

}  // namespace

AbArcTypUnit::AbArcTypUnit() {
  if (unitCount++ == 0) ArchiveStrings = new TAbStringResource(HInstance, AbStringsEnglishName);
}

AbArcTypUnit::~AbArcTypUnit() {
  if (--unitCount == 0) {
    delete ArchiveStrings;
    ArchiveStrings = nullptr;
  }
}

// ---- TAbArchiveList -------------------------------------------------------------

int TAbArchiveList::NameHash(const std::string& Name) {
  uint32_t h = 0;
  for (char ch : Name) {
    h = (h << 4) + upperAnsi(static_cast<unsigned char>(ch));
    uint32_t g = h & 0xF0000000u;
    if (g != 0) h ^= g >> 24;
    h &= ~g;
  }
  return static_cast<int>(h % BucketCount);
}

int32_t TAbArchiveList::Add(TAbArchiveItem* Item) {
  int b = NameHash(Item->GetStoredName());
  Item->HashNext = Buckets[b];
  Buckets[b] = Item;
  list_.push_back(Item);
  return static_cast<int32_t>(list_.size() - 1);
}

void TAbArchiveList::Clear() {
  list_.clear();
  Buckets.fill(nullptr);
}

TAbArchiveItem* TAbArchiveList::Items(int32_t Index) const {
  if (Index < 0 || Index >= Count()) throw EListError(Format("List index out of bounds (%d)", {int64_t{Index}}));
  return list_[static_cast<size_t>(Index)];
}

void TAbArchiveList::Delete(int32_t Index) {
  TAbArchiveItem* item = Items(Index);
  // Take it out of its bucket's chain. The name may have changed since Add, so
  // every chain is searched when the item is not where its name hashes to now.
  auto unlink = [item](TAbArchiveItem*& head) {
    for (TAbArchiveItem** p = &head; *p; p = &(*p)->HashNext)
      if (*p == item) {
        *p = item->HashNext;
        return true;
      }
    return false;
  };
  if (!unlink(Buckets[NameHash(item->GetStoredName())]))
    for (TAbArchiveItem*& head : Buckets)
      if (unlink(head)) break;
  list_.erase(list_.begin() + Index);
  delete item;
}

bool NameMatches(const TAbArchiveItem& Item, const std::string& Mask) {
  std::string mask = Mask, drive, path, file;
  ForwardToBackslash(mask);
  SplitPath(mask, drive, path, file);
  std::string name = Item.GetStoredName();
  ForwardToBackslash(name);
  // A folder entry ("docs/") is matched by its folder's name.
  if (name.size() > 1 && name.back() == '\\') name.pop_back();
  return FileMatchesMask(name, path + file);
}

// ---- TAbArchive -------------------------------------------------------------

TAbArchive::TAbArchive(const std::string& FileName_, uint16_t Mode) {
  State = stInvalid;
  Stream = new TFileStream(FileName_, Mode);
  FileName = FileName_;
  ItemProgressRelay = [this](uint8_t Progress, bool& Abort) { RelayItemProgress(Progress, Abort); };
  OpenMode = Mode;
  try {
    SetBaseDirectory(ExtractFilePath(winhost::ProgramFileName()));
  } catch (const EAbNoSuchDirectory&) {
    // The program's folder is always there; a host without one keeps no base folder.
  }
  Modified = false;
  SaveOnChange = false;
  Items = new TAbArchiveList;
  PadLock = new TAbPadLock;
  StoreOptions = 0;
  ExtractOptions = 0;
  State = stIdle;
}

TAbArchive::~TAbArchive() {
  if (Items) {
    freeItems();
    delete Items;
    Items = nullptr;
  }
  delete PadLock;
  delete Stream;
}

void TAbArchive::freeItems() {
  for (int32_t i = Items->Count() - 1; i >= 0; --i) delete Items->Items(i);
  Items->Clear();
}

void TAbArchive::DoProcessItemFailure(TAbArchiveItem* Item, TAbProcessType ProcessType, TAbErrorClass ErrorClass,
                                      int32_t ErrorCode) {
  if (OnProcessItemFailure) OnProcessItemFailure(this, Item, ProcessType, ErrorClass, ErrorCode);
}

void TAbArchive::DoArchiveProgress(uint8_t Progress, bool& Abort) {
  Abort = false;
  if (OnArchiveProgress) OnArchiveProgress(this, Progress, Abort);
}

void TAbArchive::DoArchiveItemProgress(TAbArchiveItem* Item, uint8_t Progress, bool& Abort) {
  Abort = false;
  if (OnArchiveItemProgress) OnArchiveItemProgress(this, Item, Progress, Abort);
}

void TAbArchive::DoConfirmProcessItem(TAbArchiveItem* Item, TAbProcessType ProcessType, bool& Confirm) {
  Confirm = true;
  if (OnConfirmProcessItem) OnConfirmProcessItem(this, Item, ProcessType, Confirm);
}

void TAbArchive::DoConfirmSave(bool& Confirm) {
  Confirm = true;
  if (OnConfirmSave) OnConfirmSave(this, Confirm);
}

void TAbArchive::DoLoad() {
  if (OnLoad) OnLoad(this);
}

void TAbArchive::RelayItemProgress(uint8_t Progress, bool& Abort) {
  Abort = false;
  DoArchiveItemProgress(CurrentItem, Progress, Abort);
}

void TAbArchive::DoSave() {
  if (OnSave) OnSave(this);
}

void TAbArchive::CheckArchiveValid() {
  if (State == stInvalid) throw EAbNoArchive();
}

void TAbArchive::Lock() {
  PadLock->Engage(true);
  State = stBusy;
}

void TAbArchive::Unlock() {
  if (State == stBusy) State = stIdle;
  PadLock->Engage(false);
}

void TAbArchive::Load() {
  Lock();
  try {
    LoadDirectory();
    State = stIdle;
  } catch (...) {
    // A directory that failed to load leaves no entries behind that could pass
    // for the archive's contents: the archive refuses further work.
    freeItems();
    State = stInvalid;
    DoLoad();
    Unlock();
    throw;
  }
  DoLoad();
  Unlock();
}

void TAbArchive::ExtractMatching(const std::string& Mask) {
  CheckArchiveValid();
  if (Count() < 1) return;
  const int32_t n = Count();
  bool abort = false;
  // The entries go into a few folders, each searched for names that differ only in
  // case before every new file: each folder is read once for the whole run.
  winhost::TFolderNameCache folderNames;
  for (int32_t i = 0; i < n; ++i) {
    if (NameMatches(*Items->Items(i), Mask)) ExtractEntry(i, {});
    DoArchiveProgress(PercentOf(i + 1, Count()), abort);
    if (abort) throw EAbUserAbort();
  }
  DoArchiveProgress(100, abort);
}

void TAbArchive::ExtractEntry(int32_t Index, const std::string& NewName) {
  CheckArchiveValid();
  TAbArchiveItem* item = Items->Items(Index);
  SaveIfItemChanged(item);
  Lock();
  UnlockOnExit guard{this};
  bool confirm = true;
  DoConfirmProcessItem(item, ptExtraction, confirm);
  if (!confirm) return;
  std::string name = NewName.empty() ? item->GetStoredName() : NewName;
  CurrentItem = item;
  try {
    ExtractEntryTo(Index, name);
  } catch (const EAbUserAbort& e) {
    // The user's abort ends the whole operation: reported for this entry, then
    // passed on. An archive that still has its stream stays usable.
    DoProcessItemFailure(item, ptExtraction, ecArchive, e.ErrorCode);
    if (Stream) State = stBusy;
    throw;
  } catch (const std::exception& e) {
    TAbErrorClass cls;
    int32_t code;
    ExceptionToErrorClass(e, cls, code);
    DoProcessItemFailure(item, ptExtraction, cls, code);
  }
}

void TAbArchive::SetBaseDirectory(const std::string& Value) {
  std::string v = Value;
  if (!v.empty() && v.back() == '\\') v.pop_back();
  if (v.empty() || DirExists(v))
    BaseDirectory = v;
  else
    throw EAbNoSuchDirectory();
}

void TAbArchive::Save() {
  if (State == stInvalid || !Modified) return;
  Lock();
  UnlockOnExit guard{this};
  bool confirm = true;
  DoConfirmSave(confirm);
  if (!confirm) return;
  WriteArchive();
  Modified = false;
  DoSave();
}

void TAbArchive::SaveIfItemChanged(TAbArchiveItem* Item) {
  if (Item->Action != 1) Save();
}

std::string TAbArchive::NormalizeName(const std::string& FileName_) {
  std::string name = FileName_;
  if (StoreShortNames) name = ExpandToShortPath(name);
  if (StoreOptions & 1) DropDrive(name);
  if (!name.empty() && name[0] == '\\') name.erase(0, 1);
  if (StoreOptions & 2) name = ExtractFileName(name);
  if (StoreOptions & 4) StripParentRefs(name);
  return name;
}

void TAbArchive::RenameItem(TAbArchiveItem* Item, const std::string& FileName_) {
  CheckArchiveValid();
  const std::string newName = NormalizeName(FileName_);
  for (int32_t i = 0; i < Count(); ++i) {
    TAbArchiveItem* other = Items->Items(i);
    if (other->Action != 3 && equalsNoCaseAscii(other->GetStoredName(), newName)) {
      DoProcessItemFailure(Item, ptRename, ecArchive, AbDuplicateName);
      return;
    }
  }
  SaveIfItemChanged(Item);
  Lock();
  UnlockOnExit guard{this};
  bool confirm = true;
  DoConfirmProcessItem(Item, ptRename, confirm);
  if (!confirm) return;
  Item->SetStoredName(newName);
  Item->Action = 5;
  Modified = true;
  if (SaveOnChange) Save();
}
