// soundcat over a catalogue whose titles, keywords and one field name hold
// letters beyond ASCII in the ANSI code page (1252), used as a person uses
// it: the grid shows them, the lookup finds them, a typed accented value
// narrows the rows, the summary words it, and a criterion goes through the
// criteria dialog and comes back byte for byte.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QFileDialog>
#include <QLineEdit>
#include <QTimer>
#include <QListWidget>
#include <QTableWidget>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "Desktop.h"
#include "ParadoxWriter.h"
#include "SoundcatFixture.h"
#include "Unit1.h"
#include "UserInput.h"
#include "WwSearchDialog.h"
#include "WwfltdlgForm.h"
#include "Wwfltvw.h"

// Qt's text, in a failure message.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace {

// The code page's bytes, and the same text as Qt holds it.
const std::string kCafeAnsi = "caf\xE9";                  // café
const std::string kGroesseAnsi = "Gr\xF6\xDF" "e";        // Größe
const std::string kGrossAnsi = "gro\xDF";                  // groß
const std::string kEteAnsi = "\xC9t\xE9";                  // Été
const QString kCafe = QString::fromUtf8("caf\xC3\xA9");
const QString kCafeCreme = QString::fromUtf8("Caf\xC3\xA9 cr\xC3\xA8me");
const QString kGroesse = QString::fromUtf8("Gr\xC3\xB6\xC3\x9F" "e");
const QString kGross = QString::fromUtf8("gro\xC3\x9F");

struct Row {
  int category;
  std::string title, keywords, size;
};

// A sound of two samples, 8-bit mono.
std::string TinyWave() {
  auto le = [](std::string& o, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) o += char(v >> (8 * i));
  };
  std::string o = "RIFF";
  le(o, 36 + 2, 4);
  o += "WAVEfmt ";
  le(o, 16, 4), le(o, 1, 2), le(o, 1, 2), le(o, 11025, 4), le(o, 11025, 4), le(o, 1, 2), le(o, 8, 2);
  o += "data";
  le(o, 2, 4);
  return o + "\x80\x80";
}

// The lookup searches a table without indexes in KEYWORDS order, the order of
// the bytes: "café" read as UTF-8 bytes would land on "cafè".
const std::vector<Row> kRows = {
    {200, "Cafeteria", "cafeteria trays noise", "mittel"},
    {100, "Caf\xE9 cr\xE8me", "caf\xE9 tasse cuill\xE8re", kGrossAnsi},
    {400, "Caf\xE8 amb llet", "caf\xE8 catal\xE0", "mittel"},
    {300, "Dog bark", "dog bark woof", "klein"},
    {600, "\xC9t\xE9 storm", "orage \xE9t\xE9 pluie", kGrossAnsi},
    {900, "Zebra", "zebra stripes", "klein"},
};

class AccentedCatalogue : public testsupport::SoundcatFixture {
protected:
  AccentedCatalogue() : SoundcatFixture("soundcat_form_checks") {}

  void SetUp() override {
    SoundcatFixture::SetUp();
    if (HasFatalFailure()) return;
    const std::filesystem::path folder = root_ / "accents";
    std::filesystem::create_directories(folder);
    pdxw::Options options;
    options.password = "plinth";
    pdxw::TableWriter writer({{"CATEGORY", 0x03, 2},
                              {"TITLE", 0x01, 24},
                              {"KEYWORDS", 0x01, 240},
                              {"WAV", 0x0D, 250},
                              {kGroesseAnsi, 0x01, 10}},
                             options);
    for (const Row& r : kRows) writer.add({int64_t(r.category), r.title, r.keywords, TinyWave(), r.size});
    writer.write((folder / "accents.db").string());
    settings.DatabaseName = folder.string();
    settings.TableName = "accents.db";
    StartProgram();
  }

  void StartProgram() {
    usertest::ShowWindow(&MakeForm(settings));
    ASSERT_TRUE(form->wwTable1->Active());
  }

  TForm1Settings settings;

