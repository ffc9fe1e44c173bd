// The data-aware grid: shows the rows of a data source's dataset, follows its
// current row, and moves the dataset when the user picks another row.
//
//   TDBGrid grid(form->Client());
//   grid.SetDataSource(&source);
//   grid.AddColumn("TITLE", 110);            // title = the field's display label
//   grid.AddColumn("KEYWORDS", 375);
#pragma once

#include <QTableView>
#include <memory>
#include <string>
#include <vector>

#include "DB.h"

class TDBGrid : public QTableView {
  Q_OBJECT
public:
  explicit TDBGrid(QWidget* parent = nullptr);
  ~TDBGrid() override;

  struct Column {
    std::string FieldName;
    int Width = 64;      // pixels
    std::string Title;   // empty: the field's display label
  };

  TDataSource* DataSource() const { return source_; }
  void SetDataSource(TDataSource* source);

  void AddColumn(const std::string& fieldName, int width, const std::string& title = {});
  const std::vector<Column>& Columns() const { return columns_; }

  // Titles left-aligned (the default) or centred; whole-row selection.
  void SetTitlesLeft(bool left);
  void SetRowSelect(bool rowSelect);

  int HelpContext() const;
  void SetHelpContext(int context);

  // The text shown in a cell: row 0-based in the dataset's view.
  std::string CellText(int row, int column) const;
  // The grid's row that is current (0-based), -1 when none.
  int CurrentRow() const;

  // Re-reads everything from the dataset (also done on every data event).
  void Reload();

protected:
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

private:
  class Model;
  void DataEvent(TDataEvent event);
  void FollowDataSet();

  TDataSource* source_ = nullptr;
  int linkId_ = 0;
  std::vector<Column> columns_;
  Model* model_;
  bool following_ = false;
};

// The data-aware pack's name for the same grid.
using TwwDBGrid = TDBGrid;
