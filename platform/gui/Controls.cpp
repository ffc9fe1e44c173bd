/*
 * Wraps Qt widgets as controls with captions and event handlers. Captions pass through fromAnsi
 * and toAnsi, and handlers run inside runGuarded. Buttons, radio items, menu items and timers
 * route their Qt signals to a Click or Fire method, which calls OnClick or OnTimer. The layout
 * helpers scale design lengths with winhost::scaled, and setReadingTabOrder chains the focusable
 * controls in reading order. A menu is a tree of TMenuItem objects that becomes QMenu and QAction
 * objects only when TMainMenu::Attach calls realise. A timer either drives its own QTimer or
 * reports to the desktop's timerChanged, as realTimers decides.
 */
#include "Controls.h"

#include "Badges.h"

#include <QAction>
#include <QEvent>
#include <QMenu>
#include <QMenuBar>
#include <QRadioButton>
#include <QResizeEvent>
#include <QStyle>
#include <QStyleOptionGroupBox>
#include <QTimer>
#include <algorithm>

void SetBounds(QWidget* control, int left, int top, int width, int height) {
  // Each length is scaled on its own, so any rounding happens per value and not on sums.
  auto s = [control](int length) { return winhost::scaled(control, length); };
  control->setGeometry(s(left), s(top), s(width), s(height));
}

void SetLeftTop(QWidget* control, int left, int top) {
  control->move(winhost::scaled(control, left), winhost::scaled(control, top));
  // After a move, a label is resized to fit its content.
  if (qobject_cast<QLabel*>(control) != nullptr) control->adjustSize();
}

int WidenToFit(QLabel* label, const QString& text, Qt::Edge keep) {
  const QFontMetrics fm(label->font());
  // As QLabel lays out its text: inside the frame and the margin, after the
  // indent (by default half an "x" in a framed label).
  int indent = label->indent();
  // A negative indent asks for QLabel's default.
  if (indent < 0) indent = label->frameWidth() > 0 ? fm.horizontalAdvance(QLatin1Char('x')) / 2 - label->margin() : 0;
  // The width taken outside the contents rectangle, that is, the frame on both sides.
  const int frame = label->width() - label->contentsRect().width();
  // For example, text 100 pixels wide with no indent or margin and a 4-pixel frame needs 104; in a
  // 90-pixel label, more is 14.
  const int need = fm.horizontalAdvance(text) + std::max(indent, 0) + 2 * label->margin() + frame;
  const int more = need - label->width();
  if (more <= 0) return 0;
  QRect r = label->geometry();
  // With the right edge kept the label grows to the left, else to the right. It never shrinks.
  if (keep == Qt::RightEdge) r.setLeft(r.left() - more);
  else r.setRight(r.right() + more);
  label->setGeometry(r);
  return more;
}

namespace winhost {

namespace {

bool sameRow(const QRect& a, const QRect& b) {
  // For example, a at rows 10-29 (height 20) and b at rows 20-35 (height 16) overlap by 10 rows.
  // Since 2*10 >= 16, they share a row.
  const int overlap = std::min(a.bottom(), b.bottom()) - std::max(a.top(), b.top()) + 1;
  return overlap > 0 && 2 * overlap >= std::min(a.height(), b.height());
}

void collectInReadingOrder(QWidget* parent, std::vector<QWidget*>& out) {
  std::vector<QWidget*> children;
  for (QObject* o : parent->children()) {
    auto* w = qobject_cast<QWidget*>(o);
    if (w != nullptr && !w->isWindow()) children.push_back(w);
  }
  // Sorting by top, then left, puts each row's members next to each other.
  std::stable_sort(children.begin(), children.end(), [](QWidget* a, QWidget* b) {
    return a->y() != b->y() ? a->y() < b->y() : a->x() < b->x();
  });
  // Rows from the top; each row from the left.
  std::size_t start = 0;
  while (start < children.size()) {
    const QRect band = children[start]->geometry();
    std::size_t end = start + 1;
    while (end < children.size() && sameRow(band, children[end]->geometry())) ++end;
    // Within a row, order goes by left edge alone, whatever the small differences in top.
    std::stable_sort(children.begin() + static_cast<std::ptrdiff_t>(start),
                     children.begin() + static_cast<std::ptrdiff_t>(end), [](QWidget* a, QWidget* b) {
                       return a->x() != b->x() ? a->x() < b->x() : a->y() < b->y();
                     });
    start = end;
  }
  for (QWidget* w : children) {
    // A control that takes the focus in any way has its place in the chain,
    // so that it keeps it when it becomes a Tab stop (a radio item chosen).
    if (w->focusPolicy() != Qt::NoFocus && w->focusProxy() == nullptr) out.push_back(w);
    else collectInReadingOrder(w, out);
  }
}

}  // namespace

void setReadingTabOrder(QWidget* root) {
  std::vector<QWidget*> order;
  collectInReadingOrder(root, order);
  // With fewer than two controls, no order is set.
  for (std::size_t i = 0; i + 1 < order.size(); ++i) QWidget::setTabOrder(order[i], order[i + 1]);
}

}  // namespace winhost

