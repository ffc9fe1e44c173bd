// The archive exceptions: each carries an ErrorCode and takes its message from the
// archive message table by that code. ExceptionToErrorClass sorts any exception
// into the class and code that an item failure reports.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "AbConst.h"
#include "FileErrors.h"
#include "SysUtils.h"

enum TAbErrorClass : uint8_t { ecArchive = 0, ecInOut = 1, ecFiler = 2, ecFileCreate = 3, ecFileOpen = 4, ecOther = 5 };

class EAbException : public Exception {
public:
  // The plain archive error: "Path not found", code 0.
  EAbException() : EAbException("Path not found", 0) {}
  EAbException(std::string message, int32_t errorCode) : Exception(std::move(message)), ErrorCode(errorCode) {}
  const char* ClassName() const noexcept override { return "EAbException"; }
  int32_t ErrorCode;
};

// Base of the ZIP errors; never raised itself.
class EAbZipException : public EAbException {
protected:
  using EAbException::EAbException;

public:
  const char* ClassName() const noexcept override { return "EAbZipException"; }
};

// The message of an archive error code, from the archive message table.
std::string AbArchiveMessage(int32_t code);

#define AB_ARCHIVE_EXCEPTION(Name, Base, Code)                              \
  class Name : public Base {                                                \
  public:                                                                   \
    Name() : Base(AbArchiveMessage(Code), Code) {}                          \
    const char* ClassName() const noexcept override { return #Name; }       \
  }

AB_ARCHIVE_EXCEPTION(EAbBadStream, EAbException, AbBadStreamType);
AB_ARCHIVE_EXCEPTION(EAbFileNotFound, EAbException, AbFileNotFound);
AB_ARCHIVE_EXCEPTION(EAbNoArchive, EAbException, AbNoArchive);
AB_ARCHIVE_EXCEPTION(EAbUserAbort, EAbException, AbUserAbort);
AB_ARCHIVE_EXCEPTION(EAbNoSuchDirectory, EAbException, AbNoSuchDirectory);
AB_ARCHIVE_EXCEPTION(EAbZipBadSpanStream, EAbZipException, AbBadSpanStream);
AB_ARCHIVE_EXCEPTION(EAbZipBadCRC, EAbZipException, AbZipBadCRC);
AB_ARCHIVE_EXCEPTION(EAbZipInvalid, EAbZipException, AbErrZipInvalid);
AB_ARCHIVE_EXCEPTION(EAbZipInvalidFactor, EAbZipException, AbInvalidFactor);
AB_ARCHIVE_EXCEPTION(EAbZipInvalidMethod, EAbZipException, AbUnknownCompressionMethod);
AB_ARCHIVE_EXCEPTION(EAbZipInvalidPassword, EAbZipException, AbInvalidPassword);
AB_ARCHIVE_EXCEPTION(EAbZipNoExtraction, EAbZipException, AbNoExtractionMethod);
AB_ARCHIVE_EXCEPTION(EAbZipNoInsertion, EAbZipException, AbNoInsertionMethod);
AB_ARCHIVE_EXCEPTION(EAbZipSpanOverwrite, EAbZipException, AbNoOverwriteSpanStream);
AB_ARCHIVE_EXCEPTION(EAbZipVersion, EAbZipException, AbZipVersionNeeded);

#undef AB_ARCHIVE_EXCEPTION

// Deflate data that cannot be decoded. The message is the table's; Reason names the
// rule of the format that the data broke, in zlib's words ("invalid block type",
// "invalid distance too far back", ...).
class EAbZipInflateBlock : public EAbZipException {
public:
  explicit EAbZipInflateBlock(const char* reason = "invalid deflate data")
      : EAbZipException(AbArchiveMessage(AbInflateBlockError), AbInflateBlockError), Reason(reason) {}
  const char* ClassName() const noexcept override { return "EAbZipInflateBlock"; }
  const char* Reason;
};

// The paged-memory stream's errors, whose messages take values.
class EAbVMSInvalidOrigin : public EAbZipException {
public:
  explicit EAbVMSInvalidOrigin(int32_t origin);
  const char* ClassName() const noexcept override { return "EAbVMSInvalidOrigin"; }
};
class EAbVMSErrorOpenSwap : public EAbZipException {
public:
  explicit EAbVMSErrorOpenSwap(const std::string& swapName);
  const char* ClassName() const noexcept override { return "EAbVMSErrorOpenSwap"; }
};
class EAbVMSSeekFail : public EAbZipException {
public:
  explicit EAbVMSSeekFail(const std::string& swapName);
  const char* ClassName() const noexcept override { return "EAbVMSSeekFail"; }
};
class EAbVMSReadFail : public EAbZipException {
public:
  EAbVMSReadFail(int32_t count, const std::string& swapName);
  const char* ClassName() const noexcept override { return "EAbVMSReadFail"; }
};
class EAbVMSWriteFail : public EAbZipException {
public:
  EAbVMSWriteFail(int32_t count, const std::string& swapName);
  const char* ClassName() const noexcept override { return "EAbVMSWriteFail"; }
};

// The class and code an item failure reports for E (the first rule that holds):
// an archive error (its code), EInOutError (its system code), a stream read/write
// error (EFilerError family), EFOpenError, EFCreateError, anything else; code 0 but
// for the first two.
void ExceptionToErrorClass(const std::exception& E, TAbErrorClass& ErrorClass, int32_t& ErrorCode);
