#include "Abziptyp.h"

#include <algorithm>
#include <cstring>

#include "AbConst.h"
#include "FileSys.h"

TAbMessageBoxHook AbDiskPromptBox;

void AbShowDiskPrompt(int32_t Id, int DiskNumber) {
  char text[255], caption[80];
  ArchiveStrings->LoadText(Id, text, sizeof text);
  ArchiveStrings->LoadText(AbDiskRequest, caption, sizeof caption);
  std::string message = text;
  if (DiskNumber != 0) message = Format(message, {int64_t{DiskNumber}}).substr(0, 254);
  if (AbDiskPromptBox) AbDiskPromptBox(message, caption);
}

// ---- TAbRecordReader ------------------------------------------------------------

TAbRecordReader::TAbRecordReader(TStream& Stream) : stream_(Stream), start_(Stream.Position()) {}

TAbRecordReader::~TAbRecordReader() {
  try {
    Release();
  } catch (...) {
  }
}

void TAbRecordReader::fetch() {
  start_ += static_cast<int64_t>(count_);
  pos_ = 0;
  count_ = 0;
  int64_t n = stream_.Read(buf_, sizeof buf_);
  if (n <= 0) throw EReadError();
  count_ = static_cast<size_t>(n);
}

uint8_t TAbRecordReader::U8() {
  if (pos_ >= count_) fetch();
  return buf_[pos_++];
}

uint16_t TAbRecordReader::U16() {
  uint16_t lo = U8();
  return static_cast<uint16_t>(lo | U8() << 8);
}

uint32_t TAbRecordReader::U32() {
  uint32_t lo = U16();
  return lo | static_cast<uint32_t>(U16()) << 16;
}

void TAbRecordReader::Bytes(uint8_t* Dest, size_t Count) {
  while (Count > 0) {
    if (pos_ >= count_) fetch();
    size_t n = std::min(Count, count_ - pos_);
    std::memcpy(Dest, buf_ + pos_, n);
    pos_ += n;
    Dest += n;
    Count -= n;
  }
}

void TAbRecordReader::Release() {
  if (released_) return;
  released_ = true;
  stream_.Seek(Position(), soBeginning);
}

// ---- records ------------------------------------------------------------------

namespace {

void put16(std::vector<uint8_t>& o, uint16_t v) {
  o.push_back(static_cast<uint8_t>(v));
  o.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& o, uint32_t v) {
  put16(o, static_cast<uint16_t>(v));
  put16(o, static_cast<uint16_t>(v >> 16));
}
void putBytes(std::vector<uint8_t>& o, const std::vector<uint8_t>& b, uint16_t length) {
  for (uint16_t i = 0; i < length; ++i) o.push_back(i < b.size() ? b[i] : 0);
}

std::string textUpToZero(const std::vector<uint8_t>& b) {
  auto end = std::find(b.begin(), b.end(), 0);
  return std::string(b.begin(), end);
}

std::vector<uint8_t> withZero(const std::string& text) {
  std::vector<uint8_t> b(text.begin(), text.end());
  b.push_back(0);
  return b;
}

}  // namespace

void TAbZipFileHeader::readCommon(TAbRecordReader& r) {
  VersionNeededToExtract = r.U16();
  GeneralPurposeBitFlag = r.U16();
  CompressionMethod = r.U16();
  LastModFileTime = r.U16();
  LastModFileDate = r.U16();
  CRC32 = r.U32();
  CompressedSize = r.U32();
  UncompressedSize = r.U32();
  FileNameLength = r.U16();
  ExtraFieldLength = r.U16();
}

void TAbZipFileHeader::writeCommon(std::vector<uint8_t>& o) const {
  put16(o, VersionNeededToExtract);
  put16(o, GeneralPurposeBitFlag);
  put16(o, CompressionMethod);
  put16(o, LastModFileTime);
  put16(o, LastModFileDate);
  put32(o, CRC32);
  put32(o, CompressedSize);
  put32(o, UncompressedSize);
  put16(o, FileNameLength);
  put16(o, ExtraFieldLength);
}

void TAbZipFileHeader::readVariable(TAbRecordReader& r, uint16_t length, std::vector<uint8_t>& into, bool always) {
  into.clear();
  if (length == 0 && !always) return;
  into.assign(size_t{length} + 1, 0);
  r.Bytes(into.data(), length);
}

