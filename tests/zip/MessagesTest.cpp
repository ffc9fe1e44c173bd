// The message tables, their reader and the archive exceptions.
#include <gtest/gtest.h>

#include <cstring>

#include "AbArcTyp.h"
#include "AbExcept.h"
#include "AbSrMgr.h"
#include "StringTables.h"

namespace {

// Lookups by id: gaps such as 29 and 143–199, ids below 1 or above 206, and the int32 extremes all
// give "".
TEST(ArchiveStrings, LookUpTextsByNumber) {
  struct Case {
    int32_t id;
    const char* text;
  } cases[] = {
      {1, "Cannot extract file - newer version required"},
      {8, "Cannot insert file - unsupported compression method"},
      {14, "Insert disk number %d of the spanned disk set"},
      {28, "Invalid file - not a PKZip file"},
      {29, ""},
      {0, ""},
      {-5, ""},
      {100, "Version %s"},
      {116, "Compression Ratio: %2.0f%%"},
      {142, "&Verify"},
      {143, ""},
      {199, ""},
      {200, "VMS: request to read too many bytes [%d]"},  // first of its range
      {206, "VMS: request to write too many bytes [%d]"},  // last entry of the table
      {207, ""},
      {INT32_MAX, ""},
      {INT32_MIN, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ArchiveStrings->GetString(c.id), c.text) << c.id;
}

TEST(ArchiveStrings, FindEntryFindsTheFirstAndLastEntries) {
  // Searched only while locked: through GetString of both ends.
  EXPECT_EQ(ArchiveStrings->GetString(1).size(), 44u);
  EXPECT_EQ(ArchiveStrings->GetString(206).size(), 41u);
  // SrMgrStrings is a second table whose ids restart at 1.
  EXPECT_EQ(SrMgrStrings->GetString(1), "String not found: %d");
  EXPECT_EQ(SrMgrStrings->GetString(5), "Invalid string resource");
}

TEST(ArchiveStrings, UnknownNumberRaisesWhenAsked) {
  // ArchiveStrings is shared by every test, so the flag is set back to false afterwards to keep
  // other tests unaffected.
  ArchiveStrings->RaiseOnUnknown = true;
  try {
    ArchiveStrings->GetString(29);
    ADD_FAILURE() << "no exception";
  } catch (const ETpsStringResourceError& e) {
    EXPECT_EQ(e.Message(), "String not found: 29");
  }
  ArchiveStrings->RaiseOnUnknown = false;
  EXPECT_EQ(ArchiveStrings->GetString(29), "");
}

// LoadText copies at most size - 1 characters and always terminates; id 14's text is 45
// characters, so size 46 holds it whole, 45 drops the final "t" and 10 keeps the first 9.
TEST(LoadText, CutsToTheBufferAndTerminates) {
  struct Case {
    int32_t id;
    int size;
    const char* text;
  } cases[] = {
      {14, 255, "Insert disk number %d of the spanned disk set"},
      {14, 46, "Insert disk number %d of the spanned disk set"},
      {14, 45, "Insert disk number %d of the spanned disk se"},
      {14, 10, "Insert di"},
      {14, 1, ""},
      {11, 80, "Insert floppy"},
      {29, 80, ""},
  };
  for (const Case& c : cases) {
    char buf[300];
    // Filling with 'x' first means a missing terminator would show as trailing x's and fail the
    // comparison.
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(ArchiveStrings->LoadText(c.id, buf, c.size), buf);
    EXPECT_STREQ(buf, c.text) << c.id << "/" << c.size;
  }
}

TEST(LoadText, SizeZeroReturnsAtOnceWithoutWriting) {
  char buf[4] = {'x', 'x', 'x', 'x'};
  // A size of zero or below returns buf without touching it, not even to write a terminator.
  EXPECT_EQ(ArchiveStrings->LoadText(14, buf, 0), buf);
  EXPECT_EQ(ArchiveStrings->LoadText(14, buf, -3), buf);
  EXPECT_EQ(buf[0], 'x');
}

TEST(LoadText, FormattedDiskPromptCarriesTheNumber) {
  char buf[255];
  ArchiveStrings->LoadText(14, buf, sizeof buf);
  // The 255-byte buffer holds the whole prompt, and Format fills its %d with 2.
  EXPECT_EQ(Format(buf, {int64_t{2}}), "Insert disk number 2 of the spanned disk set");
}

// Registers the image under a name, tries to open it, and unregisters on both paths so the next
// case can reuse the name; returns "" on success, otherwise the error's message.
std::string openError(const std::vector<uint8_t>& image, const char* name = "TEST_TABLE") {
  RegisterResource(name, image);
  try {
    TAbStringResource r(HInstance, name);
    UnregisterResource(name);
    return "";
  } catch (const ETpsStringResourceError& e) {
    UnregisterResource(name);
    return e.Message();
  }
}

// Appends each value as four little-endian bytes: u32s(magic, {1}) gives 'S','T','R','0',1,0,0,0.
std::vector<uint8_t> u32s(std::vector<uint8_t> head, std::initializer_list<uint32_t> values) {
  for (uint32_t v : values)
    for (int i = 0; i < 4; ++i) head.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return head;
}

TEST(StringResourceOpen, RefusesBadTables) {
  // Each image is the 4-byte magic, an entry count, then for each entry its id, text offset and
  // text length.
  const std::vector<uint8_t> magic = {'S', 'T', 'R', '0'};
  struct Case {
    const char* what;
    std::vector<uint8_t> image;
    const char* message;
  } cases[] = {
      {"wrong magic", {'S', 'T', 'R', '1', 0, 0, 0, 0}, "Invalid string resource"},
      {"shorter than a header", {'S', 'T'}, "Invalid string resource"},
      {"empty", {}, "Invalid string resource"},
      {"count past the end", u32s(magic, {1000}), "Invalid string resource"},
      {"huge count", u32s(magic, {0xFFFFFFFF}), "Invalid string resource"},
      {"text offset past the end", u32s(magic, {1, 1, 5000, 1}), "Invalid string resource"},
      {"text length past the end", u32s(magic, {1, 1, 20, 0x80000000}), "Invalid string resource"},
      {"text just inside", u32s(u32s(magic, {1, 1, 20, 1}), {}), "Invalid string resource"},
      {"well formed, no entries", u32s(magic, {0}), ""},
  };
  // The text that lies just inside: 2 more bytes make it valid.
  cases[7].image.push_back('A');
  // After 'A' and its terminator the image is 22 bytes long, so the text at offset 20 now lies
  // inside it.
  cases[7].image.push_back(0);
  cases[7].message = "";
  // The bytes {1, 1, 20, 1} make the image exactly 20 bytes long, so before the two pushes the
  // text would begin at the very end.
  for (const Case& c : cases) EXPECT_EQ(openError(c.image), c.message) << c.what;
}

TEST(StringResourceOpen, MissingNameIsReportedWithTheName) {
  try {
    TAbStringResource r(HInstance, "NOT_THERE");
    ADD_FAILURE();
  } catch (const ETpsStringResourceError& e) {
    EXPECT_EQ(e.Message(), "String resource not found: NOT_THERE");
  }
}

TEST(StringResourceOpen, EmptyTableGivesEmptyTextsAndNoNameHoldsNoTable) {
  // An empty table still opens; every lookup gives "", and LoadText writes only the terminator.
  auto image = PackStringTable({});
  RegisterResource("EMPTY_TABLE", image);
  TAbStringResource r(HInstance, "EMPTY_TABLE");
  EXPECT_EQ(r.GetString(1), "");
  char buf[8] = "xxxxxxx";
  r.LoadText(1, buf, 8);
  EXPECT_STREQ(buf, "");
  UnregisterResource("EMPTY_TABLE");

  // Construction with no name does not throw; the failure comes at the first lookup.
  TAbStringResource none(HInstance, nullptr);
  try {
    none.GetString(1);
    ADD_FAILURE();
  } catch (const ETpsStringResourceError& e) {
    EXPECT_EQ(e.Message(), "Cannot lock resource");
  }
}

template <class E>
std::pair<int32_t, std::string> codeAndMessage() {
  // Each class is default-constructed, so the code and message tested are the ones it supplies by
  // itself.
  E e;
  return {e.ErrorCode, e.Message()};
}

// Most codes match the archive table's ids: EAbZipVersion's 1 and EAbZipInvalid's 28 have the same
// texts as ids 1 and 28 above.
TEST(ArchiveExceptions, CarryTheirCodesAndMessages) {
  struct Case {
    const char* name;
    std::pair<int32_t, std::string> got;
    int32_t code;
    const char* message;
  } cases[] = {
      {"EAbException", codeAndMessage<EAbException>(), 0, "Path not found"},
      {"EAbBadStream", codeAndMessage<EAbBadStream>(), 21, "Cannot truncate this type of stream"},
      {"EAbFileNotFound", codeAndMessage<EAbFileNotFound>(), 25, "File not found"},
      {"EAbNoArchive", codeAndMessage<EAbNoArchive>(), 27, "Archive does not exist - FileName is blank"},
      {"EAbUserAbort", codeAndMessage<EAbUserAbort>(), 9, "Process aborted by user"},
      {"EAbNoSuchDirectory", codeAndMessage<EAbNoSuchDirectory>(), 19, "Directory does not exist"},
      {"EAbZipBadSpanStream", codeAndMessage<EAbZipBadSpanStream>(), 13, "Spanned archives must be opened as file streams"},
      {"EAbZipBadCRC", codeAndMessage<EAbZipBadCRC>(), 23, "Failed CRC Check"},
      {"EAbZipInflateBlock", codeAndMessage<EAbZipInflateBlock>(), 20, "Cannot inflate block"},
      {"EAbZipInvalid", codeAndMessage<EAbZipInvalid>(), 28, "Invalid file - not a PKZip file"},
      {"EAbZipInvalidFactor", codeAndMessage<EAbZipInvalidFactor>(), 6, "Invalid Reduce Factor"},
      {"EAbZipInvalidMethod", codeAndMessage<EAbZipInvalidMethod>(), 2, "Cannot extract file - unsupported compression method"},
      {"EAbZipInvalidPassword", codeAndMessage<EAbZipInvalidPassword>(), 4, "Cannot extract file - invalid password"},
      {"EAbZipNoExtraction", codeAndMessage<EAbZipNoExtraction>(), 3, "Cannot extract file - no extraction support provided"},
      {"EAbZipNoInsertion", codeAndMessage<EAbZipNoInsertion>(), 5, "Cannot insert file - no insertion support provided"},
      {"EAbZipSpanOverwrite", codeAndMessage<EAbZipSpanOverwrite>(), 15, "Cannot update an existing spanned disk set"},
      {"EAbZipVersion", codeAndMessage<EAbZipVersion>(), 1, "Cannot extract file - newer version required"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.got.first, c.code) << c.name;
    EXPECT_EQ(c.got.second, c.message) << c.name;
  }
}

// Codes 201–205 lie inside the table's 200–206 range, and each message has the constructor's
// arguments substituted into it.
TEST(ArchiveExceptions, PagedStreamErrorsFormatTheirValues) {
  struct Case {
    EAbZipException e;
    int32_t code;
    const char* message;
  } cases[] = {
      {EAbVMSInvalidOrigin(7), 201, "VMS: invalid origin 7, should be 0, 1, 2"},
      {EAbVMSErrorOpenSwap("C:\\SWAP.TMP"), 202, "VMS: Cannot open swap file C:\\SWAP.TMP"},
      {EAbVMSSeekFail("S"), 203, "VMS: Failed to seek in swap file S"},
      {EAbVMSReadFail(512, "S"), 204, "VMS: Failed to read 512 bytes from swap file S"},
      {EAbVMSWriteFail(64, "T"), 205, "VMS: Failed to write 64 bytes to swap file T"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.e.ErrorCode, c.code);
    EXPECT_EQ(c.e.Message(), c.message);
  }
}

TEST(ArchiveExceptions, ZipErrorsAreArchiveErrorsAndNameTheirClass) {
  EAbZipBadCRC crc;
  const EAbException& base = crc;
  EXPECT_NE(dynamic_cast<const EAbZipException*>(&base), nullptr);
  EXPECT_STREQ(base.ClassName(), "EAbZipBadCRC");
  EAbUserAbort abort;
  // EAbUserAbort is an archive exception but not a zip one, so the cast through EAbException gives
  // null.
  EXPECT_EQ(dynamic_cast<const EAbZipException*>(static_cast<const EAbException*>(&abort)), nullptr);
}

TEST(ExceptionToErrorClass, SortsEveryKind) {
  struct Case {
    const char* what;
    std::function<void()> raise;
    TAbErrorClass cls;
    int32_t code;
  } cases[] = {
      {"CRC", [] { throw EAbZipBadCRC(); }, ecArchive, 23},
      {"abort", [] { throw EAbUserAbort(); }, ecArchive, 9},
      {"plain archive", [] { throw EAbException(); }, ecArchive, 0},
      {"folder", [] { throw EInOutError("x", 13); }, ecInOut, 13},
      {"read", [] { throw EReadError(); }, ecFiler, 0},
      {"write", [] { throw EWriteError(); }, ecFiler, 0},
      {"filer", [] { throw EFilerError("x"); }, ecFiler, 0},
      {"create", [] { throw EFCreateError::ForFile("C:\\X"); }, ecFileCreate, 0},
      {"open", [] { throw EFOpenError::ForFile("C:\\X"); }, ecFileOpen, 0},
      {"stream", [] { throw EStreamError("x"); }, ecOther, 0},
      {"other", [] { throw Exception("x"); }, ecOther, 0},
      {"std", [] { throw std::runtime_error("x"); }, ecOther, 0},
  };
  for (const Case& c : cases) {
    try {
      c.raise();
    } catch (const std::exception& e) {
      // cls and code are preset to values the cases never expect, so each assertion shows that
      // ExceptionToErrorClass wrote both outputs.
      TAbErrorClass cls = ecOther;
      int32_t code = -1;
      // Every thrown object is caught as std::exception, so classes from all these hierarchies,
      // including std::runtime_error, reach the same call; only archive errors and EInOutError
      // report a code other than 0.
      ExceptionToErrorClass(e, cls, code);
      EXPECT_EQ(cls, c.cls) << c.what;
      EXPECT_EQ(code, c.code) << c.what;
    }
  }
}

}  // namespace