// Buttons ---------------------------------------------------------------

TBitBtn::TBitBtn(QWidget* parent) : QPushButton(parent) {
  // The button does not become the default just by getting the focus. Only bkOK sets that.
  setAutoDefault(false);
  connect(this, &QPushButton::clicked, this, [this] { Click(); });
}

std::string TBitBtn::Caption() const { return winhost::toAnsi(text()); }
void TBitBtn::SetCaption(const std::string& caption) { setText(winhost::fromAnsi(caption)); }

void TBitBtn::SetKind(TBitBtnKind kind) {
  kind_ = kind;
  switch (kind) {
    // Close sets no modal result. Click closes the form itself.
    case bkClose:
      SetCaption("&Close");
      SetGlyph(QIcon(winhost::ClosePicture()));
      break;
    // Each kind sets only its own fields and leaves the others as they were.
    case bkOK: SetCaption("OK"); modalResult_ = mrOk; setDefault(true); break;
    case bkCancel: SetCaption("Cancel"); modalResult_ = mrCancel; cancel_ = true; break;
    case bkCustom: break;
  }
}

void TBitBtn::SetGlyph(const QIcon& glyph) {
  setIcon(glyph);
  // The icon is 16 design pixels on a side, scaled with the control.
  const int side = winhost::scaled(this, 16);
  setIconSize(QSize(side, side));
}

// The handler runs first, and runs even when the button's window is not a TForm. Then the form is
// closed, or given the modal result.
void TBitBtn::Click() {
  winhost::runGuarded([this] {
    if (OnClick) OnClick(this);
    auto* form = qobject_cast<TForm*>(window());
    if (form == nullptr) return;
    // Close comes before any modal result.
    if (kind_ == bkClose) form->Close();
    else if (modalResult_ != mrNone) form->SetModalResult(modalResult_);
  });
}

// Static controls ---------------------------------------------------------

TLabel::TLabel(QWidget* parent) : QLabel(parent) { setTextFormat(Qt::PlainText); }
std::string TLabel::Caption() const { return winhost::toAnsi(text()); }
void TLabel::SetCaption(const std::string& caption) { setText(winhost::fromAnsi(caption)); }

void TLabel::SetColor(const QColor& color) {
  QPalette p = palette();
  p.setColor(QPalette::Window, color);
  setPalette(p);
  // Without auto-fill, the Window colour would not be painted behind the label.
  setAutoFillBackground(true);
}

void TLabel::SetFontColor(const QColor& color) {
  QPalette p = palette();
  p.setColor(QPalette::WindowText, color);
  setPalette(p);
}

TBevel::TBevel(QWidget* parent) : QFrame(parent) {
  setFrameShape(QFrame::Box);
  setFrameShadow(QFrame::Sunken);
  // A bevel takes no clicks or focus, and sits beneath its siblings as decoration only.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  lower();
}

bool TBevel::event(QEvent* event) {
  // Controls made after the bevel would lie beneath it otherwise.
  if (event->type() == QEvent::Show || event->type() == QEvent::ParentChange) lower();
  return QFrame::event(event);
}

TPanel::TPanel(QWidget* parent) : QFrame(parent) {
  setFrameShape(QFrame::Panel);
  setFrameShadow(QFrame::Raised);
}

