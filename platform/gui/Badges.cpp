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

}  // namespace winhost
