#include "Abziptyp.h"

#include <sys/file.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <span>

#include "AbConst.h"
#include "AbVMStrm.h"
#include "DriveMap.h"
#include "FileCopy.h"
#include "FileSys.h"
#include "HostMessageBox.h"
#include "TempFiles.h"
#include "Volumes.h"

void AbShowDiskPrompt(int32_t Id, int DiskNumber) {
  char text[255], caption[80];
  ArchiveStrings->LoadText(Id, text, sizeof text);
  ArchiveStrings->LoadText(AbDiskRequest, caption, sizeof caption);
  std::string message = text;
  if (DiskNumber >= 0) message = Format(message, {int64_t{DiskNumber}}).substr(0, 254);
  winhost::HostMessageBox(message, caption, 0x0 /* MB_OK */ | winhost::MB_TASKMODAL);
}

// ---- TAbRecordReader ------------------------------------------------------------

TAbRecordReader::TAbRecordReader(TStream& Stream) : stream_(&Stream), start_(Stream.Position()) {}

TAbRecordReader::TAbRecordReader(const uint8_t* Data, size_t Size)
    : stream_(nullptr), data_(Data), count_(Size), start_(0) {}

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
  if (!stream_) throw EReadError();
  int64_t n = stream_->Read(buf_, sizeof buf_);
  if (n <= 0) throw EReadError();
  count_ = static_cast<size_t>(n);
}

uint8_t TAbRecordReader::U8() {
  if (pos_ >= count_) fetch();
  return data_[pos_++];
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
    std::memcpy(Dest, data_ + pos_, n);
    pos_ += n;
    Dest += n;
    Count -= n;
  }
}

void TAbRecordReader::Release() {
  if (released_) return;
  released_ = true;
  if (stream_) stream_->Seek(Position(), soBeginning);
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

void TAbZipLocalFileHeader::LoadFromReader(TAbRecordReader& r) {
  Signature = r.U32();
  readCommon(r);
  readVariable(r, FileNameLength, FileName, true);
  readVariable(r, ExtraFieldLength, ExtraField, false);
  if (!HasValidSignature()) throw EAbZipInvalid();
}

void TAbZipLocalFileHeader::LoadFromStream(TStream& Stream) {
  TAbRecordReader r(Stream);
  LoadFromReader(r);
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
  Action = iaUnchanged;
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

// The central directory of an archive that is one file, read again where Items
// holds it by reference. Records are read through the archive's stream, whose
// position is left as it was, kWindow bytes at a time: entries asked for in
// directory order cost one read per window.
class TAbZipArchive::TDirectory : public TAbItemSource {
public:
  explicit TDirectory(TAbZipArchive& Archive) : a_(Archive) {}

  TAbArchiveItem* LoadItem(uint32_t Ref, uint32_t End) override {
    const std::span<const uint8_t> record = Record(Ref, End);
    const uint32_t length = End - Ref;
    auto item = std::make_unique<TAbZipItem>();
    TAbRecordReader r(record.data(), record.size());
    try {
      item->LoadFromReader(r);
    } catch (const EReadError&) {
      throw EAbZipInvalid();  // fields that run past the record
    }
    // The record must end where the next one begins, as it did when the directory
    // was read; anything else means the file is not the one that was read.
    if (r.Position() != int64_t{length}) throw EAbZipInvalid();
    return item.release();
  }

  // The bytes of the record from Ref up to End, valid until the next record is
  // asked for. Raises EAbZipInvalid when they are no central header with its name.
  std::span<const uint8_t> Record(uint32_t Ref, uint32_t End) {
    if (End < Ref) throw EAbZipInvalid();
    const uint32_t length = End - Ref;
    if (from_ != a_.Stream || Ref < windowStart_ || uint64_t{Ref} + length > uint64_t{windowStart_} + window_.size())
      fill(Ref, length);
    const uint8_t* b = window_.data() + (Ref - windowStart_);
    if (length < 46 || b[0] != 0x50 || b[1] != 0x4B || b[2] != 0x01 || b[3] != 0x02 ||
        46u + (b[28] | b[29] << 8) + (b[30] | b[31] << 8) + (b[32] | b[33] << 8) != length)
      throw EAbZipInvalid();
    return {b, length};
  }

  std::string StoredName(uint32_t Ref, uint32_t End) override {
    const std::span<const uint8_t> record = Record(Ref, End);
    const size_t length = record[28] | record[29] << 8;
    const auto* name = reinterpret_cast<const char*>(record.data() + 46);
    return std::string(name, std::find(name, name + length, '\0'));
  }

  // The file read may have changed (a save wrote it anew): no record is taken from
  // what was read before.
  void Forget() {
    from_ = nullptr;
    window_.clear();
  }

  uint64_t Digest(const TAbArchiveItem& Item) override {
    const auto& item = static_cast<const TAbZipItem&>(Item);
    const TAbZipDirectoryFileHeader& h = *item.DirectoryHeader;
    // Eight bytes a step, each step a bijection of the state: odd multiplier,
    // then the high bits folded down.
    uint64_t d = 0xCBF29CE484222325u;
    auto mix = [&d](uint64_t w) {
      d = (d ^ w) * 0x9E3779B97F4A7C15u;
      d ^= d >> 29;
    };
    auto add = [&mix](const void* p, size_t n) {
      const auto* b = static_cast<const uint8_t*>(p);
      for (; n >= 8; n -= 8, b += 8) {
        uint64_t w;
        std::memcpy(&w, b, 8);
        mix(w);
      }
      uint64_t w = 0;
      if (n != 0) std::memcpy(&w, b, n);
      mix(w ^ uint64_t{n} << 56);
    };
    const uint32_t fields[] = {item.Action,        item.DosTime,         item.DosDate,
                               h.Signature,        h.VersionMadeBy,      h.VersionNeededToExtract,
                               h.GeneralPurposeBitFlag, h.CompressionMethod, h.LastModFileTime,
                               h.LastModFileDate,  h.CRC32,              h.CompressedSize,
                               h.UncompressedSize, h.FileNameLength,     h.ExtraFieldLength,
                               h.FileCommentLength, h.DiskNumberStart,   h.InternalFileAttributes,
                               h.ExternalFileAttributes, h.RelativeOffset};
    add(fields, sizeof fields);
    for (const auto* v : {&h.FileName, &h.ExtraField, &h.FileComment}) {
      const uint64_t n = v->size();
      add(&n, sizeof n);
      add(v->data(), v->size());
    }
    const uint64_t n = item.DiskFileName.size();
    add(&n, sizeof n);
    add(item.DiskFileName.data(), item.DiskFileName.size());
    return d;
  }

  // Where the directory ends: no window reaches past it.
  uint32_t End = 0;

private:
  static constexpr uint32_t kWindow = 32768;

  void fill(uint32_t ref, uint32_t length) {
    TStream* s = a_.Stream;
    if (!s) throw EAbNoArchive();
    from_ = nullptr;
    window_.clear();
    const int64_t saved = s->Position();
    struct Restore {
      TStream* s;
      int64_t at;
      ~Restore() {
        try {
          s->Seek(at, soBeginning);
        } catch (...) {
        }
      }
    } restore{s, saved};
    const uint32_t want = std::max(length, std::min(kWindow, End > ref ? End - ref : 0));
    window_.resize(want);
    if (s->Seek(ref, soBeginning) != int64_t{ref}) throw EAbZipInvalid();
    const int64_t got = want == 0 ? 0 : std::max<int64_t>(s->Read(window_.data(), want), 0);
    if (got < int64_t{length}) throw EAbZipInvalid();  // the file is shorter than it was
    window_.resize(static_cast<size_t>(got));
    windowStart_ = ref;
    from_ = s;
  }

  TAbZipArchive& a_;
  std::vector<uint8_t> window_;
  uint32_t windowStart_ = 0;
  // The stream the window was read from.
  TStream* from_ = nullptr;
};

TAbZipArchive::TAbZipArchive(const std::string& FileName_, uint16_t Mode)
    : TAbArchive(FileName_, Mode), DirectoryFooter(new TAbZipDirectoryFileFooter) {
  StoreOptions |= 1;
  IsSpannedSet = false;
  PasswordRetries = 3;
}

TAbZipArchive::~TAbZipArchive() {
  // The entries go before the directory that they may be made from.
  Items->FreeAll();
  delete DirectoryFooter;
}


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
  AbShowDiskPrompt(AbLastDiskRequest);
}

void TAbZipArchive::RequestNthDisk(uint8_t DiskNumber, bool& Abort) {
  Abort = false;
  if (OnRequestNthDisk) {
    OnRequestNthDisk(this, DiskNumber, Abort);
    return;
  }
  AbShowDiskPrompt(AbDiskNumRequest, AbDiskNumberShown(DiskNumber, askingFor_));
}

void TAbZipArchive::RequestBlankDisk(bool& Abort) {
  Abort = false;
  IsSpannedSet = true;
  if (OnRequestBlankDisk) {
    OnRequestBlankDisk(this, Abort);
    return;
  }
  AbShowDiskPrompt(AbBlankDisk);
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

// Whether two names stand for the same file: the host finds names without regard
// to case, so "A:\SET.ZIP" is also "A:\set.zip".
bool sameName(const std::string& a, const std::string& b) {
  const std::string x = winhost::ExpandFileName(a), y = winhost::ExpandFileName(b);
  return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin(), [](char p, char q) {
           return (p >= 'a' && p <= 'z' ? p - 32 : p) == (q >= 'a' && q <= 'z' ? q - 32 : q);
         });
}

// The part's own file, when it is not the archive's own name (a disk in the drive).
bool partOfItsOwn(const std::string& fileName, const std::string& part) {
  return !sameName(part, fileName) && FileExists(part);
}

}  // namespace

