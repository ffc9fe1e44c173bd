// The class library's speed button: a flat graphic button that takes no
// focus, with a caption whose "&" letter works as an accelerator and a
// picture of up to two images (normal, disabled).
#pragma once

#include <QToolButton>
#include <string>

#include "Forms.h"

class TSpeedButton : public QToolButton {
  Q_OBJECT
public:
  explicit TSpeedButton(QWidget* parent);

  std::string Caption() const;
  void SetCaption(const std::string& caption);
  // The picture: `images` side by side, the first for normal, the second for
  // the disabled look.
  void SetGlyph(const QPixmap& glyph, int images = 1);
  int HelpContext() const { return winhost::helpContext(this); }
  void SetHelpContext(int context) { winhost::setHelpContext(this, context); }

  TNotifyEvent OnClick;
  // What a click does: fires OnClick. An exception from the handler leaves here.
  virtual void Click();
};
