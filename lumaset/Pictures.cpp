/*
 * Draws lumaset's pictures at run time with QPainter. The program picture is painted shape by
 * shape onto a 32 x 32 pixmap. The button glyphs are round lettered badges from
 * winhost::BadgePicture, and the install glyph pairs a green badge with a grey one for the
 * disabled look.
 */
#include "Pictures.h"

#include <QPainter>
#include <QPainterPath>

#include "Badges.h"

namespace lumaset {
namespace {

using winhost::kPictureDetail;

// A 16 x 16 round badge with a letter, the look of all three button pictures.
QPixmap badge(QColor fill, const QString& letter) { return winhost::BadgePicture(16, fill, fill.darker(160), letter); }

}  // namespace

QPixmap ProgramPicture() {
  QPixmap p(32, 32);
  p.fill(QColor(16, 24, 72));
  QPainter g(&p);
  g.setRenderHint(QPainter::Antialiasing);
  g.setPen(Qt::NoPen);
  g.setBrush(QColor(255, 236, 140));
  QPainterPath moon;
  moon.addEllipse(6, 4, 18, 18);
  QPainterPath bite;
  bite.addEllipse(12, 1, 18, 18);
  // The crescent is the moon disc minus a second disc shifted 6 pixels right and 3 up, so only the
  // sliver on the left stays lit.
  g.drawPath(moon.subtracted(bite));
  g.setBrush(Qt::white);
  g.drawEllipse(24, 6, 2, 2);
  g.drawEllipse(27, 16, 2, 2);
  g.setBrush(QColor(40, 110, 60));
  // Both hills reach past the pixmap's edges and are clipped, leaving only their upper arcs along
  // the bottom.
  g.drawEllipse(-8, 24, 30, 16);
  g.drawEllipse(14, 26, 30, 16);
  return p;
}

QPixmap InstallGlyph() {
  QPixmap normal = badge(QColor(0, 128, 0), QStringLiteral("\u2193"));
  // The strip is sized in device pixels, while the offsets 0 and 16 below are logical pixels, so
  // SetGlyph can cut it into two equal halves.
  QPixmap both(32 * kPictureDetail, 16 * kPictureDetail);
  both.setDevicePixelRatio(kPictureDetail);
  both.fill(Qt::transparent);
  QPainter g(&both);
  g.drawPixmap(0, 0, normal);
  g.drawPixmap(16, 0, badge(QColor(128, 128, 128), QStringLiteral("\u2193")));
  return both;
}

QPixmap AboutGlyph() { return badge(QColor(0, 0, 160), QStringLiteral("i")); }
QPixmap HelpGlyph() { return badge(QColor(160, 120, 0), QStringLiteral("?")); }

}  // namespace lumaset
