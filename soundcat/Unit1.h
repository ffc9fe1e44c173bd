// The catalogue browser's main window: the grid of the sound-effects
// catalogue, the category buttons, the player bar and the menu.
#pragma once

#include <memory>
#include <string>

#include "DBGrids.h"
#include "DBTables.h"
#include "Gui.h"
#include "PDBMultiMedia.h"
#include "WwSearchDialog.h"
#include "Wwfltdlg.h"


// The form's settings: what its resource held, each of which the program's
// section of the platform config file may override.
struct TForm1Settings {
  std::string SessionPassword = "plinth";
  std::string DatabaseName = "sound";
  std::string TableName = "noisebin.db";
  std::string PathForTempFile;  // Windows form; empty: a private folder of the user's

  // The "soundcat" settings: Password, DatabaseName, TableName, PathForTempFile.
  static TForm1Settings FromProgramSettings();
};

class TForm1 : public TForm {
  Q_OBJECT
public:
  explicit TForm1(const TForm1Settings& settings = TForm1Settings::FromProgramSettings(), QWidget* owner = nullptr);
  ~TForm1() override;

  TMainMenu* MainMenu1;
  TSaveDialog* SaveDialog1;
  TPDBMultiMedia* PDBMultiMedia1;
  TPDBMediaPlayer* PDBMediaPlayer1;
  TBevel* Bevel1;
  TLabel* Label1;
  TLabel* Label2;
  TMenuItem* File1;
  TMenuItem* Save1;
  TMenuItem* Exit1;
  TDBGrid* DBGrid1;
  TBitBtn* BitBtn1;
  TBitBtn* BitBtn2;
  TBitBtn* BitBtn3;
  TBitBtn* BitBtn4;
  TBitBtn* BitBtn5;
  TBitBtn* BitBtn6;
  TBitBtn* BitBtn7;
  TBitBtn* BitBtn8;
  TBitBtn* BitBtn9;
  TBitBtn* BitBtn10;
  TMenuItem* Help1;
  TMenuItem* Contents1;
  TMenuItem* About1;
  TMenuItem* Search1;
  TMenuItem* Lookup1;
  TwwSearchDialog* wwSearchDialog1;
  TwwDataSource* wwDataSource1;
  TwwTable* wwTable1;
  TwwTable* wwTable2;
  TwwFilterDialog* wwFilterDialog1;
  TMenuItem* CustomFilter1;

  // The persistent fields of wwTable1 (while it is open).
  TField* wwTable1CATEGORY() const;
  TField* wwTable1TITLE() const;
  TField* wwTable1KEYWORDS() const;
  TField* wwTable1WAV() const;

  void FormCreate(TObject* Sender);
  void BitBtn1Click(TObject* Sender);
  void BitBtn2Click(TObject* Sender);
  void BitBtn3Click(TObject* Sender);
  void BitBtn4Click(TObject* Sender);
  void BitBtn5Click(TObject* Sender);
  void BitBtn6Click(TObject* Sender);
  void BitBtn7Click(TObject* Sender);
  void BitBtn8Click(TObject* Sender);
  void BitBtn9Click(TObject* Sender);
  void BitBtn10Click(TObject* Sender);
  void Save1Click(TObject* Sender);
  void Exit1Click(TObject* Sender);
  void CustomFilter1Click(TObject* Sender);
  void Lookup1Click(TObject* Sender);
  void Contents1Click(TObject* Sender);
  void About1Click(TObject* Sender);

private:
  // One row of the category table.
  void ShowCategory(const char* filterText, const char* labelText);
  void BuildMenu();
  void BuildControls();
  void BuildData(const TForm1Settings& settings);

  std::string sessionPassword_;
  // Freed in reverse: the filter component, the data source, then the tables.
  std::unique_ptr<TwwTable> table1_;
  std::unique_ptr<TwwTable> table2_;
  std::unique_ptr<TwwDataSource> dataSource_;
  std::unique_ptr<TwwFilterDialog> filterDialog_;
};

extern TForm1* Form1;