  // The texts the main grid shows in its TITLE column, top to bottom.
  std::vector<QString> GridTitles() const {
    std::vector<QString> titles;
    const QAbstractItemModel* model = form->DBGrid1->model();
    for (int row = 0; row < model->rowCount(); ++row) titles.push_back(model->index(row, 0).data().toString());
    return titles;
  }
};

TEST_F(AccentedCatalogue, TheGridShowsTheCataloguesLetters) {
  const std::vector<QString> titles = GridTitles();
  ASSERT_EQ(titles.size(), kRows.size());
  EXPECT_EQ(titles[1], kCafeCreme);
  EXPECT_EQ(titles[4], QString::fromUtf8("\xC3\x89t\xC3\xA9 storm"));
  EXPECT_EQ(form->DBGrid1->model()->index(1, 1).data().toString(),
            QString::fromUtf8("caf\xC3\xA9 tasse cuill\xC3\xA8re"));
}

TEST_F(AccentedCatalogue, TheLookupFindsATypedAccentedWord) {
  OnModal([&](TForm& f) {
    auto& dlg = dynamic_cast<TwwSearchDlgForm&>(f);
    usertest::Click(dlg.SearchEdit);
    usertest::Type(kCafe, &dlg);
    desk.advance(2000);  // the typing pause runs out
    usertest::Click(dlg.OKBtn);
    return dlg.ModalResult();
  });
  Menu('s', 'l');
  EXPECT_EQ(form->wwTable1->FieldByName("TITLE").AsString(), "Caf\xE9 cr\xE8me");
}

// Custom Filter with `type` typed for the field `field` of the list.
void TypeCriterion(TwwFilterDlg& dlg, const QString& field, const QString& type) {
  EXPECT_TRUE(usertest::ClickItem(dlg.FieldsListBox, field)) << field.toStdString() << " is not listed";
  EXPECT_EQ(dlg.FieldCriteria->title(), field);
  usertest::Click(dlg.FilterValueEdit);
  usertest::Type(type, &dlg);
}

TEST_F(AccentedCatalogue, ATypedAccentedValueNarrowsTheRowsAndTheSummaryShowsIt) {
  std::vector<QString> summary;
  OnModal([&](TForm& f) {
    auto& dlg = dynamic_cast<TwwFilterDlg&>(f);
    TypeCriterion(dlg, QStringLiteral("KEYWORDS"), kCafe);
    OnModal([&](TForm& view) {
      QTableWidget* grid = dynamic_cast<TwwFilterDialogView&>(view).StringGrid1;
      for (int col = 0; col < 3; ++col) summary.push_back(grid->item(1, col)->text());
      return mrOk;
    });
    usertest::Click(dlg.ViewButton);
    usertest::Click(dlg.FOKButton);
    return dlg.ModalResult();
  });
  Menu('s', 'c');
  EXPECT_EQ(GridTitles(), std::vector<QString>{kCafeCreme});
  EXPECT_EQ(summary, (std::vector<QString>{QStringLiteral("KEYWORDS"), QStringLiteral("Partial Match at Beginning"),
                                           kCafe}));
  ASSERT_EQ(form->wwFilterDialog1->Criteria().size(), 1u);
  EXPECT_EQ(form->wwFilterDialog1->Criteria()[0]->FilterValue, kCafeAnsi);
}

TEST_F(AccentedCatalogue, AFieldWithAnAccentedLabelIsListedAndFilters) {
  std::vector<QString> listed;
  OnModal([&](TForm& f) {
    auto& dlg = dynamic_cast<TwwFilterDlg&>(f);
    for (int i = 0; i < dlg.FieldsListBox->count(); ++i) listed.push_back(dlg.FieldsListBox->item(i)->text());
    TypeCriterion(dlg, kGroesse, kGross);
    usertest::Click(dlg.FOKButton);
    return dlg.ModalResult();
  });
  Menu('s', 'c');
  EXPECT_EQ(listed, (std::vector<QString>{QStringLiteral("CATEGORY"), QStringLiteral("TITLE"),
                                          QStringLiteral("KEYWORDS"), kGroesse}));
  EXPECT_TRUE(desk.messageDialogs.empty()) << desk.messageDialogs.front().text;
  EXPECT_EQ(GridTitles(), (std::vector<QString>{kCafeCreme, QString::fromUtf8("\xC3\x89t\xC3\xA9 storm")}));
}

