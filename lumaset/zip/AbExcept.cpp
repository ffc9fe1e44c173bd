/*
 * Builds the archive exceptions' messages from the archive message table, filling in the
 * paged-memory stream errors' values with Format, and sorts any exception into the error class and
 * code that an item failure reports.
 */
#include "AbExcept.h"

#include "AbArcTyp.h"

// With no message table loaded, every message comes out empty, while the exceptions still carry
// their codes.
std::string AbArchiveMessage(int32_t code) { return ArchiveStrings ? ArchiveStrings->GetString(code) : std::string(); }

EAbVMSInvalidOrigin::EAbVMSInvalidOrigin(int32_t origin)
    : EAbZipException(Format(AbArchiveMessage(AbVMSInvalidOrigin), {int64_t{origin}}), AbVMSInvalidOrigin) {}

EAbVMSErrorOpenSwap::EAbVMSErrorOpenSwap(const std::string& swapName)
    : EAbZipException(Format(AbArchiveMessage(AbVMSErrorOpenSwap), {swapName}), AbVMSErrorOpenSwap) {}

EAbVMSSeekFail::EAbVMSSeekFail(const std::string& swapName)
    : EAbZipException(Format(AbArchiveMessage(AbVMSSeekFail), {swapName}), AbVMSSeekFail) {}

// The count and the swap name fill the message's placeholders in that order.
EAbVMSReadFail::EAbVMSReadFail(int32_t count, const std::string& swapName)
    : EAbZipException(Format(AbArchiveMessage(AbVMSReadFail), {int64_t{count}, swapName}), AbVMSReadFail) {}

EAbVMSWriteFail::EAbVMSWriteFail(int32_t count, const std::string& swapName)
    : EAbZipException(Format(AbArchiveMessage(AbVMSWriteFail), {int64_t{count}, swapName}), AbVMSWriteFail) {}

void ExceptionToErrorClass(const std::exception& E, TAbErrorClass& ErrorClass, int32_t& ErrorCode) {
  // Anything matching none of the tests below reports ecOther with code 0.
  ErrorClass = ecOther;
  ErrorCode = 0;
  // The tests run in this order and the first match wins; only the first two carry a code.
  if (auto* a = dynamic_cast<const EAbException*>(&E)) {
    ErrorClass = ecArchive;
    ErrorCode = a->ErrorCode;
  } else if (auto* io = dynamic_cast<const EInOutError*>(&E)) {
    ErrorClass = ecInOut;
    ErrorCode = io->ErrorCode;
  } else if (dynamic_cast<const EFilerError*>(&E)) {
    ErrorClass = ecFiler;
  } else if (dynamic_cast<const EFOpenError*>(&E)) {
    ErrorClass = ecFileOpen;
  } else if (dynamic_cast<const EFCreateError*>(&E)) {
    ErrorClass = ecFileCreate;
  }
}