TImage::TImage(QWidget* parent) : QLabel(parent) {}
void TImage::SetPicture(const QPixmap& picture, bool stretch) {
  // With stretch, the picture is scaled to fill the label.
  setScaledContents(stretch);
  setPixmap(picture);
}

// Radio group -------------------------------------------------------------

namespace {
// An item takes a click anywhere in its place, not only on its circle and
// text, as a radio group's items do on the system the forms come from.
class TGroupButton : public QRadioButton {
public:
  using QRadioButton::QRadioButton;

protected:
  bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};
}  // namespace

TRadioGroup::TRadioGroup(QWidget* parent) : QGroupBox(parent) {}

void TRadioGroup::SetCaption(const std::string& caption) {
  setTitle(winhost::fromAnsi(caption));
  arrange();  // the frame's top line follows the caption
}

void TRadioGroup::SetColumns(int columns) {
  // A column count of 0 or less gives one column, which also keeps arrange from dividing by zero.
  columns_ = std::max(1, columns);
  arrange();
}

void TRadioGroup::SetItems(const std::vector<std::string>& items) {
  // The old items are deleted, and with them the choice. The new items start with none chosen, so
  // the first is the Tab stop.
  for (QRadioButton* b : buttons_) delete b;
  buttons_.clear();
  for (std::size_t i = 0; i < items.size(); ++i) {
    QRadioButton* b = new TGroupButton(winhost::fromAnsi(items[i]), this);
    int index = static_cast<int>(i);
    connect(b, &QRadioButton::clicked, this, [this, index] { ClickItem(index); });
    // toggled fires on both the item losing the choice and the item gaining it.
    connect(b, &QRadioButton::toggled, this, [this] { updateTabStop(); });
    buttons_.push_back(b);
  }
  arrange();
  updateTabStop();
}

void TRadioGroup::updateTabStop() {
  // Only the chosen item, or the first when none is, takes Tab focus. The others take click focus
  // only, so Tab passes the group once.
  const int chosen = std::max(0, ItemIndex());
  for (int i = 0; i < Count(); ++i)
    buttons_[static_cast<std::size_t>(i)]->setFocusPolicy(i == chosen ? Qt::StrongFocus : Qt::ClickFocus);
}

int TRadioGroup::ItemIndex() const {
  for (std::size_t i = 0; i < buttons_.size(); ++i) {
    if (buttons_[i]->isChecked()) return static_cast<int>(i);
  }
  return -1;
}

void TRadioGroup::SetItemIndex(int index) {
  if (index >= 0 && index < Count()) {
    // Auto-exclusion unchecks the item chosen before, and the toggled signals update the Tab stop.
    buttons_[static_cast<std::size_t>(index)]->setChecked(true);
  } else {
    for (QRadioButton* b : buttons_) {
      // A checked auto-exclusive item cannot be unchecked, so exclusion is turned off around
      // unchecking it.
      b->setAutoExclusive(false);
      b->setChecked(false);
      b->setAutoExclusive(true);
    }
    updateTabStop();
  }
}

void TRadioGroup::ClickItem(int index) {
  // The choice is made before the handler runs, so OnClick sees the new ItemIndex.
  SetItemIndex(index);
  winhost::runGuarded([this] {
    if (OnClick) OnClick(this);
  });
}

void TRadioGroup::resizeEvent(QResizeEvent* event) {
  QGroupBox::resizeEvent(event);
  arrange();
}

// Items run down each column, the columns left to right; the rows share
// the height inside the frame (below its top line, which the style may draw
// below the caption), each item in the middle of its row.
void TRadioGroup::arrange() {
  if (buttons_.empty()) return;
  // Rows are rounded up. With 5 items in 2 columns there are 3 rows, and item 4 lands in column 1,
  // row 1.
  const int rows = (Count() + columns_ - 1) / columns_;
  const int margin = winhost::scaled(this, 8);
  QStyleOptionGroupBox option;
  initStyleOption(&option);
  const QRect inside = style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxContents, this);
  // The top lies at least a line of text below the box's top, so the items clear the caption.
  const int top = std::max(inside.top(), fontMetrics().height()) + winhost::scaled(this, 1);
  const int bottom = std::min(inside.bottom(), height() - 1) - winhost::scaled(this, 1);
  // Integer division leaves any spare pixels at the right.
  const int colWidth = (width() - 2 * margin) / columns_;
  // At least 1, so that a box too small still gets positive rows.
  const int rowHeight = std::max(1, (bottom - top + 1) / rows);
  for (int i = 0; i < Count(); ++i) {
    QRadioButton* b = buttons_[static_cast<std::size_t>(i)];
    const int col = i / rows, row = i % rows;
    // An item is no taller than its row or its size hint, and is centred in the row.
    const int h = std::min(rowHeight, b->sizeHint().height());
    b->setGeometry(margin + col * colWidth, top + row * rowHeight + (rowHeight - h) / 2, colWidth, h);
  }
}

