// The archive model: entries, their list with a name hash, and the abstract archive.
#pragma once

#include "AbSrMgr.h"

// The archive message table ("AB_STRINGS_ENGLISH"); exists for the whole run.
extern TAbStringResource* ArchiveStrings;

// Creates ArchiveStrings (after SrMgrStrings) before any unit that includes this
// header initialises; frees it, and sets it back to none, after the last finalises.
struct AbArcTypUnit {
  AbArcTypUnit();
  ~AbArcTypUnit();
};
static AbArcTypUnit abArcTypUnit;
