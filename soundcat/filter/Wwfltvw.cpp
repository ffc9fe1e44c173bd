/*
 * Builds and shows the modal search summary: a three-column grid with one row per filter
 * criterion, plus an OK button centred below it. The grid's row 0 is hidden and stands for the
 * header, so Cells and SetCells read and write titles through row 0 while data goes into rows 1
 * and up. FillSearchSummary sizes the grid to the criteria and words each one through
 * MatchTypeCaption, RangeText and ValueText. ShowSearchSummary ties these together: it builds the
 * view, fills it, then runs it modally. A private delegate paints the data cells and, once the
 * grid has had focus, keeps its editors from changing any cell.
 */
#include "Wwfltvw.h"

#include <QApplication>
#include <QEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTableWidget>

#include "Wwfltdlg.h"

namespace wwfilter {

int ScaledLength(const QWidget* Widget, int Length) { return winhost::scaled(Widget, Length); }

// Converts a length given at 96 dots per inch to the primary screen's logical DPI. For example, 24
// at 144 DPI gives 24 * 144 / 96 = 36. With no screen it falls back to 96, so the length comes
// back unchanged.
int ScreenScaledLength(int Length) {
  const QScreen* screen = QGuiApplication::primaryScreen();
  const int dpi = screen != nullptr ? int(screen->logicalDotsPerInch()) : 96;
  return Length * dpi / 96;
}

// Each of the four style flags is set from the text table's DialogFontStyle, so a flag that is
// absent clears any such style the base font carried.
QFont DialogFont() {
  QFont font = winhost::formFont(11);
  const TFontStyles styles = wwIntl().DialogFontStyle;
  font.setBold(styles.Contains(fsBold));
  font.setItalic(styles.Contains(fsItalic));
  font.setUnderline(styles.Contains(fsUnderline));
  font.setStrikeOut(styles.Contains(fsStrikeOut));
  return font;
}

// The size is scaled to the screen, not to the parent widget. A bitmapped button is 77 x 27 and
// also gets the standard OK or Cancel icon and the dialog font; a plain one stays 77 x 24.
TBitBtn* MakeDialogButton(QWidget* Parent, bool Ok) {
  const TwwIntl& intl = wwIntl();
  auto* button = new TBitBtn(Parent);
  button->SetCaption(Ok ? intl.BtnOKCaption : intl.BtnCancelCaption);
  int height = ScreenScaledLength(24);
  if (intl.OKCancelBitmapped) {
    button->SetGlyph(button->style()->standardIcon(Ok ? QStyle::SP_DialogOkButton
                                                       : QStyle::SP_DialogCancelButton));
    button->setFont(DialogFont());
    height = ScreenScaledLength(27);
  }
  button->resize(ScreenScaledLength(77), height);
  return button;
}

}  // namespace wwfilter

using wwfilter::ScaledLength;

// Data cells are painted white with black text, so they never show the
// selection highlight; the title row keeps the grid's own look. A cell opens
// in a read-only editor, so its text can be selected and copied, not changed.
class TwwFilterDialogView::CellPainter : public QStyledItemDelegate {
public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // Starts false and is set true by StringGrid1Enter on the grid's first focus-in. From then on,
  // editors open read-only and never write back.
  bool ReadOnly = false;

  // The base paint runs first so that row 0 keeps the grid's look. Every other row is then painted
  // over with a white fill and black text inset 2 pixels. The clip keeps long text from spilling
  // into the next cell.
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    QStyledItemDelegate::paint(painter, option, index);
    if (index.row() == 0) return;
    painter->save();
    painter->setClipRect(option.rect);
    painter->fillRect(option.rect, Qt::white);
    painter->setPen(Qt::black);
    painter->setFont(option.font);
    painter->drawText(option.rect.adjusted(2, 2, 0, 0), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                      index.data(Qt::DisplayRole).toString());
    painter->restore();
  }

  // Only a QLineEdit editor is made read-only. It still opens, so its text can be selected and
  // copied.
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const override {
    QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
    if (auto* line = qobject_cast<QLineEdit*>(editor)) line->setReadOnly(ReadOnly);
    return editor;
  }

  // While ReadOnly is set, the editor's text is dropped, so the cell keeps the text SetCells gave
  // it.
  void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override {
    if (!ReadOnly) QStyledItemDelegate::setModelData(editor, model, index);
  }
};