void TAbZipFileHeader::AssignName(const std::string& Text) {
  std::string t = Text.substr(0, std::min(Text.find('\0'), size_t{0xFFFF}));
  FileNameLength = static_cast<uint16_t>(t.size());
  FileName = withZero(t);
}

void TAbZipFileHeader::AssignExtra(const std::string& Text) {
  std::string t = Text.substr(0, std::min(Text.find('\0'), size_t{0xFFFF}));
  ExtraFieldLength = static_cast<uint16_t>(t.size());
  ExtraField = t.empty() ? std::vector<uint8_t>() : withZero(t);
}

std::string TAbZipFileHeader::NameText() const { return textUpToZero(FileName); }

void TAbZipLocalFileHeader::LoadFromStream(TStream& Stream) {
  {
    TAbRecordReader r(Stream);
    Signature = r.U32();
    readCommon(r);
    readVariable(r, FileNameLength, FileName, true);
    readVariable(r, ExtraFieldLength, ExtraField, false);
  }
  if (!HasValidSignature()) throw EAbZipInvalid();
}

void TAbZipLocalFileHeader::SaveToStream(TStream& Stream) const {
  std::vector<uint8_t> o;
  put32(o, ValidSignature);
  writeCommon(o);
  putBytes(o, FileName, FileNameLength);
  putBytes(o, ExtraField, ExtraFieldLength);
  Stream.WriteBuffer(o.data(), static_cast<int64_t>(o.size()));
}

void TAbZipDirectoryFileHeader::LoadFromReader(TAbRecordReader& r) {
  Signature = r.U32();
  VersionMadeBy = r.U16();
  readCommon(r);
  FileCommentLength = r.U16();
  DiskNumberStart = r.U16();
  InternalFileAttributes = r.U16();
  ExternalFileAttributes = r.U32();
  RelativeOffset = r.U32();
  readVariable(r, FileNameLength, FileName, true);
  readVariable(r, ExtraFieldLength, ExtraField, false);
  readVariable(r, FileCommentLength, FileComment, false);
  if (!HasValidSignature()) throw EAbZipInvalid();
}

void TAbZipDirectoryFileHeader::LoadFromStream(TStream& Stream) {
  TAbRecordReader r(Stream);
  LoadFromReader(r);
}

void TAbZipDirectoryFileHeader::SaveToStream(TStream& Stream) const {
  std::vector<uint8_t> o;
  put32(o, ValidSignature);
  put16(o, VersionMadeBy);
  writeCommon(o);
  put16(o, FileCommentLength);
  put16(o, DiskNumberStart);
  put16(o, InternalFileAttributes);
  put32(o, ExternalFileAttributes);
  put32(o, RelativeOffset);
  putBytes(o, FileName, FileNameLength);
  putBytes(o, ExtraField, ExtraFieldLength);
  putBytes(o, FileComment, FileCommentLength);
  Stream.WriteBuffer(o.data(), static_cast<int64_t>(o.size()));
}

void TAbZipDirectoryFileFooter::LoadFromStream(TStream& Stream) {
  {
    TAbRecordReader r(Stream);
    Signature = r.U32();
    DiskNumber = r.U16();
    StartDiskNumber = r.U16();
    EntriesOnDisk = r.U16();
    TotalEntries = r.U16();
    DirectorySize = r.U32();
    DirectoryOffset = r.U32();
    ZipfileCommentLength = r.U16();
    ZipfileComment.assign(size_t{ZipfileCommentLength} + 1, 0);
    r.Bytes(ZipfileComment.data(), ZipfileCommentLength);
  }
  if (!HasValidSignature()) throw EAbZipInvalid();
}

void TAbZipDirectoryFileFooter::SaveToStream(TStream& Stream) const {
  std::vector<uint8_t> o;
  put32(o, ValidSignature);
  put16(o, DiskNumber);
  put16(o, StartDiskNumber);
  put16(o, EntriesOnDisk);
  put16(o, TotalEntries);
  put32(o, DirectorySize);
  put32(o, DirectoryOffset);
  put16(o, ZipfileCommentLength);
  putBytes(o, ZipfileComment, ZipfileCommentLength);
  Stream.WriteBuffer(o.data(), static_cast<int64_t>(o.size()));
}

