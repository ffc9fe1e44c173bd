// The messages of the program's built-in "STR0" tables, each with its name,
// its number and its text, once: StringTables.cpp packs the tables from these
// lists, and the units that raise or show a message take its number by name
// from them (AbConst.h, AbSrMgr.cpp).
//
// Each list is X(Name, Number, Text), in ascending order of number.
#pragma once

// The names the tables are found under.
inline constexpr const char* AbStringsEnglishName = "AB_STRINGS_ENGLISH";
// This name and the one above are registered as built-in resources, and the registry upper-cases
// names in its keys, so a lookup may use any ASCII case. The lists below are X macros: each unit
// that includes this file supplies its own X. StringTables.cpp turns each X into a {number, text}
// entry, so list order is table order, and it checks at compile time that numbers strictly rise.
// Gaps such as 28 to 100 pass that check, but a repeated or falling number fails the build. Texts
// may repeat, as for AbMethod2 to AbMethod5, each under its own number.
inline constexpr const char* AbSrMgrStringsName = "ABSRMGR_STRINGS";

// "AB_STRINGS_ENGLISH": the archive reader's messages.
#define AB_STRINGS_ENGLISH_MESSAGES(X) \
  X(AbZipVersionNeeded, 1, u"Cannot extract file - newer version required") \
  X(AbUnknownCompressionMethod, 2, u"Cannot extract file - unsupported compression method") \
  X(AbNoExtractionMethod, 3, u"Cannot extract file - no extraction support provided") \
  X(AbInvalidPassword, 4, u"Cannot extract file - invalid password") \
  X(AbNoInsertionMethod, 5, u"Cannot insert file - no insertion support provided") \
  X(AbInvalidFactor, 6, u"Invalid Reduce Factor") \
  X(AbDuplicateName, 7, u"Cannot insert file - duplicates stored name") \
  X(AbUnsupportedInsertMethod, 8, u"Cannot insert file - unsupported compression method") \
  X(AbUserAbort, 9, u"Process aborted by user") \
  X(AbArchiveBusy, 10, u"Archive is busy - cannot process new requests") \
  X(AbDiskRequest, 11, u"Insert floppy") \
  X(AbLastDiskRequest, 12, u"Insert the last disk in the spanned disk set") \
  X(AbBadSpanStream, 13, u"Spanned archives must be opened as file streams") \
  X(AbDiskNumRequest, 14, u"Insert disk number %d of the spanned disk set") \
  X(AbNoOverwriteSpanStream, 15, u"Cannot update an existing spanned disk set") \
  X(AbNoSpannedSelfExtract, 16, u"Cannot make a self-extracting spanned disk set") \
  X(AbBlankDisk, 17, u"Insert a blank floppy disk") \
  X(AbStreamFull, 18, u"Stream write error") \
  X(AbNoSuchDirectory, 19, u"Directory does not exist") \
  X(AbInflateBlockError, 20, u"Cannot inflate block") \
  X(AbBadStreamType, 21, u"Cannot truncate this type of stream") \
  X(AbTruncateError, 22, u"Error truncating Zip File") \
  X(AbZipBadCRC, 23, u"Failed CRC Check") \
  X(AbZipBadStub, 24, u"Stub must be an executable") \
  X(AbFileNotFound, 25, u"File not found") \
  X(AbInvalidLFH, 26, u"Invalid Local File Header entry") \
  X(AbNoArchive, 27, u"Archive does not exist - FileName is blank") \
  X(AbErrZipInvalid, 28, u"Invalid file - not a PKZip file") \
  X(AbVersionFormat, 100, u"Version %s") \
  X(AbMethod0, 101, u"Stored") \
  X(AbMethod1, 102, u"Shrunk") \
  X(AbMethod2, 103, u"Reduced") \
  X(AbMethod3, 104, u"Reduced") \
  X(AbMethod4, 105, u"Reduced") \
  X(AbMethod5, 106, u"Reduced") \
  X(AbMethod6, 107, u"Imploded") \
  X(AbMethod7, 108, u"Tokenized") \
  X(AbMethod8, 109, u"Deflated") \
  X(AbMethod9, 110, u"Enhanced Deflation") \
  X(AbMethod10, 111, u"DCL Imploded") \
  X(AbMethod11, 112, u"Best Method") \
  X(AbCompressedSizeFormat, 113, u"Compressed Size: %d") \
  X(AbUncompressedSizeFormat, 114, u"Uncompressed Size: %d") \
  X(AbCompressionMethodFormat, 115, u"Compression Method: %s") \
  X(AbCompressionRatioFormat, 116, u"Compression Ratio: %2.0f%%") \
  X(AbCrcFormat, 117, u"CRC: %x") \
  X(AbReadOnly, 118, u"r") \
  X(AbHidden, 119, u"h") \
  X(AbSystem, 120, u"s") \
  X(AbArchived, 121, u"a") \
  X(AbExternalAttributesFormat, 122, u"External File Attributes: %s") \
  X(AbFileTypeFormat, 123, u"File Type: %s") \
  X(AbText, 124, u"Text") \
  X(AbBinary, 125, u"Binary") \
  X(AbEncryptionFormat, 126, u"Encryption: %s") \
  X(AbEncrypted, 127, u"Encrypted") \
  X(AbNotEncrypted, 128, u"Not Encrypted") \
  X(AbUnknown, 129, u"Unknown") \
  X(AbTimeStampFormat, 130, u"Time Stamp: %s") \
  X(AbMadeByFormat, 131, u"Made by Version: %f") \
  X(AbNeededFormat, 132, u"Version Needed to Extract: %f") \
  X(AbCommentFormat, 133, u"Comment: %s") \
  X(AbDefaultExt, 134, u"*.zip") \
  X(AbFilter, 135, u"PKZip Archives (*.zip)|*.zip|Self Extracting Archives (*.exe)|*.exe|All Files (*.*)|*.*") \
  X(AbFileNameTitle, 136, u"Select File Name") \
  X(AbOK, 137, u"OK") \
  X(AbCancel, 138, u"Cancel") \
  X(AbSelectDirectory, 139, u"Select Directory") \
  X(AbEnterPassword, 140, u"Enter Password") \
  X(AbPasswordTitle, 141, u"&Password") \
  X(AbVerifyTitle, 142, u"&Verify") \
  X(AbVMSReadTooManyBytes, 200, u"VMS: request to read too many bytes [%d]") \
  X(AbVMSInvalidOrigin, 201, u"VMS: invalid origin %d, should be 0, 1, 2") \
  X(AbVMSErrorOpenSwap, 202, u"VMS: Cannot open swap file %s") \
  X(AbVMSSeekFail, 203, u"VMS: Failed to seek in swap file %s") \
  X(AbVMSReadFail, 204, u"VMS: Failed to read %d bytes from swap file %s") \
  X(AbVMSWriteFail, 205, u"VMS: Failed to write %d bytes to swap file %s") \
  X(AbVMSWriteTooManyBytes, 206, u"VMS: request to write too many bytes [%d]")

// "ABSRMGR_STRINGS": the message-table reader's own messages.
#define ABSRMGR_STRINGS_MESSAGES(X) \
  X(AbSrStringNotFound, 1, u"String not found: %d") \
  X(AbSrCannotLock, 2, u"Cannot lock resource") \
  X(AbSrResourceNotFound, 3, u"String resource not found: %s") \
  X(AbSrCannotOpen, 4, u"Unable to open string resource: %s") \
  X(AbSrInvalidResource, 5, u"Invalid string resource")
