#include "AbArcTyp.h"

#include "AbConst.h"

TAbStringResource* ArchiveStrings = nullptr;

namespace {
int unitCount = 0;
}

AbArcTypUnit::AbArcTypUnit() {
  if (unitCount++ == 0) ArchiveStrings = new TAbStringResource(HInstance, AbStringsEnglishName);
}

AbArcTypUnit::~AbArcTypUnit() {
  if (--unitCount == 0) {
    delete ArchiveStrings;
    ArchiveStrings = nullptr;
  }
}