void TAbZipDataDescriptor::SaveToStream(TStream& Stream) const {
  std::vector<uint8_t> o;
  put32(o, CRC32);
  put32(o, CompressedSize);
  put32(o, UncompressedSize);
  Stream.WriteBuffer(o.data(), static_cast<int64_t>(o.size()));
}

// ---- TAbZipItem ------------------------------------------------------------------

TAbZipItem::TAbZipItem() : DirectoryHeader(new TAbZipDirectoryFileHeader) {}

TAbZipItem::~TAbZipItem() {
  delete DirectoryHeader;
  delete Decoder;
}

std::string TAbZipItem::GetStoredName() const { return DirectoryHeader->NameText(); }

void TAbZipItem::SetCompressedSize(uint32_t Value) {
  CompressedSize_ = Value;
  DirectoryHeader->CompressedSize = Value;
}

void TAbZipItem::SetUncompressedSize(uint32_t Value) {
  UncompressedSize_ = Value;
  DirectoryHeader->UncompressedSize = Value;
}

void TAbZipItem::SetStoredName(const std::string& Value) {
  StoredName_ = Value;
  DirectoryHeader->FileNameLength = static_cast<uint16_t>(std::min(Value.size(), size_t{0xFFFF}));
  DirectoryHeader->FileName.clear();
  if (!Value.empty()) DirectoryHeader->FileName = withZero(Value.substr(0, DirectoryHeader->FileNameLength));
}

uint8_t TAbZipItem::ImplodeDictionary() const {
  if (Method() != 6) return 0;
  return (BitFlags() & 2) ? 2 : 1;
}

uint8_t TAbZipItem::ImplodeTrees() const {
  if (Method() != 6) return 0;
  return (BitFlags() & 4) ? 3 : 2;
}

std::string TAbZipItem::ExtraData() const { return textUpToZero(DirectoryHeader->ExtraField); }

void TAbZipItem::SetDosTime(uint16_t V) {
  DosTime = V;
  DirectoryHeader->LastModFileTime = V;
}

void TAbZipItem::SetDosDate(uint16_t V) {
  DosDate = V;
  DirectoryHeader->LastModFileDate = V;
}

void TAbZipItem::takeFromHeader() {
  StoredName_ = DirectoryHeader->NameText();
  CompressedSize_ = DirectoryHeader->CompressedSize;
  UncompressedSize_ = DirectoryHeader->UncompressedSize;
  SetDosTime(DirectoryHeader->LastModFileTime);
  SetDosDate(DirectoryHeader->LastModFileDate);
  DiskFileName = GetStoredName();
  ForwardToBackslash(DiskFileName);
  Action = 1;
}

void TAbZipItem::LoadFromStream(TStream& Stream) {
  DirectoryHeader->LoadFromStream(Stream);
  takeFromHeader();
}

void TAbZipItem::LoadFromReader(TAbRecordReader& Reader) {
  DirectoryHeader->LoadFromReader(Reader);
  takeFromHeader();
}

// ---- the end record ------------------------------------------------------------------

int FindBytes(const uint8_t* Buffer, int Length, const uint8_t* Pattern, int PatternLength) {
  if (PatternLength <= 0 || Length < PatternLength) return -1;
  for (int i = 0; i + PatternLength <= Length; ++i)
    if (Buffer[i] == Pattern[0] && std::memcmp(Buffer + i + 1, Pattern + 1, static_cast<size_t>(PatternLength - 1)) == 0)
      return i;
  return -1;
}

int64_t LocateDirectoryFooter(TStream& Stream) {
  static const uint8_t kSignature[4] = {0x50, 0x4B, 0x05, 0x06};
  const int64_t size = Stream.Size();
  // A true end record's comment runs exactly to the end of the file; a signature
  // that lies inside an archive comment does not, and the search goes on behind it.
  // When no candidate fits, the first one found is taken, as a file with trailing
  // bytes still has its end record there.
  auto fitsTheEnd = [&](int64_t at) {
    uint8_t len[2];
    Stream.Seek(at + 20, soBeginning);
    if (Stream.Read(len, 2) != 2) return false;
    return at + 22 + (len[0] | len[1] << 8) == size;
  };
  int64_t first = -1;
  int64_t d = 0, w = 28;
  for (;;) {
    d += 28;
    if (d == size + 28 || d > 2048) break;
    if (d > size) d = size;
    int64_t p = Stream.Seek(size - d, soBeginning);
    uint8_t buf[32];
    int64_t got = std::max<int64_t>(Stream.Read(buf, std::min(w, size)), 0);
    w = 32;
    for (int from = 0;;) {
      int i = FindBytes(buf + from, static_cast<int>(got) - from, kSignature, 4);
      if (i < 0) break;
      int64_t at = p + from + i;
      if (fitsTheEnd(at)) return Stream.Seek(at, soBeginning);
      if (first < 0) first = at;
      from += i + 1;
    }
  }
  if (first < 0) throw EAbZipInvalid();
  return Stream.Seek(first, soBeginning);
}

