// Standard controls, bitmap buttons, the main menu and timers. Every event a
// user or a timer raises runs through winhost::runGuarded.
#pragma once

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QGroupBox>
#include <QColor>
#include <memory>
#include <string>
#include <vector>

#include "Forms.h"

class QAction;
class QMenu;
class QMenuBar;
class QRadioButton;
class QTimer;

// Places a control the way a form resource does: left, top, width, height,
// given at 96 pixels per inch and scaled to the control's (winhost::scaled).
void SetBounds(QWidget* control, int left, int top, int width, int height);
// Moves a control to left, top (scaled the same way); a label then takes the
// size its caption needs, as an auto-sized label does.
void SetLeftTop(QWidget* control, int left, int top);

// Widens a label whose text needs more room than it was given. Hinting rounds
// each letter's width to the pixels of the font's resolution, so a text that
// fits its width at 96 pixels per inch can need a few pixels more than that
// width scaled (a 144-dpi font). The label grows by the pixels missing, its
// `keep` edge (Qt::LeftEdge or Qt::RightEdge) staying where it is. Returns
// the pixels added: 0 when the text fits.
int WidenToFit(QLabel* label, const QString& text, Qt::Edge keep = Qt::LeftEdge);

namespace winhost {
// Sets the Tab order of the controls under `root` to the reading order of
// the window: the controls of each parent in rows from the top, each row from
// the left (two controls share a row when they overlap by at least half the
// height of the lower one), a container's controls in its place.
void setReadingTabOrder(QWidget* root);
}  // namespace winhost

// Bitmap button kinds that carry their own caption and action.
enum TBitBtnKind { bkCustom, bkOK, bkCancel, bkClose };

// A push button with an optional picture; "&" in the caption marks its
// accelerator (Alt+letter).
class TBitBtn : public QPushButton {
  Q_OBJECT
public:
  explicit TBitBtn(QWidget* parent);

  std::string Caption() const;
  void SetCaption(const std::string& caption);
  TBitBtnKind Kind() const { return kind_; }
  // bkClose: caption "&Close" and the close picture; a click closes the button's form.
  // bkOK / bkCancel: caption "OK" / "Cancel"; a click sets the form's ModalResult.
  void SetKind(TBitBtnKind kind);
  // Enter presses the form's default button (QPushButton's isDefault), Esc
  // its cancel button. bkOK makes a default button, bkCancel a cancel one.
  bool Cancel() const { return cancel_; }
  void SetCancel(bool cancel) { cancel_ = cancel; }
  // ModalResult given to the form on a click (0 = none).
  int ModalResult() const { return modalResult_; }
  void SetModalResult(int result) { modalResult_ = result; }
  // The picture, 16 pixels square at 96 per inch, scaled like the layout.
  void SetGlyph(const QIcon& glyph);
  int HelpContext() const { return winhost::helpContext(this); }
  void SetHelpContext(int context) { winhost::setHelpContext(this, context); }

  TNotifyEvent OnClick;
  // What a click does: OnClick, then the kind's own action.
  void Click();

private:
  TBitBtnKind kind_ = bkCustom;
  int modalResult_ = mrNone;
  bool cancel_ = false;
};

class TLabel : public QLabel {
  Q_OBJECT
public:
  explicit TLabel(QWidget* parent);
  std::string Caption() const;
  void SetCaption(const std::string& caption);
  // The background colour; the label is filled with it.
  void SetColor(const QColor& color);
  void SetFontColor(const QColor& color);
  void SetWordWrap(bool wrap) { setWordWrap(wrap); }
};

// A bevel is a drawing, not a control: it lies beneath the controls of its
// parent, whenever it was made, and lets every click through to them.
class TBevel : public QFrame {
  Q_OBJECT
public:
  explicit TBevel(QWidget* parent);

protected:
  bool event(QEvent* event) override;
};

class TPanel : public QFrame {
  Q_OBJECT
public:
  explicit TPanel(QWidget* parent);  // raised
};

// A picture, optionally stretched over the control.
class TImage : public QLabel {
  Q_OBJECT
public:
  explicit TImage(QWidget* parent);
  void SetPicture(const QPixmap& picture, bool stretch);
};

class TRadioGroup : public QGroupBox {
  Q_OBJECT
public:
  explicit TRadioGroup(QWidget* parent);
  void SetCaption(const std::string& caption);
  void SetColumns(int columns);
  void SetItems(const std::vector<std::string>& items);
  int Count() const { return static_cast<int>(buttons_.size()); }
  int ItemIndex() const;
  void SetItemIndex(int index);
  int HelpContext() const { return winhost::helpContext(this); }
  void SetHelpContext(int context) { winhost::setHelpContext(this, context); }
  // A click on an item (the item is chosen first).
  TNotifyEvent OnClick;
  void ClickItem(int index);

protected:
  void resizeEvent(QResizeEvent* event) override;

private:
  void arrange();
  // Like one control, the group is one Tab stop: its chosen item (the first
  // when none is chosen); the arrow keys move between the items.
  void updateTabStop();
  std::vector<QRadioButton*> buttons_;
  int columns_ = 1;
};

// One menu entry: a command, or a submenu when it has items.
class TMenuItem : public QObject {
  Q_OBJECT
public:
  explicit TMenuItem(QObject* owner, std::string caption = {});
  ~TMenuItem() override;

  const std::string& Caption() const { return caption_; }
  int HelpContext() const { return helpContext_; }
  void SetHelpContext(int context);
  void Add(TMenuItem* item);
  int Count() const { return static_cast<int>(items_.size()); }
  TMenuItem* Items(int i) const { return items_.at(static_cast<std::size_t>(i)); }

  TNotifyEvent OnClick;
  void Click();

  // The Qt side: the action of a command or the menu of a submenu.
  QAction* Action() const { return action_; }
  QMenu* Menu() const { return menu_; }

private:
  friend class TMainMenu;
  void realise(QWidget* menuParent);

  std::string caption_;
  int helpContext_ = 0;
  std::vector<TMenuItem*> items_;
  QAction* action_ = nullptr;
  QMenu* menu_ = nullptr;
};

// The form's menu bar. Items added through Items() appear on it once
// Attach() is called.
class TMainMenu : public QObject {
  Q_OBJECT
public:
  explicit TMainMenu(TForm* owner);
  TMenuItem* Items() { return &root_; }
  // Builds the menu bar from the items and puts it on the form.
  void Attach();

private:
  TForm* form_;
  TMenuItem root_;
  QMenuBar* bar_ = nullptr;
};

// A timer: OnTimer every Interval milliseconds while Enabled. Real timers run
// on the Qt event loop; under a scripted desktop the test fires them.
class TTimer : public QObject {
  Q_OBJECT
public:
  explicit TTimer(QObject* owner = nullptr);
  ~TTimer() override;

  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  int Interval() const { return interval_; }
  void SetInterval(int ms);
  TNotifyEvent OnTimer;

  // One tick: OnTimer, guarded.
  void Fire();

private:
  void update();
  bool enabled_ = true;
  int interval_ = 1000;
  QTimer* qt_ = nullptr;
};
