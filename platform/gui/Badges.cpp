#include "Badges.h"

#include <QPainter>

namespace winhost {

QPixmap BadgePicture(int Size, QColor Fill, QColor Outline, const QString& Letter) {
  QPixmap picture(Size * kPictureDetail, Size * kPictureDetail);
  picture.setDevicePixelRatio(kPictureDetail);
  picture.fill(Qt::transparent);
  QPainter g(&picture);
  g.setRenderHint(QPainter::Antialiasing);
  g.setBrush(Fill);
  g.setPen(Outline);
  g.drawEllipse(1, 1, Size - 2, Size - 2);
  g.setPen(Qt::white);
  QFont f = g.font();
  f.setBold(true);
  f.setPixelSize(11);
  g.setFont(f);
  g.drawText(QRect(0, 0, Size, Size), Qt::AlignCenter, Letter);
  return picture;
}

QPixmap ClosePicture() {
  QPixmap picture(16 * kPictureDetail, 16 * kPictureDetail);
  picture.setDevicePixelRatio(kPictureDetail);
  picture.fill(Qt::transparent);
  QPainter g(&picture);
  // The frame, dark, with the dark opening behind the door.
  g.fillRect(QRect(5, 1, 10, 14), QColor(64, 64, 64));
  g.fillRect(QRect(6, 2, 8, 13), QColor(24, 24, 24));
  // The door, swung open towards the viewer, with its knob.
  const QPoint door[] = {QPoint(6, 2), QPoint(11, 4), QPoint(11, 16), QPoint(6, 15)};
  g.setPen(Qt::NoPen);
  g.setBrush(QColor(150, 90, 40));
  g.drawPolygon(door, 4);
  g.fillRect(QRect(9, 9, 1, 2), QColor(255, 220, 0));
  // The arrow, going out to the left.
  g.setRenderHint(QPainter::Antialiasing);
  g.setBrush(QColor(0, 128, 0));
  const QPointF arrow[] = {QPointF(0, 8), QPointF(4, 4.5), QPointF(4, 6.5), QPointF(8, 6.5),
                           QPointF(8, 9.5), QPointF(4, 9.5), QPointF(4, 11.5)};
  g.drawPolygon(arrow, 7);
  return picture;
}

}  // namespace winhost