bool TAbZipArchive::IsSplitSet(const std::string& FileName_, uint16_t LastDisk) {
  // A split set's first and last parts are two files beside each other, one of
  // them perhaps the archive's own name; the disks of a removable set all have
  // the archive's name, and only one of them is in the drive.
  if (LastDisk == 0) return false;
  const std::string first = splitPartName(FileName_, 0, LastDisk), last = splitPartName(FileName_, LastDisk, LastDisk);
  return (partOfItsOwn(FileName_, first) || partOfItsOwn(FileName_, last)) && FileExists(first) && FileExists(last);
}

std::string TAbZipArchive::DiskFileName(const std::string& FileName_, uint16_t Disk, uint16_t LastDisk) {
  return IsSplitSet(FileName_, LastDisk) ? splitPartName(FileName_, Disk, LastDisk) : FileName_;
}

void TAbZipArchive::SwitchToDisk(uint16_t Disk) {
  const uint16_t last = DirectoryFooter->DiskNumber;
  if (Disk > last) throw EAbZipInvalid();  // there is no such disk in the set
  ActiveDisk = Disk;
  // A reopen that failed before left no stream: the disk is asked for again.
  if (Stream && !dynamic_cast<TFileStream*>(Stream)) throw EAbZipBadSpanStream();
  delete Stream;
  Stream = nullptr;
  if (!IsSplitSet(FileName, last)) {
    bool abort = false;
    askingFor_ = uint32_t{Disk} + 1;
    RequestNthDisk(static_cast<uint8_t>(Disk + 1), abort);
    if (abort) {
      State = stInvalid;
      throw EAbUserAbort();
    }
  }
  Stream = new TFileStream(DiskFileName(FileName, Disk, last), OpenMode == fmCreate ? fmOpenRead : OpenMode,
                           TFileKind::Regular);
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

  // A set of one part (zip -s of what fits in one) begins like a first disk
  // and ends with the end record of disk 0: its last disk is at hand.
  auto endsAsDiskZero = [this] {
    try {
      const int64_t at = LocateDirectoryFooter(*Stream);
      TAbZipDirectoryFileFooter f;
      f.LoadFromStream(*Stream);
      // The whole record, its comment running to the end of the file.
      return f.DiskNumber == 0 && at + 22 + f.ZipfileCommentLength == Stream->Size();
    } catch (const std::exception&) {
      return false;  // no end record here: a first disk
    }
  };
  if (IsSpannedSet && !endsAsDiskZero()) {
    // The first disk is in the drive; the end record lies on the last one.
    if (!dynamic_cast<TFileStream*>(Stream)) throw EAbZipBadSpanStream();
    delete Stream;
    Stream = nullptr;
    std::string lastPart = withoutExtension(FileName) + ".zip";
    const bool split = partOfItsOwn(FileName, lastPart);
    if (!split) {
      RequestLastDisk(abort);
      if (abort) {
        State = stInvalid;
        throw EAbUserAbort();
      }
    }
    Stream = new TFileStream(split ? lastPart : FileName, OpenMode == fmCreate ? fmOpenRead : OpenMode,
                             TFileKind::Regular);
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

  // The directory of an archive in one file is held by reference: each record is
  // read and checked here, and only its offset kept. A spanned set's directory,
  // which may lie on several disks, is read into entries.
  const bool byReference = !IsSpannedSet && Items->Count() == 0 && footerPos <= int64_t{UINT32_MAX};
  TAbZipDirectoryFileHeader header;
  if (byReference) {
    if (!directory_) directory_ = std::make_unique<TDirectory>(*this);
    directory_->Forget();
    directory_->End = static_cast<uint32_t>(footerPos);
  }

  int32_t i = 0;
  int64_t directoryBytes = 0;  // of the central headers read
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
    uint32_t localHeader;
    if (byReference) {
      // Counted before its progress event, like an entry read in whole.
      header.LoadFromReader(*reader);
      Items->AddReference(directory_.get(), static_cast<uint32_t>(pos), static_cast<uint32_t>(reader->Position()),
                          footer.TotalEntries > i ? size_t{footer.TotalEntries} - size_t(i) - 1 : 0);
      localHeader = header.RelativeOffset;
    } else {
      auto item = std::make_unique<TAbZipItem>();
      item->LoadFromReader(*reader);
      localHeader = item->LocalHeaderOffset();
      Items->Add(item.get());
      item.release()->Action = iaUnchanged;
    }
    if (IsSelfExtracting && static_cast<int32_t>(localHeader) < smallest) smallest = static_cast<int32_t>(localHeader);
    directoryBytes += reader->Position() - pos;
    ++i;
    const uint8_t progress = footer.TotalEntries == 0 ? 0 : static_cast<uint8_t>(int64_t{i} * 100 / footer.TotalEntries);
    DoArchiveProgress(progress, abort);
    if (abort) {
      State = stInvalid;
      throw EAbUserAbort();
    }
  }
  reader.reset();
  // A directory cut short behind the end record that was kept holds fewer entries,
  // or fewer bytes, than the end record counts: the archive is refused before any
  // entry is extracted. More entries than it counts load (the count then only
  // paces the progress).
  if (i < footer.TotalEntries || directoryBytes < int64_t{footer.DirectorySize}) throw EAbZipInvalid();
  Items->Trim();
  DoArchiveProgress(100, abort);
  if (IsSelfExtracting) ExeStubSize = smallest;
  Modified = false;
}

