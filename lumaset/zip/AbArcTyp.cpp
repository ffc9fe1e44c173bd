#include "AbArcTyp.h"

#include <algorithm>
#include <memory>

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

TAbArchiveList::~TAbArchiveList() { freeLent(); }

int32_t TAbArchiveList::Add(TAbArchiveItem* Item) {
  int b = NameHash(Item->GetStoredName());
  Item->HashNext = Buckets[b];
  Buckets[b] = Item;
  list_.push_back(Item);
  return Count() - 1;
}

void TAbArchiveList::Clear() {
  freeLent();
  made_.clear();
  refs_.clear();
  refs_.shrink_to_fit();
  source_ = nullptr;
  list_.clear();
  Buckets.fill(nullptr);
}

void TAbArchiveList::FreeAll() {
  for (auto it = list_.rbegin(); it != list_.rend(); ++it) delete *it;
  for (auto& [index, item] : made_) delete item;
  Clear();
}

void TAbArchiveList::freeLent() const {
  for (const Lent& l : lent_) delete l.item;
  lent_.clear();
}

void TAbArchiveList::check(int32_t Index) const {
  if (Index < 0 || Index >= Count()) throw EListError(Format("List index out of bounds (%d)", {int64_t{Index}}));
}

TAbArchiveItem* TAbArchiveList::load(int32_t Index) const {
  const size_t i = static_cast<size_t>(Index);
  return source_->LoadItem(refs_[i], i + 1 < refs_.size() ? refs_[i + 1] : end_);
}

TAbArchiveItem* TAbArchiveList::takeLent(int32_t Index) const {
  for (auto it = lent_.begin(); it != lent_.end(); ++it)
    if (it->index == Index) {
      TAbArchiveItem* item = it->item;
      lent_.erase(it);
      return item;
    }
  return nullptr;
}

TAbArchiveItem* TAbArchiveList::kept(int32_t Index) const {
  check(Index);
  const int32_t referred = static_cast<int32_t>(refs_.size());
  if (Index >= referred) return list_[static_cast<size_t>(Index - referred)];
  if (auto it = made_.find(Index); it != made_.end()) return it->second;
  return nullptr;
}

TAbArchiveItem* TAbArchiveList::Items(int32_t Index) const {
  if (TAbArchiveItem* item = kept(Index)) return item;
  TAbArchiveItem* item = takeLent(Index);
  std::unique_ptr<TAbArchiveItem> fresh(item ? item : load(Index));
  made_.emplace(Index, fresh.get());
  return fresh.release();
}

TAbArchiveItem* TAbArchiveList::Peek(int32_t Index) const {
  if (TAbArchiveItem* item = kept(Index)) return item;
  // Searched from the most recently peeked, which an entry's run of peeks finds
  // at once.
  for (auto it = lent_.rbegin(); it != lent_.rend(); ++it)
    if (it->index == Index) {
      // The most recently peeked goes last, so that the oldest loan ends first. Its
      // digest stays the one of the record as read.
      std::rotate(it.base() - 1, it.base(), lent_.end());
      return lent_.back().item;
    }
  std::unique_ptr<TAbArchiveItem> fresh(load(Index));
  const uint64_t digest = source_->Digest(*fresh);
  if (lent_.size() >= size_t{PeekCount}) {
    // The oldest loan ends. An entry that was changed on loan is kept, so that
    // the change is not lost.
    const Lent oldest = lent_.front();
    lent_.erase(lent_.begin());
    if (source_->Digest(*oldest.item) != oldest.digest)
      made_.emplace(oldest.index, oldest.item);
    else
      delete oldest.item;
  }
  lent_.push_back({Index, fresh.get(), digest});
  return fresh.release();
}

void TAbArchiveList::Refer(TAbItemSource* Source, std::vector<uint32_t> Refs, uint32_t End) {
  if (Count() != 0) throw EListError("List is not empty");
  source_ = Source;
  refs_ = std::move(Refs);
  refs_.shrink_to_fit();
  end_ = End;
}

void TAbArchiveList::AddReference(TAbItemSource* Source, uint32_t Ref, uint32_t End, size_t Spare) {
  if (!list_.empty() || (source_ && source_ != Source)) throw EListError("The list holds other entries");
  if (refs_.capacity() == refs_.size()) refs_.reserve(refs_.size() + 1 + Spare);
  source_ = Source;
  refs_.push_back(Ref);
  end_ = End;
}

void TAbArchiveList::MakeAll() {
  if (refs_.empty()) return;
  std::vector<TAbArchiveItem*> all;
  all.reserve(static_cast<size_t>(Count()));
  // Every entry is made (and kept) before the list changes: a record that cannot
  // be read leaves the list as it was.
  for (int32_t i = 0; i < static_cast<int32_t>(refs_.size()); ++i) all.push_back(Items(i));
  all.insert(all.end(), list_.begin(), list_.end());
  list_ = std::move(all);
  made_.clear();
  refs_.clear();
  refs_.shrink_to_fit();
  source_ = nullptr;
  Buckets.fill(nullptr);
  for (TAbArchiveItem* item : list_) {
    int b = NameHash(item->GetStoredName());
    item->HashNext = Buckets[b];
    Buckets[b] = item;
  }
}

TAbArchiveItem* TAbArchiveList::Held(int32_t Index) const {
  if (TAbArchiveItem* item = kept(Index)) return item;
  for (auto it = lent_.rbegin(); it != lent_.rend(); ++it)
    if (it->index == Index) return it->item;
  return nullptr;
}

std::string TAbArchiveList::NameOf(int32_t Index) const {
  if (const TAbArchiveItem* item = Held(Index)) return item->GetStoredName();
  const auto [ref, end] = Reference(Index);
  return source_->StoredName(ref, end);
}

