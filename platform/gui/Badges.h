// Small button pictures drawn at run time: a coloured disc with a letter.
#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>

namespace winhost {

// Device pixels a picture pixel: pictures stay sharp where the font's
// resolution or the screen's scale makes them larger.
inline constexpr int kPictureDetail = 3;

// A Size x Size picture: a disc one pixel in from the edge, filled with Fill
// and outlined in Outline, with Letter in bold white 11-pixel type at its centre.
QPixmap BadgePicture(int Size, QColor Fill, QColor Outline, const QString& Letter);

// The picture of a close button, 16 x 16: an open door in its frame, and an
// arrow going out through it.
QPixmap ClosePicture();

}  // namespace winhost