// A criterion set before holds the code page's bytes: the dialog shows it as
// the letters they stand for, and OK without a change gives back the same
// bytes, still in force.
TEST_F(AccentedCatalogue, ARoundTripThroughTheDialogLeavesTheCriterionAsItWas) {
  struct Case {
    const char* name;
    std::string label;
    TwwFilterMatchType matchType;
    std::string value;
    QString shownValue;
    int rows;
  };
  const Case cases[] = {
      {"value on TITLE", "TITLE", fdMatchStart, kEteAnsi, QString::fromUtf8("\xC3\x89t\xC3\xA9"), 1},
      {"value on the accented field", kGroesseAnsi, fdMatchExact, kGrossAnsi, kGross, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartProgram();  // the criterion is the program's first
    auto criterion = std::make_unique<TwwFieldInfo>();
    criterion->DisplayLabel = c.label;
    criterion->MatchType = c.matchType;
    criterion->FilterValue = c.value;
    TwwFieldInfoList criteria;
    criteria.push_back(std::move(criterion));
    form->wwFilterDialog1->SetCriteria(std::move(criteria));
    QString shown, field;
    OnModal([&](TForm& f) {
      auto& dlg = dynamic_cast<TwwFilterDlg&>(f);
      shown = dlg.FilterValueEdit->text();
      field = dlg.FieldCriteria->title();
      usertest::Click(dlg.FOKButton);
      return dlg.ModalResult();
    });
    Menu('s', 'c');
    EXPECT_EQ(shown, c.shownValue);
    EXPECT_EQ(winhost::toAnsi(field), c.label);
    ASSERT_EQ(form->wwFilterDialog1->Criteria().size(), 1u);
    const TwwFieldInfo& after = *form->wwFilterDialog1->Criteria()[0];
    EXPECT_EQ(after.DisplayLabel, c.label);
    EXPECT_EQ(after.FilterValue, c.value);
    EXPECT_EQ(form->wwTable1->RecordCount(), c.rows);
  }
}

// File > Save in the real save dialog: the name it proposes shows in its
// letters, and the name the user types is the program's name for the file in
// the code page and the host's name for it in UTF-8.
TEST_F(AccentedCatalogue, TheSaveDialogTakesAnAccentedNameTheUserTypes) {
  QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
  const QAbstractItemModel* model = form->DBGrid1->model();
  usertest::Click(form->DBGrid1->viewport(), form->DBGrid1->visualRect(model->index(1, 0)).center());
  ASSERT_EQ(form->wwTable1->FieldByName("TITLE").AsString(), "Caf\xE9 cr\xE8me");
  form->SaveDialog1->InitialDir = "T:\\";
  form->SaveDialog1->FileName = "T:\\" + kGroesseAnsi + ".wav";
  QString proposed;
  bool typed = false;
  QTimer person;
  person.setInterval(20);
  QObject::connect(&person, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr || typed) return;
    auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (edit == nullptr || !edit->isVisible()) return;
    typed = true;
    proposed = edit->text();
    usertest::Click(edit);
    edit->selectAll();
    usertest::Type(kCafe + QStringLiteral(".wav"), dialog);
    usertest::Key(Qt::Key_Return, Qt::NoModifier, dialog);
  });
  person.start();
  winhost::Desktop* scripted = winhost::installDesktop(nullptr);  // the real dialogs from here
  Menu('f', 's');
  winhost::installDesktop(scripted);
  person.stop();
  ASSERT_TRUE(typed) << "no save dialog came up";
  EXPECT_EQ(proposed, kGroesse + QStringLiteral(".wav"));
  EXPECT_EQ(form->SaveDialog1->FileName, "T:\\" + kCafeAnsi + ".wav");
  std::ifstream saved(root_ / "caf\xC3\xA9.wav", std::ios::binary);
  ASSERT_TRUE(saved) << "no file under the host's spelling of the name";
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(saved), {}), TinyWave());
}

}  // namespace