// Menus -------------------------------------------------------------------

TMenuItem::TMenuItem(QObject* owner, std::string caption) : QObject(owner), caption_(std::move(caption)) {}
TMenuItem::~TMenuItem() = default;

void TMenuItem::SetHelpContext(int context) {
  // Stored so that realise can apply it later. Any action or menu already made gets it now.
  helpContext_ = context;
  if (action_ != nullptr) winhost::setHelpContext(action_, context);
  if (menu_ != nullptr) winhost::setHelpContext(menu_->menuAction(), context);
}

void TMenuItem::Add(TMenuItem* item) { items_.push_back(item); }

void TMenuItem::Click() {
  winhost::runGuarded([this] {
    if (OnClick) OnClick(this);
  });
}

void TMenuItem::realise(QWidget* menuParent) {
  QString text = winhost::fromAnsi(caption_);
  // An item with children becomes a submenu, and any other item becomes an action. Add only
  // records children, so an item added after Attach does not appear in a bar already made.
  if (!items_.empty()) {
    menu_ = new QMenu(text, menuParent);
    for (TMenuItem* item : items_) {
      item->realise(menu_);
      if (item->menu_ != nullptr) menu_->addMenu(item->menu_);
      else menu_->addAction(item->action_);
    }
    winhost::setHelpContext(menu_->menuAction(), helpContext_);
  } else {
    action_ = new QAction(text, menuParent);
    winhost::setHelpContext(action_, helpContext_);
    connect(action_, &QAction::triggered, this, [this] { Click(); });
  }
}

// The root item is owned by the menu. Its items become the bar's top level.
TMainMenu::TMainMenu(TForm* owner) : QObject(owner), form_(owner), root_(this) {}

void TMainMenu::Attach() {
  // Each Attach builds a new bar from the whole tree.
  bar_ = new QMenuBar(form_);
  for (TMenuItem* item : root_.items_) {
    item->realise(bar_);
    if (item->menu_ != nullptr) bar_->addMenu(item->menu_);
    else bar_->addAction(item->action_);
  }
  form_->SetMenuBar(bar_);
}

// Timers ------------------------------------------------------------------

TTimer::TTimer(QObject* owner) : QObject(owner) { update(); }

TTimer::~TTimer() {
  // With simulated timers, the desktop is told the timer is inactive before it goes.
  if (!winhost::desktop().realTimers()) winhost::desktop().timerChanged(*this, false);
}

void TTimer::SetEnabled(bool enabled) {
  enabled_ = enabled;
  update();
}

void TTimer::SetInterval(int ms) {
  interval_ = ms;
  update();
}

void TTimer::Fire() {
  winhost::runGuarded([this] {
    if (OnTimer) OnTimer(this);
  });
}

void TTimer::update() {
  // A zero or negative interval stops the timer even when it is enabled.
  bool active = enabled_ && interval_ > 0;
  if (winhost::desktop().realTimers()) {
    // The QTimer is made the first time the timer is updated with real timers.
    if (qt_ == nullptr) {
      qt_ = new QTimer(this);
      connect(qt_, &QTimer::timeout, this, [this] { Fire(); });
    }
    if (active) qt_->start(interval_);
    else qt_->stop();
  } else {
    // Outside real-timer mode, any QTimer made earlier is stopped, and the desktop alone runs the
    // timer.
    if (qt_ != nullptr) qt_->stop();
    winhost::desktop().timerChanged(*this, active);
  }
}
