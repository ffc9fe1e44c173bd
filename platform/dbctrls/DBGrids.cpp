/*
 * A Qt table view tied to a data source through a data link. The nested Model answers Qt's row,
 * column, cell and header queries from the dataset without moving its cursor. The grid keeps its
 * current row and the dataset's record number in step in both directions. A record-change event
 * only moves the highlighted row; any other event resets the model, sets the column widths again
 * and then follows the dataset. following_ is set while the grid moves its own current index, so
 * currentChanged does not send that move back to SetRecNo.
 */
#include "DBGrids.h"

#include <QHeaderView>
#include <cctype>

#include "Forms.h"

// The model reads each cell straight from the dataset's view, without
// moving the dataset.
class TDBGrid::Model : public QAbstractTableModel {
public:
  explicit Model(TDBGrid& grid) : QAbstractTableModel(&grid), grid_(grid) {}

  // Null when there is no source, no dataset or an inactive one, so every query then reports zero
  // rows and empty cells.
  TDataSet* DataSet() const {
    TDataSource* source = grid_.source_;
    TDataSet* ds = source != nullptr ? source->DataSet() : nullptr;
    return ds != nullptr && ds->Active() ? ds : nullptr;
  }

  int rowCount(const QModelIndex& parent) const override {
    if (parent.isValid()) return 0;
    TDataSet* ds = DataSet();
    // Grid rows are 0-based while record numbers are 1-based, hence the +1 and -1 wherever rows
    // meet RecNo.
    return ds != nullptr ? ds->RecordCount() : 0;
  }

  int columnCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : int(grid_.columns_.size());
  }

  QVariant data(const QModelIndex& index, int role) const override {
    if (role != Qt::DisplayRole || !index.isValid()) return {};
    return winhost::fromAnsi(grid_.CellText(index.row(), index.column()));
  }

  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation != Qt::Horizontal || section < 0 || section >= int(grid_.columns_.size())) return {};
    if (role == Qt::TextAlignmentRole) return QVariant::fromValue(titleAlignment);
    if (role != Qt::DisplayRole) return {};
    const Column& c = grid_.columns_[size_t(section)];
    // An explicit title wins; otherwise the field's display label, or the bare field name when no
    // active dataset has that field.
    if (!c.Title.empty()) return winhost::fromAnsi(c.Title);
    TDataSet* ds = DataSet();
    const TField* f = ds != nullptr ? ds->FindField(c.FieldName) : nullptr;
    return winhost::fromAnsi(f != nullptr ? f->DisplayLabel() : c.FieldName);
  }

  // An empty begin/end pair makes every attached view query rows, columns and cells afresh.
  void Reset() {
    beginResetModel();
    endResetModel();
  }

  Qt::Alignment titleAlignment = Qt::AlignLeft | Qt::AlignVCenter;

private:
  TDBGrid& grid_;
};

TDBGrid::TDBGrid(QWidget* parent) : QTableView(parent), model_(new Model(*this)) {
  setModel(model_);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
  verticalHeader()->setFixedWidth(winhost::scaled(this, 12));
  // Tab leaves the grid for the next control; the arrow keys move in it.
  setTabKeyNavigation(false);
  horizontalHeader()->setHighlightSections(false);
  setWordWrap(false);
}

TDBGrid::~TDBGrid() {
  // The link's callback captures this, so it must be removed before the grid goes away.
  if (source_ != nullptr) source_->RemoveDataLink(linkId_);
}

void TDBGrid::SetDataSource(TDataSource* source) {
  // linkId_ 0 stands for no link; the old source is detached before the new one is taken.
  if (source_ != nullptr) source_->RemoveDataLink(linkId_);
  source_ = source;
  linkId_ = source_ != nullptr ? source_->AddDataLink([this](TDataEvent e) { DataEvent(e); }) : 0;
  Reload();
}

void TDBGrid::AddColumn(const std::string& fieldName, int width, const std::string& title) {
  columns_.push_back({fieldName, width, title});
  Reload();
}

void TDBGrid::SetTitlesLeft(bool left) {
  model_->titleAlignment = (left ? Qt::AlignLeft : Qt::AlignHCenter) | Qt::AlignVCenter;
  horizontalHeader()->setDefaultAlignment(model_->titleAlignment);
}

void TDBGrid::SetRowSelect(bool rowSelect) {
  setSelectionBehavior(rowSelect ? QAbstractItemView::SelectRows : QAbstractItemView::SelectItems);
}

int TDBGrid::HelpContext() const { return winhost::helpContext(this); }
void TDBGrid::SetHelpContext(int context) { winhost::setHelpContext(this, context); }

std::string TDBGrid::CellText(int row, int column) const {
  TDataSet* ds = model_->DataSet();
  if (ds == nullptr || column < 0 || column >= int(columns_.size())) return {};
  const TField* field = ds->FindField(columns_[size_t(column)].FieldName);
  if (field == nullptr) return {};
  std::string text;
  if (field->IsBlob()) {
    // Blobs show their kind, as "(BLOB)" or "(MEMO)".
    std::string kind = std::string(FieldTypeName(field->DataType())).substr(2);
    for (char& c : kind) c = char(std::toupper(static_cast<unsigned char>(c)));
    return "(" + kind + ")";
  }
  // Record number row + 1 is made current only for the callback, so AsString reads that row.
  ds->InspectRow(row + 1, [&] { text = field->AsString(); });
  return text;
}

int TDBGrid::CurrentRow() const { return currentIndex().isValid() ? currentIndex().row() : -1; }

void TDBGrid::Reload() {
  // Resetting the model changes the current index, and without the flag that change would move the
  // dataset.
  following_ = true;
  model_->Reset();
  for (int i = 0; i < int(columns_.size()); ++i) setColumnWidth(i, winhost::scaled(this, columns_[size_t(i)].Width));
  following_ = false;
  FollowDataSet();
}

void TDBGrid::DataEvent(TDataEvent event) {
  if (event == deRecordChange) FollowDataSet();
  else Reload();
}

// Puts the grid's current row on the dataset's current row.
void TDBGrid::FollowDataSet() {
  TDataSet* ds = model_->DataSet();
  following_ = true;
  if (ds == nullptr || ds->IsEmpty()) {
    setCurrentIndex(QModelIndex());
  } else {
    // Keeps the column the user was in; with no current index, column() is -1 and becomes 0.
    const int column = std::max(0, currentIndex().column());
    // RecNo 5 puts the grid on row 4.
    const QModelIndex index = model_->index(ds->RecNo() - 1, column);
    setCurrentIndex(index);
    scrollTo(index);
  }
  following_ = false;
}

// The user moved to another row: the dataset follows.
void TDBGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  QTableView::currentChanged(current, previous);
  // Moves made by FollowDataSet or Reload, and a cleared index, never move the dataset.
  if (following_ || !current.isValid()) return;
  TDataSet* ds = model_->DataSet();
  // Nothing to do when the dataset already stands on that record, as after FollowDataSet.
  if (ds == nullptr || ds->RecNo() == current.row() + 1) return;
  winhost::runGuarded([&] { ds->SetRecNo(current.row() + 1); });
}
