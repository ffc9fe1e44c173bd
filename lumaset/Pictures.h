// The pictures of lumaset's buttons and about box, drawn at run time.
#pragma once

#include <QPixmap>

namespace lumaset {
QPixmap ProgramPicture();        // a crescent moon over a night sky, 32 x 32
// The button pictures are 16 x 16 pixels each, drawn in finer device pixels.
QPixmap InstallGlyph();          // two images side by side: normal, disabled
QPixmap AboutGlyph();
QPixmap HelpGlyph();
}  // namespace lumaset
