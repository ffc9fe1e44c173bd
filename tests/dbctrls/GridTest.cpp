// The grid follows its dataset's rows and current row, and moves the dataset
// when the user picks a row.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QTest>

#include "DBGrids.h"
#include "SampleTables.h"
#include "ScriptedDesktop.h"
#include "UserInput.h"

namespace {

class GridOnCatalogue : public ::testing::Test {
protected:
  // Every test gets a fresh read-only catalogue table, bound to the grid through `source`, with
  // the TITLE and KEYWORDS columns at widths 110 and 375.
  void SetUp() override {
    TestApp();
    OpenSample(table);
    source.SetDataSet(&table);
    grid.AddColumn("TITLE", 110);
    grid.AddColumn("KEYWORDS", 375);
    grid.SetDataSource(&source);
    grid.resize(409, 313);
  }

  // Initialised with the other members in declaration order, so the QApplication exists before
  // `desk` and the widgets below are built, which happens before SetUp runs.
  QApplication& app = TestApp();
  winhost::ScriptedDesktop desk;
  TwwTable table;
  TwwDataSource source;
  TDBGrid grid;
};

TEST_F(GridOnCatalogue, ShowsEveryRowWithItsColumns) {
  ASSERT_GT(table.RecordCount(), 10);
  EXPECT_EQ(grid.model()->rowCount(), table.RecordCount());
  EXPECT_EQ(grid.model()->columnCount(), 2);
  EXPECT_EQ(grid.model()->headerData(0, Qt::Horizontal).toString().toStdString(), "TITLE");
  EXPECT_EQ(grid.columnWidth(0), 110);
  EXPECT_EQ(grid.columnWidth(1), 375);
  table.First();
  EXPECT_EQ(grid.CellText(0, 0), Title(table));
  EXPECT_EQ(grid.CellText(0, 1), table.FieldByName("KEYWORDS").AsString());
  // RecNo counts from 1 and grid rows from 0, so record 7 is grid row 6.
  table.SetRecNo(7);
  const std::string seventh = Title(table);
  table.First();
  // CellText reads row 6 while the table stays on record 1, which the next line checks.
  EXPECT_EQ(grid.CellText(6, 0), seventh);  // read without moving the table
  EXPECT_EQ(table.RecNo(), 1);
}

TEST_F(GridOnCatalogue, FollowsTheCurrentRow) {
  EXPECT_EQ(grid.CurrentRow(), 0);
  // From the first record, moving by 5 lands on record 6, which is zero-based grid row 5.
  table.MoveBy(5);
  EXPECT_EQ(grid.CurrentRow(), 5);
  table.Last();
  EXPECT_EQ(grid.CurrentRow(), table.RecordCount() - 1);
}

TEST_F(GridOnCatalogue, MovesTheTableWhenARowIsPicked) {
  usertest::ShowWindow(&grid);
  const QModelIndex ninth = grid.model()->index(8, 1);
  // A click on the centre of model row 8 picks the ninth record, so RecNo becomes 9.
  usertest::Click(grid.viewport(), grid.visualRect(ninth).center());
  EXPECT_EQ(table.RecNo(), 9);
  // The Down key below is only meaningful if the click gave the grid focus.
  ASSERT_EQ(QApplication::focusWidget(), &grid);
  // Down moves the table to record 10 and the grid's current row to 9.
  usertest::Key(Qt::Key_Down, Qt::NoModifier, &grid);
  EXPECT_EQ(table.RecNo(), 10);
  EXPECT_EQ(grid.CurrentRow(), 9);
}

TEST_F(GridOnCatalogue, ReReadsWhenTheRowsChange) {
  const int all = table.RecordCount();
  // Filtering changes the row count, so the grid must re-read its rows and put its current row
  // back on row 0.
  table.SetFilter("CATEGORY=300");
  table.SetFiltered(true);
  EXPECT_LT(table.RecordCount(), all);
  EXPECT_EQ(grid.model()->rowCount(), table.RecordCount());
  EXPECT_EQ(grid.CellText(0, 0), Title(table));
  EXPECT_EQ(grid.CurrentRow(), 0);
  table.SetFiltered(false);
  EXPECT_EQ(grid.model()->rowCount(), all);
  // Once the table is closed, the grid shows no rows and has no current row, which it reports as
  // -1.
  table.Close();
  EXPECT_EQ(grid.model()->rowCount(), 0);
  EXPECT_EQ(grid.CurrentRow(), -1);
}

TEST_F(GridOnCatalogue, BlobsShowTheirKindAndTitlesCanBeGiven) {
  TDBGrid other;
  // Blob cells show "(BLOB)" instead of their contents, and the given title replaces the field
  // name in the header.
  other.AddColumn("WAV", 60, "Sound");
  other.SetDataSource(&source);
  EXPECT_EQ(other.CellText(0, 0), "(BLOB)");
  EXPECT_EQ(other.model()->headerData(0, Qt::Horizontal).toString().toStdString(), "Sound");
  // Detaching the data source leaves the model with no rows.
  other.SetDataSource(nullptr);
  EXPECT_EQ(other.model()->rowCount(), 0);
}

TEST_F(GridOnCatalogue, ScreenshotIsNotBlank) {
  grid.show();
  QApplication::processEvents();
  // More than one colour means the offscreen picture is not a single flat fill.
  EXPECT_GT(DistinctColours(grid), 1);
}

}  // namespace
