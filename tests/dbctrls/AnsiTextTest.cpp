// The grid and the lookup dialog over a table whose field names and values
// hold letters of the ANSI code page (1252) beyond ASCII: titles and cells
// show those letters, and the lookup's chooser and search take them.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>

#include "DBGrids.h"
#include "ParadoxWriter.h"
#include "SampleTables.h"
#include "ScratchDrive.h"
#include "ScriptedDesktop.h"
#include "UserInput.h"
#include "WwSearchDialog.h"

// Qt's text, in a failure message.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace {

const std::string kSizeField = "Gr\xF6\xDF" "e";         // Größe
const QString kSizeShown = QString::fromUtf8("Gr\xC3\xB6\xC3\x9F" "e");

class AccentedTable : public ::testing::Test {
protected:
  void SetUp() override {
    TestApp();
    pdxw::TableWriter writer({{"NAME", 0x01, 20}, {kSizeField, 0x01, 10}});
    writer.add({std::string("Dog bark"), std::string("klein")});
    writer.add({std::string("Caf\xE9 cr\xE8me"), std::string("gro\xDF")});
    writer.add({std::string("Zebra"), std::string("mittel")});
    writer.write((folder.path() / "accents.db").string());
    for (TwwTable* t : {&browsed, &shadow}) {
      t->SetDatabaseName(folder.path().string());
      t->SetTableName("accents.db");
      t->SetReadOnly(true);
      t->Open();
    }
  }

  testsupport::ScratchFolder folder{"dbctrls-accents"};
  winhost::ScriptedDesktop desk;
  TwwTable browsed;
  TwwTable shadow;
};

TEST_F(AccentedTable, GridTitlesAndCellsShowTheLetters) {
  TwwDataSource source;
  source.SetDataSet(&browsed);
  TDBGrid grid;
  grid.AddColumn(kSizeField, 80);
  grid.AddColumn("NAME", 120, "Cat\xE9gorie");  // a title of its own, in the code page
  grid.SetDataSource(&source);
  const QAbstractItemModel* model = grid.model();
  EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), kSizeShown);
  EXPECT_EQ(model->headerData(1, Qt::Horizontal).toString(), QString::fromUtf8("Cat\xC3\xA9gorie"));
  EXPECT_EQ(model->index(1, 0).data().toString(), QString::fromUtf8("gro\xC3\x9F"));
  EXPECT_EQ(model->index(1, 1).data().toString(), QString::fromUtf8("Caf\xC3\xA9 cr\xC3\xA8me"));
  grid.SetDataSource(nullptr);
}

TEST_F(AccentedTable, TheLookupSearchesByAnAccentedFieldForATypedAccentedValue) {
  TwwSearchDialog lookup;
  lookup.SearchTable = &browsed;
  lookup.ShadowSearchTable = &shadow;
  lookup.Caption = "Search";
  lookup.Selected = {{kSizeField, 10, kSizeField}, {"NAME", 20, "NAME"}};
  QString chooser;
  desk.modalAnswers.push_back([&](TForm& f) {
    auto& form = dynamic_cast<TwwSearchDlgForm&>(f);
    usertest::ShowWindow(&form);
    chooser = form.SearchByCombo->currentText();
    usertest::Click(form.SearchEdit);
    usertest::Type(QString::fromUtf8("gro\xC3\x9F"), &form);
    desk.advance(2000);
    usertest::Click(form.OKBtn);
    return form.ModalResult();
  });
  lookup.Execute();
  EXPECT_EQ(chooser, kSizeShown);
  EXPECT_EQ(browsed.FieldByName("NAME").AsString(), "Caf\xE9 cr\xE8me");
}

}  // namespace