// ---- the writer ------------------------------------------------------------------

void TAbZipItem::SaveLocalHeaderToStream(TStream& Stream) {
  const TAbZipDirectoryFileHeader& c = *DirectoryHeader;
  TAbZipLocalFileHeader h;
  h.VersionNeededToExtract = c.VersionNeededToExtract;
  h.GeneralPurposeBitFlag = c.GeneralPurposeBitFlag;
  h.CompressionMethod = Method() & 0x7F;
  h.LastModFileTime = c.LastModFileTime;
  h.LastModFileDate = c.LastModFileDate;
  h.CRC32 = c.CRC32;
  h.CompressedSize = c.CompressedSize;
  h.UncompressedSize = c.UncompressedSize;
  // The central header's own bytes, so that both headers carry the same name and
  // the whole extra field, zero bytes included.
  h.FileNameLength = c.FileNameLength;
  h.FileName = c.FileName;
  h.ExtraFieldLength = c.ExtraFieldLength;
  h.ExtraField = c.ExtraField;
  h.SaveToStream(Stream);
}

void TAbZipItem::SaveDirectoryHeaderToStream(TStream& Stream) { DirectoryHeader->SaveToStream(Stream); }

void TAbZipItem::SaveDataDescriptorToStream(TStream& Stream) {
  TAbZipDataDescriptor d;
  d.CRC32 = Crc();
  d.CompressedSize = GetCompressedSize();
  d.UncompressedSize = GetUncompressedSize();
  d.SaveToStream(Stream);
}

TAbArchiveItem* TAbZipArchive::NewItem(const std::string& FileName_) {
  auto* item = new TAbZipItem;
  item->SetMethod(8);
  item->SetBitFlags(0);
  item->SetCompressedSize(0);
  item->SetCrc(0);
  item->SetExtraData({});
  item->DiskFileName = winhost::ExpandFileName(FileName_);
  try {
    item->SetStoredName(NormalizeName(FileName_));
  } catch (...) {
    delete item;
    throw;
  }
  item->SetLocalHeaderOffset(0);
  return item;
}

namespace {

// Refuses a stored name that an extraction could not keep inside its folder (a
// ".." part; drives and leading separators are gone already) or that does not fit
// a ZIP name; Given is the name as the caller gave it, for the message.
void checkStoredName(const std::string& Name, const std::string& Given) {
  if (Name.size() > 0xFFFF)
    throw EAbZipBadName("Cannot store a name of " + std::to_string(Name.size()) +
                        " bytes: a ZIP name holds at most 65,535");
  bool climbs = false;
  for (size_t from = 0; !climbs && from <= Name.size();) {
    const size_t to = std::min(Name.find('/', from), Name.size());
    climbs = Name.compare(from, to - from, "..") == 0;
    from = to + 1;
  }
  if (climbs) throw EAbZipBadName("Cannot store the name \"" + Given + "\": it leads out of the folder it is extracted to");
}

}  // namespace

std::string TAbZipArchive::NormalizeName(const std::string& FileName_) {
  StoreOptions |= 1;
  std::string name = TAbArchive::NormalizeName(FileName_);
  for (char& c : name)
    if (c == '\\') c = '/';
  checkStoredName(name, FileName_);
  return name;
}

void TAbZipArchive::InsertEntryTo(int32_t Index, TStream& OutStream) {
  if (!OnInsertEntry) throw EAbZipNoInsertion();
  OnInsertEntry(this, ItemAt(Index), OutStream);
}

bool TAbZipArchive::ArchiveOnRemovableDrive() {
  const std::string full = winhost::ExpandFileName(FileName);
  const size_t colon = full.find(':');
  if (colon == std::string::npos) return false;
  std::string root = full.substr(0, colon + 1) + "\\";
  for (char& c : root)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return winhost::GetDriveType(root) == winhost::TDriveType::Removable;
}

std::string TAbZipArchive::TemporaryFolder() const {
  if (dynamic_cast<TFileStream*>(Stream)) return winhost::ResolvedFolder(FileName);
  return winhost::TempFolder();
}

