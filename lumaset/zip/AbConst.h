// Numbers of the archive reader's messages in the "AB_STRINGS_ENGLISH" table.
#pragma once

#include <cstdint>

constexpr int32_t AbZipVersionNeeded = 1;
constexpr int32_t AbUnknownCompressionMethod = 2;
constexpr int32_t AbNoExtractionMethod = 3;
constexpr int32_t AbInvalidPassword = 4;
constexpr int32_t AbNoInsertionMethod = 5;
constexpr int32_t AbInvalidFactor = 6;
constexpr int32_t AbDuplicateName = 7;
constexpr int32_t AbUnsupportedInsertMethod = 8;
constexpr int32_t AbUserAbort = 9;
constexpr int32_t AbArchiveBusy = 10;
constexpr int32_t AbDiskRequest = 11;
constexpr int32_t AbLastDiskRequest = 12;
constexpr int32_t AbBadSpanStream = 13;
constexpr int32_t AbDiskNumRequest = 14;
constexpr int32_t AbNoOverwriteSpanStream = 15;
constexpr int32_t AbNoSpannedSelfExtract = 16;
constexpr int32_t AbBlankDisk = 17;
constexpr int32_t AbStreamFull = 18;
constexpr int32_t AbNoSuchDirectory = 19;
constexpr int32_t AbInflateBlockError = 20;
constexpr int32_t AbBadStreamType = 21;
constexpr int32_t AbTruncateError = 22;
constexpr int32_t AbZipBadCRC = 23;
constexpr int32_t AbZipBadStub = 24;
constexpr int32_t AbFileNotFound = 25;
constexpr int32_t AbInvalidLFH = 26;
constexpr int32_t AbNoArchive = 27;
constexpr int32_t AbErrZipInvalid = 28;
constexpr int32_t AbVMSReadTooManyBytes = 200;
constexpr int32_t AbVMSInvalidOrigin = 201;
constexpr int32_t AbVMSErrorOpenSwap = 202;
constexpr int32_t AbVMSSeekFail = 203;
constexpr int32_t AbVMSReadFail = 204;
constexpr int32_t AbVMSWriteFail = 205;
constexpr int32_t AbVMSWriteTooManyBytes = 206;

// The table resources.
inline constexpr const char* AbStringsEnglishName = "AB_STRINGS_ENGLISH";
inline constexpr const char* AbSrMgrStringsName = "ABSRMGR_STRINGS";
