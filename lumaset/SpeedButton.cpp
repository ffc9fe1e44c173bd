/*
 * Wraps QToolButton as the class library's speed button. Clicks pass through winhost::runGuarded
 * into the virtual Click, which subclasses override. SetGlyph splits one picture strip into the
 * icon's normal and disabled images, sized in logical pixels and scaled like the layout.
 */
#include "SpeedButton.h"

#include <QIcon>

TSpeedButton::TSpeedButton(QWidget* parent) : QToolButton(parent) {
  setAutoRaise(true);
  setFocusPolicy(Qt::NoFocus);
  setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  connect(this, &QToolButton::clicked, this, [this] { winhost::runGuarded([this] { Click(); }); });
}

std::string TSpeedButton::Caption() const { return winhost::toAnsi(text()); }

void TSpeedButton::SetCaption(const std::string& caption) { setText(winhost::fromAnsi(caption)); }

void TSpeedButton::SetGlyph(const QPixmap& glyph, int images) {
  if (images < 1) images = 1;
  // Example: a 64-device-pixel strip with images 2 gives w = 32; at a device pixel ratio of 2,
  // each image is 16 logical pixels wide.
  const int w = glyph.width() / images;  // device pixels
  auto image = [&](int i) {
    QPixmap one = glyph.copy(i * w, 0, w, glyph.height());
    one.setDevicePixelRatio(glyph.devicePixelRatio());
    return one;
  };
  QIcon icon;
  icon.addPixmap(image(0), QIcon::Normal);
  if (images > 1) icon.addPixmap(image(1), QIcon::Disabled);
  setIcon(icon);
  // The picture's size in pixels at 96 per inch, scaled like the layout.
  const QSizeF size = QSizeF(w, glyph.height()) / glyph.devicePixelRatio();
  setIconSize(QSize(winhost::scaled(this, qRound(size.width())), winhost::scaled(this, qRound(size.height()))));
}

void TSpeedButton::Click() {
  if (OnClick) OnClick(this);
}
