/*
 * Draws the program's loudspeaker picture and builds the about box that shows it. ProgramPicture
 * paints on a 32-unit grid scaled to the requested size, so ProgramPicture(64) doubles every
 * coordinate; the about box asks for 64 pixels and shows the result in a 65 by 57 image.
 */
#include "Unit4.h"

#include <QPainter>
#include <QPainterPath>

QPixmap ProgramPicture(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(size / 32.0, size / 32.0);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(40, 40, 120));
  QPainterPath cone;
  cone.moveTo(4, 12);
  cone.lineTo(10, 12);
  cone.lineTo(18, 5);
  cone.lineTo(18, 27);
  cone.lineTo(10, 20);
  cone.lineTo(4, 20);
  cone.closeSubpath();
  p.drawPath(cone);
  p.setPen(QPen(QColor(200, 30, 30), 2.5));
  p.setBrush(Qt::NoBrush);
  // Angles are in sixteenths of a degree: each arc starts at -60 degrees and sweeps 120, opening
  // to the right of the cone, with the inner arc drawn narrower than the outer one.
  p.drawArc(QRectF(14, 10, 10, 12), -60 * 16, 120 * 16);
  p.drawArc(QRectF(12, 6, 16, 20), -60 * 16, 120 * 16);
  return pixmap;
}

TAboutBox1::TAboutBox1(QWidget* owner) : TForm(owner) {
  SetCaption("About Clatterbox Sound Effects");
  setWindowFlag(Qt::Dialog);
  SetClientSize(298, 213);

  Panel1 = new TPanel(Client());
  SetBounds(Panel1, 8, 8, 281, 161);
  ProgramIcon = new TImage(Panel1);
  SetBounds(ProgramIcon, 8, 8, 65, 57);
  ProgramIcon->SetPicture(ProgramPicture(64), true);
  ProductName = new TLabel(Panel1);
  SetBounds(ProductName, 88, 16, 180, 13);
  ProductName->SetCaption("Clatterbox Sound Effects");
  Version = new TLabel(Panel1);
  SetBounds(Version, 88, 40, 180, 13);
  Version->SetCaption("Version 3");
  Copyright = new TLabel(Panel1);
  SetBounds(Copyright, 8, 80, 260, 13);
  Copyright->SetCaption("Copyright \xa9 Clatterbox Sound Effects");
  Comments = new TLabel(Panel1);
  SetBounds(Comments, 8, 104, 260, 45);
  Comments->SetWordWrap(true);
  Comments->SetCaption("A catalogue of sound effects to browse, hear and save as WAVE files.");
  OKButton = new TBitBtn(Client());
  SetBounds(OKButton, 111, 178, 75, 27);
  OKButton->SetCaption("OK");
  // The mrOk modal result makes a click on this button end ShowModal.
  OKButton->SetModalResult(mrOk);
  OKButton->setDefault(true);
  OKButton->SetCancel(true);  // Escape closes the box, as it closes every other
  CenterOnScreen();
}