TwwFilterDialogView::TwwFilterDialogView(QWidget* owner) : TForm(owner) {
  setObjectName(QStringLiteral("wwFilterDialogView"));
  SetCaption(wwIntl().FilterDialog.SummaryWindowTitle);
  setFont(wwfilter::DialogFont());
  QPalette pal = palette();
  pal.setColor(QPalette::WindowText, Qt::black);
  setPalette(pal);
  QWidget* client = Client();

  // The grid starts with only the title row. FillSearchSummary later sets the count to the number
  // of criteria plus one.
  StringGrid1 = new QTableWidget(client);
  StringGrid1->setObjectName(QStringLiteral("StringGrid1"));
  StringGrid1->setColumnCount(3);
  StringGrid1->setRowCount(1);
  // The title row stands above the rows and stays there while the cell
  // cursor moves the rows past: the grid's header holds the titles, and
  // row 0 itself, the titles' place among the rows, is never shown.
  QHeaderView* titles = StringGrid1->horizontalHeader();
  titles->setFixedHeight(ScaledLength(this, 18));
  titles->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  titles->setSectionsClickable(false);
  titles->setHighlightSections(false);
  titles->setSectionResizeMode(QHeaderView::Fixed);
  StringGrid1->setRowHidden(0, true);
  StringGrid1->verticalHeader()->hide();
  StringGrid1->verticalHeader()->setMinimumSectionSize(1);
  StringGrid1->verticalHeader()->setDefaultSectionSize(ScaledLength(this, 18));
  StringGrid1->setShowGrid(true);
  StringGrid1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  StringGrid1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  StringGrid1->setSelectionMode(QAbstractItemView::SingleSelection);
  // AnyKeyPressed lets typing open a cell's editor. That editor is still read-only once the grid
  // has had focus.
  StringGrid1->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                               QAbstractItemView::AnyKeyPressed);
  StringGrid1->setFocusPolicy(Qt::ClickFocus);  // not a tab stop
  FCellPainter = new CellPainter(StringGrid1);
  StringGrid1->setItemDelegate(FCellPainter);
  // The form watches the grid's events so that a focus-in can switch the delegate to read-only.
  StringGrid1->installEventFilter(this);
  SetBounds(StringGrid1, 9, 9, 464, 154);

  // Lies below the visible client area: never seen, it makes Esc close.
  CancelBtn = new TBitBtn(client);
  CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
  CancelBtn->SetKind(bkCancel);
  CancelBtn->setFocusPolicy(Qt::NoFocus);
  // The client height is 206, so a button placed at y = 302 is never visible.
  SetBounds(CancelBtn, 192, 302, 77, 27);
  // Runs after the grid exists, because it writes the column titles into its header through
  // SetCells.
  FormCreate();

  const int formWidth = ScaledLength(this, 489);
  StringGrid1->setFixedWidth(ScaledLength(this, 464));
  // The widths are 120 + 140 + 197 = 457, which leaves 7 of the grid's 464 for its frame and
  // lines.
  StringGrid1->setColumnWidth(0, ScaledLength(this, 120));
  StringGrid1->setColumnWidth(1, ScaledLength(this, 140));
  StringGrid1->setColumnWidth(2, ScaledLength(this, 197));

  FOKButton = wwfilter::MakeDialogButton(client, true);
  FOKButton->setObjectName(QStringLiteral("OKButton"));
  FOKButton->SetModalResult(mrOk);
  FOKButton->setDefault(wwIntl().OKCancelBitmapped);
  const int top = StringGrid1->y() + StringGrid1->height() + wwfilter::ScreenScaledLength(9);
  // The button is centred across the form width. For example, at 96 DPI (489 - 77) / 2 = 206. Its
  // top is 9 screen-scaled pixels below the grid's bottom edge.
  FOKButton->move((formWidth - FOKButton->width()) / 2, top);

  SetClientSize(489, 206);
  // Fixing the size right after setting the client size keeps the dialog from being resized.
  setFixedSize(size());
  CenterOnScreen();
}

void TwwFilterDialogView::FormCreate() {
  const TwwFilterDialogIntl& texts = wwIntl().FilterDialog;
  SetCells(0, 0, texts.SummaryFieldLabel);
  SetCells(1, 0, texts.SummarySearchLabel);
  SetCells(2, 0, texts.SummaryValueLabel);
}

// Called on each show. It reapplies the dialog font and puts focus on OK, because the grid itself
// only takes focus on click.
void TwwFilterDialogView::FormShow() {
  setFont(wwfilter::DialogFont());
  FOKButton->setFocus();
}

void TwwFilterDialogView::StringGrid1Enter() { FCellPainter->ReadOnly = true; }

void TwwFilterDialogView::showEvent(QShowEvent* event) {
  TForm::showEvent(event);
  FormShow();
}

