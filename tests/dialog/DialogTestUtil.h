// What the dialog tests share: the Qt application, a catalogue-shaped
// dataset held in memory, and the steps a user takes in the dialog.
#pragma once

#include <QApplication>
#include <QTabBar>
#include <QCheckBox>
#include <QImage>
#include <QLineEdit>
#include <QTableWidget>
#include <QSet>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "MemDataSet.h"
#include "SampleTables.h"
#include "ScriptedDesktop.h"
#include "UserInput.h"
#include "WwfltdlgForm.h"

// The catalogue's four fields with a few rows.
inline std::vector<TMemDataSet::Column> CatalogueColumns() {
  return {{"CATEGORY", ftSmallint}, {"TITLE", ftString, 24}, {"KEYWORDS", ftString, 240}, {"WAV", ftBlob}};
}

inline void AddCatalogueRows(TMemDataSet& data) {
  data.AddRow({"100", "Dog bark", "dog barking loud", std::nullopt});
  data.AddRow({"100", "Cat meow", "cat meowing", std::nullopt});
  data.AddRow({"300", "Cannon", "explosion gun big", std::nullopt});
  data.AddRow({"500", "Drill", "machine drill", std::nullopt});
  data.AddRow({"600", "Rain", "rain water dog", std::nullopt});
}

// The dialog treats a table dataset apart from other kinds; this one
// answers as the catalogue table does.
class CatalogueTable : public TMemDataSet {
public:
  CatalogueTable() : TMemDataSet(CatalogueColumns()) { AddCatalogueRows(*this); }
  const char* ClassName() const override { return "TwwTable"; }
  bool InheritsFrom(std::string_view className) const override {
    return SameTextAscii(className, "TTable") || SameTextAscii(className, "TwwTable") ||
           TMemDataSet::InheritsFrom(className);
  }
};

// Shows the dialog the way a modal run does and lets it be activated.
inline void ShowAndActivate(TForm& form) {
  form.show();
  form.activateWindow();
  QApplication::processEvents();
  if (auto* dlg = dynamic_cast<TwwFilterDlg*>(&form); dlg != nullptr && !dlg->FActivated) dlg->FormActivate();
}

// A user's steps, through the input path a person uses.
// A click on tab `index` of a tab row, where the tab is drawn.
inline void ClickTab(QTabBar* tabs, int index) {
  ASSERT_LT(index, tabs->count());
  usertest::Click(tabs, tabs->tabRect(index).center());
}

inline void ClickField(TwwFilterDlg& dlg, const std::string& name) {
  ASSERT_TRUE(usertest::ClickItem(dlg.FieldsListBox, QString::fromStdString(name))) << name;
}

// A click into the edit, everything in it selected, then the keys.
inline void TypeInto(QLineEdit* edit, const std::string& text) {
  usertest::Click(edit);
  usertest::Key(Qt::Key_A, Qt::ControlModifier, edit);
  if (text.empty()) usertest::Key(Qt::Key_Delete, Qt::NoModifier, edit);
  else usertest::Type(QString::fromStdString(text), edit);
}

inline std::vector<std::string> ListItems(const TwwFilterDlg& dlg) {
  std::vector<std::string> items;
  for (int i = 0; i < dlg.FieldsListBox->count(); ++i) items.push_back(dlg.FieldsListBox->item(i)->text().toStdString());
  return items;
}

inline std::string Text(const QLineEdit* edit) { return edit->text().toStdString(); }