// ---- TAbZipArchive ------------------------------------------------------------------

TAbZipArchive::TAbZipArchive(const std::string& FileName_, uint16_t Mode)
    : TAbArchive(FileName_, Mode), DirectoryFooter(new TAbZipDirectoryFileFooter) {
  StoreOptions |= 1;
  IsSpannedSet = false;
  PasswordRetries = 3;
}

TAbZipArchive::~TAbZipArchive() { delete DirectoryFooter; }

TAbArchiveItem* TAbZipArchive::NewItem(const std::string&) { throw EAbZipNoInsertion(); }

void TAbZipArchive::WriteArchive() { throw EAbZipNoInsertion(); }

void TAbZipArchive::ExtractEntryTo(int32_t Index, const std::string& NewName) {
  if (!OnExtractEntry) throw EAbZipNoExtraction();
  OnExtractEntry(this, ItemAt(Index), NewName);
}

void TAbZipArchive::RequestLastDisk(bool& Abort) {
  Abort = false;
  if (OnRequestLastDisk) {
    OnRequestLastDisk(this, Abort);
    return;
  }
  AbShowDiskPrompt(AbLastDiskRequest, 0);
}

void TAbZipArchive::RequestNthDisk(uint8_t DiskNumber, bool& Abort) {
  Abort = false;
  if (OnRequestNthDisk) {
    OnRequestNthDisk(this, DiskNumber, Abort);
    return;
  }
  AbShowDiskPrompt(AbDiskNumRequest, DiskNumber);
}

void TAbZipArchive::RequestBlankDisk(bool& Abort) {
  Abort = false;
  if (OnRequestBlankDisk) {
    OnRequestBlankDisk(this, Abort);
    return;
  }
  AbShowDiskPrompt(AbBlankDisk, 0);
}

namespace {

// "C:\SET\A.ZIP" -> "C:\SET\A" (the name without its extension).
std::string withoutExtension(const std::string& name) {
  size_t dot = name.find_last_of('.');
  size_t sep = name.find_last_of("\\:");
  if (dot == std::string::npos || (sep != std::string::npos && dot < sep)) return name;
  return name.substr(0, dot);
}

std::string splitPartName(const std::string& fileName, uint16_t disk, uint16_t lastDisk) {
  std::string base = withoutExtension(fileName);
  if (disk == lastDisk) return base + ".zip";
  return base + Format(".z%.2d", {int64_t{disk} + 1});
}

}  // namespace

bool TAbZipArchive::IsSplitPart(const std::string& FileName_, uint16_t Disk, uint16_t LastDisk) {
  return FileExists(splitPartName(FileName_, Disk, LastDisk));
}

std::string TAbZipArchive::DiskFileName(const std::string& FileName_, uint16_t Disk, uint16_t LastDisk) {
  std::string part = splitPartName(FileName_, Disk, LastDisk);
  return FileExists(part) ? part : FileName_;
}

void TAbZipArchive::SwitchToDisk(uint16_t Disk) {
  const uint16_t last = DirectoryFooter->DiskNumber;
  if (Disk > last) throw EAbZipInvalid();  // there is no such disk in the set
  ActiveDisk = Disk;
  if (!dynamic_cast<TFileStream*>(Stream)) throw EAbZipBadSpanStream();
  delete Stream;
  Stream = nullptr;
  if (!IsSplitPart(FileName, Disk, last)) {
    bool abort = false;
    RequestNthDisk(static_cast<uint8_t>(Disk + 1), abort);
    if (abort) {
      State = stInvalid;
      throw EAbUserAbort();
    }
  }
  Stream = new TFileStream(DiskFileName(FileName, Disk, last), OpenMode == fmCreate ? fmOpenRead : OpenMode);
}