std::pair<uint32_t, uint32_t> TAbArchiveList::Reference(int32_t Index) const {
  check(Index);
  const size_t i = static_cast<size_t>(Index);
  if (i >= refs_.size()) throw EListError(Format("List index out of bounds (%d)", {int64_t{Index}}));
  return {refs_[i], i + 1 < refs_.size() ? refs_[i + 1] : end_};
}

void TAbArchiveList::KeepLent() {
  for (const Lent& l : lent_) made_.emplace(l.index, l.item);
  lent_.clear();
}

void TAbArchiveList::Rebase(std::vector<uint32_t> Refs, uint32_t End) {
  if (!OnlyReferences() || Refs.size() != refs_.size()) throw EListError("The list holds other entries");
  KeepLent();
  refs_ = std::move(Refs);
  refs_.shrink_to_fit();
  end_ = End;
}

void TAbArchiveList::Delete(int32_t Index) {
  MakeAll();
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
  if (Mask == "*.*" || Mask == "*") {
    // A mask of every name matches every name that has a last part: what is left
    // after a folder entry's trailing separator, behind the last "\", "/" or ":".
    const std::string name = Item.GetStoredName();
    size_t end = name.size();
    if (end > 1 && (name.back() == '\\' || name.back() == '/')) --end;
    return end > 0 && name[end - 1] != '\\' && name[end - 1] != '/' && name[end - 1] != ':';
  }
  std::string mask = Mask, drive, path, file;
  ForwardToBackslash(mask);
  SplitPath(mask, drive, path, file);
  std::string name = Item.GetStoredName();
  ForwardToBackslash(name);
  // A folder entry ("docs/") is matched by its folder's name, and by a mask that
  // names folders ("docs\", "*\") as it stands.
  if (file.empty() && !path.empty()) return FileMatchesMask(name, path);
  if (name.size() > 1 && name.back() == '\\') name.pop_back();
  return FileMatchesMask(name, path + file);
}

// ---- TAbArchive -------------------------------------------------------------

TAbArchive::TAbArchive(const std::string& FileName_, uint16_t Mode) {
  State = stInvalid;
  // An archive is a regular file: a device or a pipe is refused before it is read.
  Stream = new TFileStream(FileName_, Mode, TFileKind::Regular);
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

void TAbArchive::freeItems() { Items->FreeAll(); }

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
  int32_t n = Count();
  bool abort = false;
  // The entries go into a few folders, each searched for names that differ only in
  // case before every new file: each folder is read once for the whole run.
  winhost::TFolderNameCache folderNames;
  for (int32_t i = 0; i < n; ++i) {
    const TAbArchiveItem& item = *Items->Peek(i);
    // An entry marked deleted is no longer one of the archive's contents. A save
    // before an entry drops those, and the run goes on after where the entry went.
    if (item.Action != iaDeleted && NameMatches(item, Mask)) {
      const int32_t before = Count();
      extractEntry(i, {});
      n -= before - Count();
    }
    DoArchiveProgress(PercentOf(i + 1, Count()), abort);
    if (abort) throw EAbUserAbort();
  }
  DoArchiveProgress(100, abort);
}

void TAbArchive::ExtractEntry(int32_t Index, const std::string& NewName) { extractEntry(Index, NewName); }

int32_t TAbArchive::indexAfterSave(const TAbArchiveItem* Item, int32_t Index) const {
  if (Index < Count() && Items->Peek(Index) == Item) return Index;
  // The save dropped entries marked deleted: the entry stands nearer the start.
  for (int32_t i = std::min(Index, Count()) - 1; i >= 0; --i)
    if (Items->Items(i) == Item) return i;
  throw EListError("The entry is no longer in the archive");
}

void TAbArchive::extractEntry(int32_t& Index, const std::string& NewName) {
  CheckArchiveValid();
  // Made for good: the entry goes to the hooks and becomes CurrentItem, and what
  // the archive hands out stays valid as long as the archive. Only the entries
  // that a run extracts are made; the others it passes are only lent.
  TAbArchiveItem* item = Items->Items(Index);
  if (item->Action == iaDeleted) {
    // Marked deleted: the save below would free it. The pending changes stay
    // pending.
    DoProcessItemFailure(item, ptExtraction, ecArchive, AbFileNotFound);
    return;
  }
  if (item->Action != iaUnchanged) {
    SaveIfItemChanged(item);
    // The save frees only entries marked deleted, so this one lives on, perhaps
    // at a smaller index.
    Index = indexAfterSave(item, Index);
  }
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
  if (Item->Action != iaUnchanged) Save();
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
  // Only the entry renamed changes: the others' names are read from where the
  // list holds them, no entry made for them.
  const std::string newName = NormalizeName(FileName_);
  for (int32_t i = 0; i < Count(); ++i) {
    const TAbArchiveItem* other = Items->Held(i);
    const bool deleted = other && other->Action == iaDeleted;
    if (!deleted && equalsNoCaseAscii(other ? other->GetStoredName() : Items->NameOf(i), newName)) {
      DoProcessItemFailure(Item, ptRename, ecArchive, AbDuplicateName);
      return;
    }
  }
  if (Item->Action == iaDeleted) {
    // Marked deleted: the save below would free it.
    DoProcessItemFailure(Item, ptRename, ecArchive, AbFileNotFound);
    return;
  }
  SaveIfItemChanged(Item);
  Lock();
  UnlockOnExit guard{this};
  bool confirm = true;
  DoConfirmProcessItem(Item, ptRename, confirm);
  if (!confirm) return;
  Item->SetStoredName(newName);
  Item->Action = iaRenamed;
  Modified = true;
  if (SaveOnChange) Save();
}