namespace {

void writeSignature(TStream& out, uint32_t signature) {
  const uint8_t b[4] = {static_cast<uint8_t>(signature), static_cast<uint8_t>(signature >> 8),
                        static_cast<uint8_t>(signature >> 16), static_cast<uint8_t>(signature >> 24)};
  out.WriteBuffer(b, 4);
}

char driveLetterOf(const std::string& fileName) {
  const std::string full = winhost::ExpandFileName(fileName);
  const char c = full.empty() ? 'C' : full[0];
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

void TAbZipArchive::SpanToNextDisk(TStream*& Out, int64_t Pos) {
  const char letter = driveLetterOf(FileName);
  if (ActiveDisk == 0) {
    Out->SetPosition(0);
    writeSignature(*Out, Ab_ZipSpannedSetSignature);
  }
  TruncateStreamAt(*Out, Pos);
  delete Stream;
  Stream = nullptr;
  Out = nullptr;
  if (ActiveDisk == 0) SetDiskLabel("PKBACK# 001", letter);
  ++ActiveDisk;
  bool abort = false;
  RequestBlankDisk(abort);
  if (abort) {
    State = stInvalid;
    throw EAbUserAbort();
  }
  SetDiskLabel(Format("PKBACK# %3.3d", {int64_t{ActiveDisk} + 1}), letter);
  Stream = new TFileStream(FileName, fmCreate);
  Out = Stream;
}

namespace {

// A local header's uncompressed and compressed sizes. A size of 0xFFFFFFFF stands
// in the header's Zip64 extra field (tag 1), as a writer that did not know the
// size ahead puts it (Info-ZIP's zip -fz), uncompressed first; without that field
// it stays 0xFFFFFFFF.
std::array<uint64_t, 2> localSizes(const TAbZipLocalFileHeader& local) {
  std::array<uint64_t, 2> sizes = {local.UncompressedSize, local.CompressedSize};
  const uint8_t* b = local.ExtraField.data();
  const size_t length = local.ExtraField.empty() ? 0 : local.ExtraFieldLength;
  auto u16 = [b](size_t at) { return static_cast<size_t>(b[at] | b[at + 1] << 8); };
  for (size_t at = 0; at + 4 <= length; at += 4 + u16(at + 2)) {
    const size_t end = at + 4 + u16(at + 2);
    if (u16(at) != 1 || end > length) continue;
    size_t v = at + 4;
    for (uint64_t& size : sizes) {
      if (size != 0xFFFFFFFF || v + 8 > end) continue;
      size = 0;
      for (size_t i = 8; i-- > 0;) size = size << 8 | b[v + i];
      v += 8;
    }
    break;
  }
  return sizes;
}

// What of an entry's local header disagrees with its central header, as a reader
// that trusts either one would see it; nothing when they agree. The data
// descriptor flag lets the local CRC-32 and sizes be 0 (a writer that streamed the
// entry put them after the data). The name is compared unless the entry is renamed,
// when the old one is dropped.
const char* localHeaderDisagreement(const TAbZipLocalFileHeader& local, const TAbZipDirectoryFileHeader& central,
                                    bool compareName) {
  if (compareName && (local.FileNameLength != central.FileNameLength ||
                      !std::equal(local.FileName.begin(), local.FileName.begin() + local.FileNameLength,
                                  central.FileName.begin())))
    return "name";
  if (local.CompressionMethod != central.CompressionMethod) return "compression method";
  const uint16_t flags = local.GeneralPurposeBitFlag ^ central.GeneralPurposeBitFlag;
  if (flags & 1) return "encryption flag";
  if (flags & 8) return "data descriptor flag";
  const bool deferred = (local.GeneralPurposeBitFlag & 8) != 0;
  auto agrees = [deferred](uint64_t l, uint32_t c) { return l == c || (deferred && l == 0); };
  if (!agrees(local.CRC32, central.CRC32)) return "CRC-32";
  const std::array<uint64_t, 2> sizes = localSizes(local);
  if (!agrees(sizes[1], central.CompressedSize)) return "compressed size";
  if (!agrees(sizes[0], central.UncompressedSize)) return "uncompressed size";
  return nullptr;
}

// Reads up to Count bytes at Offset of Stream: one positioned read where it has a
// handle, else a seek and reads. Returns how many it got.
int64_t readBytesAt(TStream& Stream, int64_t Offset, uint8_t* Buffer, int64_t Count) {
  if (auto* h = dynamic_cast<THandleStream*>(&Stream)) return winhost::ReadFileBytesAt(*h, Offset, Buffer, Count);
  Stream.SetPosition(Offset);
  int64_t got = 0;
  while (got < Count) {
    const int64_t n = Stream.Read(Buffer + got, Count - got);
    if (n <= 0) break;
    got += n;
  }
  return got;
}

// The bytes of the old file that the copied entries take, each its local header and
// data, so that two entries that share bytes are found before the new archive
// replaces the old one.
class TCopiedRanges {
public:
  void Add(int64_t From, int64_t To, int32_t Index) { ranges_.push_back({From, To, Index}); }
  // EAbZipUnsafeCopy when two ranges overlap; NameOf gives an entry's name by index.
  template <class NameOf>
  void CheckApart(NameOf&& nameOf) {
    std::sort(ranges_.begin(), ranges_.end(), [](const Range& a, const Range& b) { return a.from < b.from; });
    const Range* reach = nullptr;  // of those before, the one that ends last
    for (const Range& r : ranges_) {
      if (reach && r.from < reach->to)
        throw EAbZipUnsafeCopy("The archive cannot be saved: the entries \"" + nameOf(reach->index) + "\" and \"" +
                                   nameOf(r.index) + "\" share bytes of the file",
                               AbErrZipInvalid);
      if (!reach || r.to > reach->to) reach = &r;
    }
  }

private:
  struct Range {
    int64_t from, to;
    int32_t index;
  };
  std::vector<Range> ranges_;
};

// Raises EAbZipEntryTooLarge for an entry with new data whose file is larger than
// the scratch stream that would take its data.
void checkNewDataFits(const TAbZipItem& item) {
  if ((item.Action != iaAdded && item.Action != iaRenewed) || item.DiskFileName.empty()) return;
  TSearchRec found;
  const bool exists = FindFirst(item.DiskFileName, 0, found) == 0;
  FindClose(found);
  if (exists && found.Size > TAbVirtualMemoryStream::MaxSize) throw EAbZipEntryTooLarge(item.GetStoredName());
}

}  // namespace

// One pass of WriteArchive: what it writes into, and how a record that does not
// fit on a disk moves to the next one.
class TAbZipArchive::TWriter {
public:
  TWriter(TAbZipArchive& a, bool spanning)
      : a_(a),
        spanning_(spanning),
        maxEntries_(std::min(a.WriteLimits.Entries, TAbZipLimits::MaxEntries)),
        maxLength_(std::min(a.WriteLimits.Length, TAbZipLimits::MaxLength)) {}

  // Raises EAbZipTooLarge unless a record that ends at End (a position in Out) and
  // brings the entries to Entries fits the file.
  void Fits(int64_t end, int32_t entries = 0) const {
    if (end > maxLength_ || entries > maxEntries_) throw EAbZipTooLarge();
  }
  // The entry's local header, data and descriptor, from its central header's fields.
  static int64_t EntryLength(const TAbZipItem& item) {
    const TAbZipDirectoryFileHeader& c = *item.DirectoryHeader;
    return 30 + int64_t{c.FileNameLength} + c.ExtraFieldLength + c.CompressedSize +
           ((c.GeneralPurposeBitFlag & 8) != 0 ? 12 : 0);
  }

  // Runs write at out's position. While spanning, a write error moves to the next
  // disk, where newDisk runs and the record is written once more, whole.
  template <class Write, class NewDisk>
  void record(Write&& write, NewDisk&& newDisk) {
    const int64_t pos = Out->Position();
    try {
      write();
    } catch (const EWriteError&) {
      if (!spanning_) throw;
      a_.SpanToNextDisk(Out, pos);
      newDisk();
      write();
    }
  }
  template <class Write>
  void record(Write&& write) {
    record(std::forward<Write>(write), [] {});
  }

  // Unchanged and renamed entries, copied from the old file. An unchanged entry's
  // local header goes out as it stands, a renamed one's with the new name and its
  // own other fields and extra field; the data follows as it is. Runs of unchanged
  // entries that follow one another in the old file go out in one copy (at most
  // kRun bytes wait at a time). An entry whose local header disagrees with its
  // central header is refused (EAbZipUnsafeCopy), and so, once all are read, are
  // entries that share bytes (CheckCopiedApart).
  void copyEntry(TAbZipItem& item, int32_t index) {
    const int64_t pos = Position();
    const int64_t oldOffset = item.LocalHeaderOffset();
    const TAbZipDirectoryFileHeader& central = *item.DirectoryHeader;
    TAbZipLocalFileHeader& old = readOldLocalHeader(oldOffset, index);
    const bool renamed = item.Action == iaRenamed;
    const int64_t oldLength = old.Length();
    const int64_t headerLength = renamed ? 30 + int64_t{central.FileNameLength} + old.ExtraFieldLength : oldLength;
    const int64_t dataLength = item.GetCompressedSize();
    Fits(pos + headerLength + dataLength + ((central.GeneralPurposeBitFlag & 8) != 0 ? 12 : 0), ++Entries);
    if (const char* what = localHeaderDisagreement(old, central, !renamed))
      throw EAbZipUnsafeCopy("The archive cannot be saved: the local header of \"" + item.GetStoredName() +
                                 "\" does not match its central header (" + what + ")",
                             AbInvalidLFH);
    copied_.Add(oldOffset, oldOffset + oldLength + dataLength, index);
    item.SetFirstDisk(a_.ActiveDisk);
    item.SetLocalHeaderOffset(static_cast<uint32_t>(pos));
    auto* from = dynamic_cast<THandleStream*>(a_.Stream);
    auto* to = dynamic_cast<THandleStream*>(Out);
    const bool kernel = KernelCopy && from && to;
    if (kernel && !renamed) {
      if (runLength_ == 0 || runFrom_ + runLength_ != oldOffset) {
        FlushRun();
        runFrom_ = oldOffset;
      }
      runLength_ += oldLength + dataLength;
      if (runLength_ >= kRun) FlushRun();
      return;
    }
    FlushRun();
    if (renamed) {
      old.FileNameLength = central.FileNameLength;
      old.FileName = central.FileName;
      old.SaveToStream(*Out);
    } else {
      Out->WriteBuffer(oldHeader_.data(), oldLength);
    }
    if (dataLength == 0) return;
    a_.Stream->SetPosition(oldOffset + oldLength);
    if (kernel)
      winhost::CopyFileBytes(*from, *to, dataLength);
    else
      Out->CopyFrom(*a_.Stream, dataLength);
  }

  // Refuses the save when two copied entries share bytes of the old file.
  void CheckCopiedApart() {
    copied_.CheckApart([this](int32_t index) { return a_.Items->NameOf(index); });
  }

  // Copies the entries that wait as they stand; every other write to Out comes after.
  void FlushRun() {
    if (runLength_ == 0) return;
    auto* from = dynamic_cast<THandleStream*>(a_.Stream);
    from->SetPosition(runFrom_);
    winhost::CopyFileBytes(*from, *dynamic_cast<THandleStream*>(Out), runLength_);
    runLength_ = 0;
  }
  // Where the next byte goes in the new archive.
  int64_t Position() { return Out->Position() + runLength_; }

  // Added and renewed entries: the data that OnInsertEntry makes. Its failure is the entry's
  // alone: reported, and the output goes on from where the entry began. When the
  // entry had already moved on to a later disk, that point is gone with the disk:
  // the output goes on from the start of the disk in the drive, and the earlier
  // disk keeps the entry's first bytes, which no header points to.
  void insertEntry(int32_t index, TAbZipItem& item) {
    FlushRun();
    const int64_t start = Out->Position();
    const uint16_t startDisk = a_.ActiveDisk;
    item.SetLocalHeaderOffset(static_cast<uint32_t>(start));
    try {
      TAbVirtualMemoryStream scratch;
      a_.InsertEntryTo(index, scratch);
      // The item's fields are where a hook sets the time and date.
      item.SetDosTime(item.DosTime);
      item.SetDosDate(item.DosDate);
      Fits(start + EntryLength(item), Entries + 1);
      item.SetFirstDisk(a_.ActiveDisk);
      record([&] { item.SaveLocalHeaderToStream(*Out); },
             [&] {
               item.SetLocalHeaderOffset(0);
               item.SetFirstDisk(a_.ActiveDisk);
             });
      const int64_t size = item.GetCompressedSize();
      for (int64_t remaining = size; remaining > 0;) {
        const int64_t n = std::min<int64_t>(remaining, kChunk);
        record([&] {
          scratch.SetPosition(size - remaining);
          Out->CopyFrom(scratch, n);
        });
        remaining -= n;
      }
      ++Entries;
    } catch (const EAbZipTooLarge&) {
      throw;
    } catch (const EAbUserAbort&) {
      a_.State = stInvalid;
      item.Action = iaFailed;
      throw;
    } catch (const std::exception& e) {
      if (!Out) throw;  // no disk in the drive to go on with
      TAbErrorClass cls;
      int32_t code;
      ExceptionToErrorClass(e, cls, code);
      TruncateStreamAt(*Out, a_.ActiveDisk == startDisk ? start : 0);
      a_.DoProcessItemFailure(&item, item.Action == iaAdded ? ptAdd : ptFreshen, cls, code);
      item.Action = iaFailed;
    }
  }

  static constexpr int64_t kChunk = 32768;
  static constexpr int64_t kRun = int64_t{1} << 20;
  TStream* Out = nullptr;
  // The entries written so far.
  int32_t Entries = 0;
  // Whether old data may be copied file to file in the kernel: not onto a drive
  // with a capacity, which only the stream's own writes keep to.
  bool KernelCopy = false;

private:
  TAbZipArchive& a_;
  bool spanning_;
  int32_t maxEntries_;
  int64_t maxLength_;
  int64_t runFrom_ = 0, runLength_ = 0;

  // The local header of entry Index, at Offset of the old file, its bytes kept in
  // oldHeader_. Headers are read through a window of the old file: one read takes
  // this header and those of the entries after it that lie within kWindow bytes,
  // each as long as its central header's name and extra field and a little more,
  // so that a directory of small entries costs a read per window, not per entry. A
  // longer header is read again, whole. Raises as the record reader does:
  // EReadError when the file ends inside it, EAbZipInvalid for a wrong signature.
  TAbZipLocalFileHeader& readOldLocalHeader(int64_t offset, int32_t index) {
    int64_t end = offset + localSpot(index).guess;
    if (offset < windowStart_ || end > windowStart_ + windowLength_) {
      int64_t last = offset;
      for (int32_t j = index + 1; j < a_.Count() && j <= index + 256; ++j) {
        const Spot next = localSpot(j);
        if (next.at < last || next.at + next.guess - offset > kWindow) break;
        last = next.at;
        end = std::max(end, next.at + next.guess);
      }
      if (end - offset > windowCapacity_) {
        windowCapacity_ = end - offset;
        window_.reset(new uint8_t[static_cast<size_t>(windowCapacity_)]);  // not cleared: read into
      }
      windowLength_ = std::max<int64_t>(readBytesAt(*a_.Stream, offset, window_.get(), end - offset), 0);
      windowStart_ = offset;
    }
    const uint8_t* at = window_.get() + (offset - windowStart_);
    const int64_t have = windowStart_ + windowLength_ - offset;
    int64_t length = have;
    if (have >= 30) length = 30 + int64_t{uint16_t(at[26] | at[27] << 8)} + uint16_t(at[28] | at[29] << 8);
    if (length <= have) {
      oldHeader_.assign(at, at + length);
    } else {
      oldHeader_.resize(static_cast<size_t>(length));
      oldHeader_.resize(static_cast<size_t>(std::max<int64_t>(readBytesAt(*a_.Stream, offset, oldHeader_.data(), length), 0)));
    }
    TAbRecordReader r(oldHeader_.data(), oldHeader_.size());
    oldLocal_.LoadFromReader(r);
    return oldLocal_;
  }

  // Where entry Index's local header stands in the old file, and how long it is
  // likely to be: as long as its central header's name and extra field and a
  // little more. Taken from the entry where the list has one, else from its record.
  struct Spot {
    int64_t at, guess;
  };
  Spot localSpot(int32_t index) const {
    if (const auto* item = static_cast<const TAbZipItem*>(a_.Items->Held(index))) {
      const TAbZipDirectoryFileHeader& c = *item->DirectoryHeader;
      return {item->LocalHeaderOffset(), 30 + int64_t{c.FileNameLength} + c.ExtraFieldLength + 64};
    }
    const auto [ref, end] = a_.Items->Reference(index);
    const std::span<const uint8_t> r = a_.directory_->Record(ref, end);
    auto u16 = [&r](size_t at) { return int64_t{r[at]} | int64_t{r[at + 1]} << 8; };
    return {u16(42) | u16(44) << 16, 30 + u16(28) + u16(30) + 64};
  }

  static constexpr int64_t kWindow = 65536;
  std::unique_ptr<uint8_t[]> window_;
  int64_t windowCapacity_ = 0, windowStart_ = 0, windowLength_ = 0;
  std::vector<uint8_t> oldHeader_;
  TAbZipLocalFileHeader oldLocal_;
  TCopiedRanges copied_;
};

namespace {
// Whether an archive's file was opened so that it can be written.
bool OpenForWriting(uint16_t mode) { return mode == fmCreate || (mode & 3) != fmOpenRead; }
}  // namespace

std::unique_ptr<winhost::TNewVersionFile> TAbZipArchive::NewArchiveFile(bool& Beside) {
  Beside = dynamic_cast<TFileStream*>(Stream) != nullptr;
  try {
    return std::make_unique<winhost::TNewVersionFile>(TemporaryFolder(), "abr");
  } catch (const EFCreateError&) {
    // A folder that takes no new file, with an archive file that can be written:
    // the new archive is made elsewhere and copied into the file.
    if (!Beside || !OpenForWriting(OpenMode)) throw;
    try {
      auto elsewhere = std::make_unique<winhost::TNewVersionFile>(winhost::TempFolder(), "abr");
      Beside = false;
      return elsewhere;
    } catch (const EFCreateError&) {
    }
    throw;
  }
}

void TAbZipArchive::ReplaceArchiveBy(winhost::TNewVersionFile& Out) {
  // An archive opened for reading only takes no new contents, as a copy into its
  // stream could not be written either.
  if (!OpenForWriting(OpenMode)) throw EWriteError();
  std::unique_ptr<TFileStream> made;
  if (int err = Out.Replace(FileName, &made); err != 0) throw EInOutError(err);
  ReadNewFile(std::move(made));
}

namespace {
// Reports a writer's progress; the user's abort leaves the archive invalid.
void progressOrAbort(TAbZipArchive& a, uint8_t progress) {
  bool abort = false;
  a.DoArchiveProgress(progress, abort);
  if (abort) {
    a.State = stInvalid;
    throw EAbUserAbort();
  }
}

int64_t centralLength(const TAbZipDirectoryFileHeader& h) {
  return 46 + int64_t{h.FileNameLength} + h.ExtraFieldLength + h.FileCommentLength;
}
}  // namespace

std::unique_ptr<winhost::TNewVersionFile> TAbZipArchive::NewFileFor(TWriter& W, bool& Beside) {
  auto temp = NewArchiveFile(Beside);
  W.Out = &temp->Stream();
  W.KernelCopy = !winhost::RoomForFile(temp->Stream().FileName()).has_value();
  return temp;
}

void TAbZipArchive::CopyStubTo(TStream& Out) {
  if (!IsSelfExtracting || ExeStubSize <= 0) return;
  Stream->SetPosition(0);
  Out.CopyFrom(*Stream, ExeStubSize);
}

bool TAbZipArchive::PutInPlace(winhost::TNewVersionFile& Temp, bool Beside) {
  TFileStream& made = Temp.Stream();
  const int64_t length = made.Position();
  if (made.Size() > length) made.SetSize(length);
  if (Beside) {
    ReplaceArchiveBy(Temp);
    return true;
  }
  if (auto* memory = dynamic_cast<TMemoryStream*>(Stream)) {
    std::vector<uint8_t> bytes(static_cast<size_t>(length));
    made.SetPosition(0);
    made.ReadBuffer(bytes.data(), length);
    memory->SetSize(length);
    std::copy(bytes.begin(), bytes.end(), memory->Memory());
  } else if (length > Stream->Size() || dynamic_cast<THandleStream*>(Stream)) {
    Stream->SetPosition(0);
    Stream->CopyFrom(made, 0);
    if (Stream->Size() > length) TruncateStreamAt(*Stream, length);
  } else {
    throw EAbBadStream();
  }
  return false;
}

void TAbZipArchive::ReadNewFile(std::unique_ptr<TFileStream> Made) {
  // The old file is gone from the folder; the archive reads the new one from now
  // on, through the stream it was written by. That stream still holds the lock it
  // was made with, so no other process has taken the file since the rename, and
  // an archive opened with a share mode that locks keeps it; else it goes.
  const uint16_t share = OpenMode == fmCreate ? fmShareExclusive : (OpenMode & 0xF0);
  if (share != fmShareExclusive && share != fmShareDenyWrite && share != fmShareDenyRead)
    ::flock(Made->Handle(), LOCK_UN);
  delete Stream;
  Stream = Made.release();
}

bool TAbZipArchive::WriteByReference() {
  if (!directory_ || !Items->OnlyReferences()) return false;
  // Lent entries may be renamed or deleted too: kept for good, they are written
  // from their objects like those made.
  Items->KeepLent();
  bool others = false;
  Items->ForEachMade([&others](int32_t, const TAbArchiveItem* item) {
    others = others || (item->Action != iaUnchanged && item->Action != iaRenamed);
  });
  if (others || ArchiveOnRemovableDrive()) return false;
  const int32_t count = Count();
  struct Place {
    TAbZipItem* item;
    uint32_t offset;
    uint16_t disk;
  };
  std::vector<Place> before;
  Items->ForEachMade([&before](int32_t, TAbArchiveItem* item) {
    auto* z = static_cast<TAbZipItem*>(item);
    before.push_back({z, z->LocalHeaderOffset(), z->FirstDisk()});
  });
  // The entry that the list has for i, else one read into scratch from its record.
  TAbZipItem scratch;
  auto entry = [this, &scratch](int32_t i) -> TAbZipItem& {
    if (auto* held = static_cast<TAbZipItem*>(Items->Held(i))) return *held;
    const auto [ref, end] = Items->Reference(i);
    const std::span<const uint8_t> record = directory_->Record(ref, end);
    TAbRecordReader r(record.data(), record.size());
    scratch.LoadFromReader(r);
    return scratch;
  };

  // First the new local header offsets, then where each central header goes.
  std::vector<uint32_t> refs(static_cast<size_t>(count));
  std::unique_ptr<winhost::TNewVersionFile> temp;
  bool beside = false, replaced = false;
  TWriter w(*this, false);
  TAbZipDirectoryFileFooter& footer = *DirectoryFooter;
  try {
    temp = NewFileFor(w, beside);
    CopyStubTo(*w.Out);
    for (int32_t i = 0; i < count; ++i) {
      TAbZipItem& item = entry(i);
      CurrentItem = Items->Held(i);
      w.copyEntry(item, i);
      refs[static_cast<size_t>(i)] = item.LocalHeaderOffset();
      if ((item.BitFlags() & 8) != 0) {
        w.FlushRun();
        item.SaveDataDescriptorToStream(*w.Out);
      }
      progressOrAbort(*this, PercentOf(9 * (i + 1), 10 * count));
    }
    w.FlushRun();
    w.CheckCopiedApart();

    int64_t directoryLength = 0;
    for (int32_t i = 0; i < count; ++i) {
      if (const auto* held = static_cast<const TAbZipItem*>(Items->Held(i))) {
        directoryLength += centralLength(*held->DirectoryHeader);
      } else {
        const auto [ref, end] = Items->Reference(i);
        directoryLength += end - ref;
      }
    }
    w.Fits(w.Out->Position() + directoryLength, w.Entries);
    footer.StartDiskNumber = ActiveDisk;
    footer.DirectoryOffset = static_cast<uint32_t>(w.Out->Position());
    footer.EntriesOnDisk = static_cast<uint16_t>(count);
    footer.TotalEntries = static_cast<uint16_t>(count);
    TMemoryStream directory;
    directory.SetSize(directoryLength);
    directory.SetPosition(0);
    for (int32_t i = 0; i < count; ++i) {
      const int64_t at = directory.Position();
      if (auto* held = static_cast<TAbZipItem*>(Items->Held(i))) {
        held->SaveDirectoryHeaderToStream(directory);
      } else {
        // The record as it stands, with the entry's new place.
        const auto [ref, end] = Items->Reference(i);
        const std::span<const uint8_t> record = directory_->Record(ref, end);
        directory.WriteBuffer(record.data(), static_cast<int64_t>(record.size()));
        uint8_t* b = static_cast<uint8_t*>(directory.Memory()) + at;
        const uint32_t offset = refs[static_cast<size_t>(i)];
        b[34] = static_cast<uint8_t>(ActiveDisk);
        b[35] = static_cast<uint8_t>(ActiveDisk >> 8);
        for (int k = 0; k < 4; ++k) b[42 + k] = static_cast<uint8_t>(offset >> (8 * k));
      }
      refs[static_cast<size_t>(i)] = static_cast<uint32_t>(footer.DirectoryOffset + at);
      progressOrAbort(*this, static_cast<uint8_t>(90 + PercentOf(5 * (i + 1), 100 * count)));
    }
    w.Out->WriteBuffer(directory.Memory(), directory.Size());
    footer.DirectorySize = static_cast<uint32_t>(directory.Size());
    footer.DiskNumber = ActiveDisk;
    w.Fits(w.Out->Position() + 22 + footer.ZipfileCommentLength, w.Entries);
    footer.SaveToStream(*w.Out);
    replaced = PutInPlace(*temp, beside);
  } catch (...) {
    if (!replaced)
      for (const Place& p : before) {
        p.item->SetLocalHeaderOffset(p.offset);
        p.item->SetFirstDisk(p.disk);
      }
    throw;
  }
  if (CurrentItem == &scratch) CurrentItem = nullptr;
  Items->ForEachMade([](int32_t, TAbArchiveItem* item) { item->Action = iaUnchanged; });
  // The entries held by reference are read from the new directory from now on.
  directory_->Forget();
  directory_->End = footer.DirectoryOffset + footer.DirectorySize;
  Items->Rebase(std::move(refs), directory_->End);
  bool ignored = false;
  DoArchiveProgress(100, ignored);
  return true;
}

// WriteArchive writes the archive anew, in Items order: entries marked deleted
// and failed ones are left out, unchanged and renamed ones are copied from the old
// file (their local headers kept, a renamed one's with its new name), and entries
// with new data (added, renewed) get it from OnInsertEntry. A copied entry whose
// local header disagrees with its central header, or whose bytes overlap another
// copied entry's, ends the write (EAbZipUnsafeCopy): the new archive would carry
// the fault on, or lose an entry's data. Every written entry with flag bit 3 gets a data descriptor, whatever
// its method: Info-ZIP's unzip takes a missing one for overlapping records.
//
// A new, empty archive on a removable drive is written straight into its file and
// spreads over as many disks as it needs (labelled "PKBACK# 001", "PKBACK# 002", ...).
// Otherwise the new archive is made in a private file beside the archive's, and one
// rename puts it in the archive's place, so any failure before that, or a killed
// process, leaves the archive file exactly as it was; the stream is then opened on
// the new file. A memory stream is loaded with the new bytes instead.
//
// Without Zip64 the file holds at most 65,535 entries and nothing at or past 4 GiB
// (WriteLimits): before each entry, the central directory and the end record the
// writer checks that the record fits, and raises EAbZipTooLarge when it does not,
// rather than let a count or offset wrap round.
//
// After a failure the entries keep the offsets and disks of the file that is still
// there, and Items keeps every entry; after success deleted entries are gone and the
// written ones are iaUnchanged.
void TAbZipArchive::WriteArchive() {
  if (Count() == 0) return;
  if (IsSpannedSet) throw EAbZipSpanOverwrite();
  if (!Stream) throw EAbNoArchive();
  // With only renames pending, entries are copied from the directory as read.
  if (WriteByReference()) return;
  // The writer changes every entry (offsets, disks): all are made for good, from
  // the file that is still there.
  Items->MakeAll();
  const bool spanning = ArchiveOnRemovableDrive() && Stream->Size() == 0;

  const int32_t count = Count();
  for (int32_t i = 0; i < count; ++i) checkNewDataFits(*ItemAt(i));
  struct Place {
    uint32_t offset;
    uint16_t disk;
  };
  std::vector<Place> before(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) before[i] = {ItemAt(i)->LocalHeaderOffset(), ItemAt(i)->FirstDisk()};

  std::unique_ptr<winhost::TNewVersionFile> temp;
  bool beside = false, replaced = false;
  TWriter w(*this, spanning);
  try {
    if (spanning) {
      w.Out = Stream;
      Stream->SetPosition(0);
      writeSignature(*Stream, Ab_ZipPossiblySpannedSignature);
    } else {
      temp = NewFileFor(w, beside);
    }
    CopyStubTo(*w.Out);

    for (int32_t i = 0; i < count; ++i) {
      TAbZipItem& item = *ItemAt(i);
      CurrentItem = &item;
      switch (item.Action) {
        case iaUnchanged:
        case iaRenamed: w.copyEntry(item, i); break;
        case iaAdded:
        case iaRenewed: w.insertEntry(i, item); break;
        case iaFailed:
        case iaDeleted: break;
      }
      if (item.Action != iaFailed && item.Action != iaDeleted && (item.BitFlags() & 8) != 0) {
        w.FlushRun();
        w.record([&] { item.SaveDataDescriptorToStream(*w.Out); });
      }
      progressOrAbort(*this, PercentOf(9 * (i + 1), 10 * count));
    }

    w.FlushRun();
    w.CheckCopiedApart();
    int64_t directoryLength = 0;
    for (int32_t i = 0; i < count; ++i) {
      if (ItemAt(i)->Action != iaFailed && ItemAt(i)->Action != iaDeleted)
        directoryLength += centralLength(*ItemAt(i)->DirectoryHeader);
    }
    w.Fits(w.Out->Position() + directoryLength, w.Entries);
    TAbZipDirectoryFileFooter& footer = *DirectoryFooter;
    footer.StartDiskNumber = ActiveDisk;
    footer.DirectoryOffset = static_cast<uint32_t>(w.Out->Position());
    footer.EntriesOnDisk = 0;
    footer.TotalEntries = 0;
    int64_t size = 0;
    bool first = true;
    // Without disks to change, the directory goes out in one write at its end.
    TMemoryStream directory;
    if (!spanning) {
      directory.SetSize(directoryLength);  // made once, not grown header by header
      directory.SetPosition(0);
    }
    TStream* dirOut = spanning ? w.Out : &directory;
    for (int32_t i = 0; i < count; ++i) {
      TAbZipItem& item = *ItemAt(i);
      if (item.Action != iaFailed && item.Action != iaDeleted) {
        ++footer.TotalEntries;
        ++footer.EntriesOnDisk;
        if (spanning) dirOut = w.Out;
        int64_t pos = dirOut->Position();
        w.record([&] { item.SaveDirectoryHeaderToStream(*dirOut); },
                 [&] {
                   // The entries on this disk count the headers on the disk of the
                   // end record; a directory that has not begun yet begins here.
                   if (first) {
                     footer.StartDiskNumber = ActiveDisk;
                     footer.DirectoryOffset = static_cast<uint32_t>(w.Out->Position());
                   }
                   footer.EntriesOnDisk = 1;
                   dirOut = w.Out;
                   pos = w.Out->Position();
                 });
        size += dirOut->Position() - pos;
        first = false;
      }
      progressOrAbort(*this, static_cast<uint8_t>(90 + PercentOf(5 * (i + 1), 100 * count)));
    }

    if (!spanning) w.Out->WriteBuffer(directory.Memory(), directory.Size());
    footer.DirectorySize = static_cast<uint32_t>(size);
    footer.DiskNumber = ActiveDisk;
    w.Fits(w.Out->Position() + 22 + footer.ZipfileCommentLength, w.Entries);
    w.record([&] { footer.SaveToStream(*w.Out); },
             [&] {
               footer.DiskNumber = ActiveDisk;
               footer.EntriesOnDisk = 0;  // the end record stands alone on its disk
             });

    if (!spanning) replaced = PutInPlace(*temp, beside);
  } catch (...) {
    if (!replaced) {
      for (int32_t i = 0; i < count; ++i) {
        ItemAt(i)->SetLocalHeaderOffset(before[i].offset);
        ItemAt(i)->SetFirstDisk(before[i].disk);
      }
    }
    throw;
  }

  for (int32_t i = count - 1; i >= 0; --i) {
    TAbZipItem* item = ItemAt(i);
    if (item->Action == iaDeleted)
      Items->Delete(i);
    else if (item->Action != iaFailed)
      item->Action = iaUnchanged;
  }
  bool ignored = false;
  DoArchiveProgress(100, ignored);
}