void TAbZipArchive::LoadDirectory() {
  bool abort = false;
  int32_t smallest = INT32_MAX;
  if (!Stream) throw EAbNoArchive();
  if (Stream->Size() == 0) return;

  uint8_t head[4] = {0, 0, 0, 0};
  Stream->Seek(0, soBeginning);
  Stream->Read(head, 2);
  const uint16_t b = static_cast<uint16_t>(head[0] | head[1] << 8);
  IsSelfExtracting = b == Ab_WindowsExeSignature;
  const bool startsPK = b == Ab_GeneralZipSignature;
  if (startsPK) {
    Stream->Seek(0, soBeginning);
    Stream->Read(head, 4);
    IsSpannedSet = (uint32_t(head[0]) | head[1] << 8 | head[2] << 16 | uint32_t(head[3]) << 24) == Ab_ZipSpannedSetSignature;
  }

  if (IsSpannedSet) {
    // The first disk is in the drive; the end record lies on the last one.
    if (!dynamic_cast<TFileStream*>(Stream)) throw EAbZipBadSpanStream();
    delete Stream;
    Stream = nullptr;
    std::string lastPart = withoutExtension(FileName) + ".zip";
    const bool split = FileExists(lastPart) && lastPart != FileName;
    if (!split) {
      RequestLastDisk(abort);
      if (abort) {
        State = stInvalid;
        throw EAbUserAbort();
      }
    }
    Stream = new TFileStream(split ? lastPart : FileName, OpenMode == fmCreate ? fmOpenRead : OpenMode);
  }

  const int64_t footerPos = LocateDirectoryFooter(*Stream);
  if (startsPK == IsSelfExtracting) IsSpannedSet = true;  // other data in front: the last disk of a set
  DirectoryFooter->LoadFromStream(*Stream);
  TAbZipDirectoryFileFooter& footer = *DirectoryFooter;
  if (footer.DiskNumber != 0) IsSpannedSet = true;
  ActiveDisk = footer.DiskNumber;
  if (footer.StartDiskNumber > footer.DiskNumber) throw EAbZipInvalid();
  if (IsSpannedSet && footer.DiskNumber != footer.StartDiskNumber) SwitchToDisk(footer.StartDiskNumber);

  // The directory must start inside the disk that holds it, and before the end
  // record when that disk is the last.
  const int64_t startLimit = ActiveDisk == footer.DiskNumber ? footerPos : Stream->Size();
  if (int64_t{footer.DirectoryOffset} > startLimit) throw EAbZipInvalid();
  Stream->Seek(footer.DirectoryOffset, soBeginning);

  int32_t i = 0;
  auto reader = std::make_unique<TAbRecordReader>(*Stream);
  int64_t diskSize = Stream->Size();
  for (;;) {
    const int64_t pos = reader->Position();
    if (ActiveDisk == footer.DiskNumber) {
      if (pos == footerPos) break;
      if (pos > footerPos) throw EAbZipInvalid();  // a header ran into the end record
    } else if (pos >= diskSize) {
      // This disk is used up: the directory goes on at the start of the next one.
      reader.reset();
      SwitchToDisk(static_cast<uint16_t>(ActiveDisk + 1));
      Stream->Seek(0, soBeginning);
      reader = std::make_unique<TAbRecordReader>(*Stream);
      diskSize = Stream->Size();
      continue;
    }
    auto* item = new TAbZipItem;
    try {
      item->LoadFromReader(*reader);
    } catch (...) {
      delete item;
      throw;
    }
    if (IsSelfExtracting && static_cast<int32_t>(item->LocalHeaderOffset()) < smallest)
      smallest = static_cast<int32_t>(item->LocalHeaderOffset());
    Items->Add(item);
    item->Action = 1;
    ++i;
    const uint8_t progress = footer.TotalEntries == 0 ? 0 : static_cast<uint8_t>(int64_t{i} * 100 / footer.TotalEntries);
    DoArchiveProgress(progress, abort);
    if (abort) {
      State = stInvalid;
      throw EAbUserAbort();
    }
  }
  reader.reset();
  DoArchiveProgress(100, abort);
  if (IsSelfExtracting) ExeStubSize = smallest;
  Modified = false;
}