// The event is never consumed here: after noting a focus-in on the grid, it goes on to TForm's own
// filter.
bool TwwFilterDialogView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == StringGrid1 && event->type() == QEvent::FocusIn) StringGrid1Enter();
  return TForm::eventFilter(watched, event);
}

int TwwFilterDialogView::RowCount() const { return StringGrid1->rowCount(); }

std::string TwwFilterDialogView::Cells(int col, int row) const {
  // Row 0 reads the header item. A cell that was never set has no item and yields an empty string.
  const QTableWidgetItem* item = row == 0 ? StringGrid1->horizontalHeaderItem(col) : StringGrid1->item(row, col);
  return item != nullptr ? winhost::toAnsi(item->text()) : std::string();
}

// Each call makes a new item for the cell. Data rows must already exist, which is why
// FillSearchSummary sets the row count first.
void TwwFilterDialogView::SetCells(int col, int row, const std::string& text) {
  auto* item = new QTableWidgetItem(winhost::fromAnsi(text));
  if (row == 0) StringGrid1->setHorizontalHeaderItem(col, item);
  else StringGrid1->setItem(row, col, item);
}

std::string MatchTypeCaption(TwwFilterMatchType MatchType) {
  const TwwFilterDialogIntl& texts = wwIntl().FilterDialog;
  switch (MatchType) {
    case fdMatchStart: return StripAccelerators(texts.MatchStartLabel);
    case fdMatchAny: return StripAccelerators(texts.MatchAnyLabel);
    case fdMatchExact: return StripAccelerators(texts.MatchExactLabel);
    // fdMatchRange, fdMatchEnd and fdMatchNone get no caption here.
    default: return {};
  }
}

namespace {

// A minimum "10" and maximum "20" give ">=10, <=20". A maximum alone gives "<=20", and neither
// gives an empty string.
std::string RangeText(const TwwFieldInfo& Info) {
  std::string text;
  if (!Info.MinValue.empty()) text = ">=" + Info.MinValue;
  if (!Info.MaxValue.empty()) {
    if (!text.empty()) text += ", ";
    text += "<=" + Info.MaxValue;
  }
  return text;
}

// For a non-matching criterion, a value that FindSearchOperator finds holds an or/and operator is
// wrapped in parentheses after NotText, so the negation covers the whole expression. A value
// without one just gets NotText and a space in front.
std::string ValueText(const TwwFieldInfo& Info, const TwwFieldOperators& Operators, const std::string& NotText) {
  if (!Info.NonMatching) return Info.FilterValue;
  bool orFound = false, andFound = false;
  AnsiString operatorWord;
  FindSearchOperator(Info.FilterValue, Operators, orFound, andFound, operatorWord);
  if (orFound || andFound) return NotText + " (" + Info.FilterValue + ")";
  return NotText + " " + Info.FilterValue;
}

}  // namespace

void FillSearchSummary(TwwFilterDialogView& View, const TwwFieldOperators& Operators,
                       const TwwFieldInfoList& Criteria) {
  const TwwFilterDialogIntl& texts = wwIntl().FilterDialog;
  // One row per criterion, plus the hidden title row at 0.
  View.StringGrid1->setRowCount(int(Criteria.size()) + 1);
  int row = 1;
  for (const auto& entry : Criteria) {
    // Each entry is dereferenced, so none may be null.
    const TwwFieldInfo& info = *entry;
    switch (info.MatchType) {
      case fdMatchStart:
      case fdMatchAny:
      case fdMatchExact:
        View.SetCells(0, row, info.DisplayLabel);
        View.SetCells(1, row, MatchTypeCaption(info.MatchType));
        View.SetCells(2, row, ValueText(info, Operators, texts.ViewSummaryNotText));
        break;
      case fdMatchRange:
        View.SetCells(0, row, info.DisplayLabel);
        View.SetCells(1, row, StripAccelerators(texts.ByRangeLabel));
        View.SetCells(2, row, RangeText(info));
        break;
      default:
        break;  // fdMatchEnd and fdMatchNone leave their row empty
    }
    // The row advances even for an unworded criterion, so criterion i always fills row i + 1 and a
    // skipped one leaves a blank row.
    ++row;
  }
}

void ShowSearchSummary(TwwFilterDialog& FilterDialog, const TwwFieldInfoList& Criteria) {
  // The view has no parent and lives on the stack, so it is destroyed when ShowModal returns.
  TwwFilterDialogView view(nullptr);
  FillSearchSummary(view, FilterDialog.FieldOperators(), Criteria);
  view.ShowModal();
}
