#include "SpeedButton.h"

#include <QIcon>

TSpeedButton::TSpeedButton(QWidget* parent) : QToolButton(parent) {
  setAutoRaise(true);
  setFocusPolicy(Qt::NoFocus);
  setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  connect(this, &QToolButton::clicked, this, [this] { winhost::runGuarded([this] { Click(); }); });
}

std::string TSpeedButton::Caption() const { return text().toStdString(); }

void TSpeedButton::SetCaption(const std::string& caption) { setText(QString::fromStdString(caption)); }

void TSpeedButton::SetGlyph(const QPixmap& glyph, int images) {
  if (images < 1) images = 1;
  int w = glyph.width() / images;
  QIcon icon;
  icon.addPixmap(glyph.copy(0, 0, w, glyph.height()), QIcon::Normal);
  if (images > 1) icon.addPixmap(glyph.copy(w, 0, w, glyph.height()), QIcon::Disabled);
  setIcon(icon);
  setIconSize(QSize(w, glyph.height()));
}

void TSpeedButton::Click() {
  if (OnClick) OnClick(this);
}
