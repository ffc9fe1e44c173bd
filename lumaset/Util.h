// Where the program lives, and the string and path helpers built on it.
#pragma once

#include "FileErrors.h"
#include "SysUtils.h"

// Set once at start-up by InitProgramFolder, emptied at the end.
extern AnsiString ExeName;  // the program's full file name, Windows form
extern AnsiString ExeDir;   // its folder, without a trailing "\" unless a drive root
extern char ExeDrive;       // the first character of ExeDir

// The file name placed into the folder: unchanged when it has a folder part
// of its own; otherwise the folder, a "\" unless the folder is empty or
// already ends in one, and the name.
AnsiString QualifyFileName(const AnsiString& FileName, const AnsiString& Folder);
// The name part of the file name placed into the folder.
AnsiString FileInDir(const AnsiString& FileName, const AnsiString& Folder);
// The name part of the file name placed into the program's folder.
AnsiString ExeDirFile(const AnsiString& FileName);
// True when S ends with C, or is empty.
bool EndsWithChar(char C, const AnsiString& S);
// 1-based position of the last occurrence of Sub in S; 0 when none or either is empty.
int LastPos(const AnsiString& Sub, const AnsiString& S);
// S without a trailing "\" when it is longer than 3 characters.
AnsiString RemoveDirSlash(const AnsiString& S);

// The start-up step: records the program's file name, folder and drive, makes
// the folder the current directory and seeds the random generator. Raises
// EInOutError when the folder cannot be made current.
void InitProgramFolder();
// The same for a given program file name (Windows form); used by the above.
void InitProgramFolderFor(const AnsiString& ProgramFileName);
// The end-of-program step: empties ExeDir, then ExeName.
void DoneProgramFolder();
