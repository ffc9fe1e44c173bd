/*
 * Builds and drives the catalogue browser's main window. The constructor runs BuildData, BuildMenu
 * and BuildControls in that order, because the grid, the player and the handlers all use the
 * tables and data source that BuildData creates; FormCreate then opens both tables. wwTable1 feeds
 * the grid, the hidden multimedia control and the filter dialog through wwDataSource1, while
 * wwTable2 serves only as the search dialog's shadow table. The category buttons, the ALL button
 * and the Search menu change which rows wwTable1 shows, and each sets Label2 to describe them;
 * Save writes the current row's WAV field to a file.
 */
#include "Unit1.h"

#include "Badges.h"
#include "DriveMap.h"
#include "ProgramSettings.h"
#include "Unit4.h"

TForm1* Form1 = nullptr;

// Starts from the built-in defaults and replaces each one the "soundcat" section holds; every
// value call receives the current default as its fallback, so a missing key keeps the default.
TForm1Settings TForm1Settings::FromProgramSettings() {
  TForm1Settings s;
  winhost::ProgramSettings stored("soundcat");
  s.SessionPassword = stored.value("Password", s.SessionPassword);
  s.DatabaseName = stored.value("DatabaseName", s.DatabaseName);
  s.TableName = stored.value("TableName", s.TableName);
  s.PathForTempFile = stored.value("PathForTempFile", s.PathForTempFile);
  return s;
}

// Building the form ------------------------------------------------------

namespace {

// A small picture for a category button: a coloured disc with the
// category's initial.
QIcon categoryPicture(QColor colour, char initial) {
  return QIcon(winhost::BadgePicture(20, colour, colour.darker(), QString(QChar(initial))));
}

}  // namespace

TForm1::TForm1(const TForm1Settings& settings, QWidget* owner) : TForm(owner) {
  SetCaption("Clatterbox Sound Effects Collection");
  setFont(winhost::formFont());
  BuildData(settings);
  BuildMenu();
  BuildControls();
  SetClientSize(580, 394);
  CenterOnScreen();
  // FormCreate needs the tables from BuildData and Label2 from BuildControls, so it runs only
  // after both.
  winhost::runGuarded([this] { FormCreate(this); });
}

TForm1::~TForm1() {
  // The controls that follow the data source let go of it before it goes.
  PDBMultiMedia1->SetDataSource(nullptr);
  DBGrid1->SetDataSource(nullptr);
  // Form1 is cleared only if it still points at this form, so destroying some other TForm1 leaves
  // the global alone.
  if (Form1 == this) Form1 = nullptr;
}

void TForm1::BuildData(const TForm1Settings& settings) {
  sessionPassword_ = settings.SessionPassword;
  table1_ = std::make_unique<TwwTable>();
  wwTable1 = table1_.get();
  wwTable1->SetDatabaseName(settings.DatabaseName);
  wwTable1->SetTableName(settings.TableName);
  wwTable1->SetReadOnly(true);
  // A second table over the same database and table name becomes the search dialog's shadow table
  // below.
  table2_ = std::make_unique<TwwTable>();
  wwTable2 = table2_.get();
  wwTable2->SetDatabaseName(settings.DatabaseName);
  wwTable2->SetTableName(settings.TableName);
  wwTable2->SetReadOnly(true);
  dataSource_ = std::make_unique<TwwDataSource>();
  wwDataSource1 = dataSource_.get();
  wwDataSource1->SetDataSet(wwTable1);

  wwSearchDialog1 = new TwwSearchDialog(this);
  wwSearchDialog1->SearchTable = wwTable1;
  wwSearchDialog1->ShadowSearchTable = wwTable2;
  wwSearchDialog1->Caption = "Search";
  wwSearchDialog1->Selected = {{"KEYWORDS", 240, "KEYWORDS"}, {"TITLE", 24, "TITLE"}};
  wwSearchDialog1->MaxHeight = 209;
  wwSearchDialog1->ShowOKCancel = true;
  wwSearchDialog1->ShowIndexChooser = true;

  filterDialog_ = std::make_unique<TwwFilterDialog>();
  wwFilterDialog1 = filterDialog_.get();
  // Linking to a data source whose dataset is a table sets the filter method to fdByFilter, and
  // for a table SetFilterMethod accepts nothing else: any other value only shows a warning.
  wwFilterDialog1->SetDataSource(wwDataSource1);
  wwFilterDialog1->SetCaption("Custom Filter");
  wwFilterDialog1->SetFilterMethod(fdByFilter);
  wwFilterDialog1->SetSortBy(fdSortByFieldNo);
  wwFilterDialog1->SetDefaultMatchType(fdMatchStart);
  wwFilterDialog1->SetDefaultFilterBy(fdSmartFilter);
  wwFilterDialog1->SetDefaultField("KEYWORDS");
  // With fdNone, ApplyIndexRange cancels any earlier range and sets no new one, so the record
  // matcher alone decides which rows pass.
  wwFilterDialog1->SetFilterOptimization(fdNone);

  SaveDialog1 = new TSaveDialog(this);
  SaveDialog1->DefaultExt = "wav";
  SaveDialog1->Filter = "Wav|*.wav|All types|*.*";

  PDBMediaPlayer1 = new TPDBMediaPlayer(Client());
  PDBMultiMedia1 = new TPDBMultiMedia(Client());
  PDBMultiMedia1->setVisible(false);
  // Only a configured path is converted and passed on; an empty setting leaves the control's own
  // choice of temporary folder.
  if (!settings.PathForTempFile.empty())
    PDBMultiMedia1->SetPathForTempFile(winhost::ToHostPath(settings.PathForTempFile));
  PDBMultiMedia1->SetDataField("WAV");
  PDBMultiMedia1->SetMediaPlayer(PDBMediaPlayer1);
  PDBMultiMedia1->SetDataSource(wwDataSource1);
  // The player and the hidden multimedia control are linked in both directions; the multimedia
  // control follows the WAV field of wwTable1's current row.
  PDBMediaPlayer1->SetDisplay(PDBMultiMedia1);
  PDBMediaPlayer1->SetHelpContext(1200);
}

void TForm1::BuildMenu() {
  MainMenu1 = new TMainMenu(this);
  // Top-level items pass no handler and help context 0, since they only open their submenus; a
  // handler's member pointer is captured by value so each click calls it on this form.
  auto item = [this](const char* caption, int helpContext, void (TForm1::*handler)(TObject*)) {
    auto* i = new TMenuItem(MainMenu1, caption);
    i->SetHelpContext(helpContext);
    if (handler != nullptr) i->OnClick = [this, handler](TObject* sender) { (this->*handler)(sender); };
    return i;
  };
  File1 = item("&File", 0, nullptr);
  Save1 = item("&Save", 1800, &TForm1::Save1Click);
  Exit1 = item("E&xit", 1900, &TForm1::Exit1Click);
  File1->Add(Save1);
  File1->Add(Exit1);
  Search1 = item("&Search", 0, nullptr);
  CustomFilter1 = item("&Custom Filter", 1400, &TForm1::CustomFilter1Click);
  Lookup1 = item("&Lookup", 1500, &TForm1::Lookup1Click);
  Search1->Add(CustomFilter1);
  Search1->Add(Lookup1);
  Help1 = item("&Help", 0, nullptr);
  Contents1 = item("&Contents", 1600, &TForm1::Contents1Click);
  About1 = item("&About", 0, &TForm1::About1Click);
  Help1->Add(Contents1);
  Help1->Add(About1);
  MainMenu1->Items()->Add(File1);
  MainMenu1->Items()->Add(Search1);
  MainMenu1->Items()->Add(Help1);
  MainMenu1->Attach();
}

void TForm1::BuildControls() {
  QWidget* client = Client();
  Bevel1 = new TBevel(client);
  SetBounds(Bevel1, 8, 8, 569, 377);
  DBGrid1 = new TDBGrid(client);
  SetBounds(DBGrid1, 16, 16, 409, 313);
  DBGrid1->AddColumn("TITLE", 110);
  DBGrid1->AddColumn("KEYWORDS", 375);
  DBGrid1->SetHelpContext(1300);
  DBGrid1->SetDataSource(wwDataSource1);

  // A pointer to the BitBtn member lets the loop below store each new button in its own field.
  struct Button {
    TBitBtn* TForm1::*member;
    const char* caption;
    void (TForm1::*handler)(TObject*);
    QColor colour;
  };
  // In code order, top to bottom.
  const Button buttons[] = {
      {&TForm1::BitBtn1, "&Animals", &TForm1::BitBtn1Click, QColor(160, 110, 40)},
      {&TForm1::BitBtn2, "&Cartoons", &TForm1::BitBtn2Click, QColor(220, 60, 160)},
      {&TForm1::BitBtn3, "&Explosions", &TForm1::BitBtn3Click, QColor(220, 60, 20)},
      {&TForm1::BitBtn4, "&Household", &TForm1::BitBtn4Click, QColor(40, 120, 200)},
      {&TForm1::BitBtn10, "&Machines", &TForm1::BitBtn10Click, QColor(100, 100, 110)},
      {&TForm1::BitBtn5, "&Nature", &TForm1::BitBtn5Click, QColor(40, 150, 60)},
      {&TForm1::BitBtn6, "&People", &TForm1::BitBtn6Click, QColor(200, 150, 90)},
      {&TForm1::BitBtn7, "&Windows", &TForm1::BitBtn7Click, QColor(60, 60, 180)},
      {&TForm1::BitBtn8, "P&ot Luck", &TForm1::BitBtn8Click, QColor(150, 60, 200)},
  };
  // Buttons stack at x=440 from y=16, each 38 high and 40 apart: the ninth, Pot Luck, sits at
  // 16+8*40=336 and ends at 374, inside the bevel that ends at 8+377=385.
  int top = 16;
  for (const Button& b : buttons) {
    TBitBtn* button = new TBitBtn(client);
    this->*b.member = button;
    button->SetCaption(b.caption);
    // Skips a leading accelerator ampersand so the badge shows the first letter: "&Animals" gives
    // 'A', and "P&ot Luck" gives 'P' because its ampersand is not first.
    const char* name = b.caption[0] == '&' ? b.caption + 1 : b.caption;
    button->SetGlyph(categoryPicture(b.colour, name[0]));
    button->SetHelpContext(1000);
    SetBounds(button, 440, top, 121, 38);
    top += 40;
    // The buttons array lives only as long as BuildControls, so the handler is copied out rather
    // than reached through b.
    auto handler = b.handler;
    button->OnClick = [this, handler](TObject* sender) { (this->*handler)(sender); };
  }
  BitBtn9 = new TBitBtn(client);
  BitBtn9->SetCaption("A&LL");
  BitBtn9->SetHelpContext(1100);
  SetBounds(BitBtn9, 312, 336, 121, 38);
  BitBtn9->OnClick = [this](TObject* sender) { BitBtn9Click(sender); };

  // The player was made in BuildData so the multimedia control could link to it; only its
  // placement happens here.
  SetBounds(PDBMediaPlayer1, 16, 336, 85, 30);
  Label1 = new TLabel(client);
  Label1->SetCaption("Present category:");
  // 4 pixels wider than given: our font needs 86 for the caption.
  SetBounds(Label1, 104, 352, 87, 13);
  Label2 = new TLabel(client);
  Label2->SetCaption("Label2");
  // Black on red, drawn crisp as the layout's font was: smoothed, the thin
  // black strokes blend into a dark red that can hardly be read on red.
  Label2->SetColor(Qt::red);
  Label2->SetFontColor(Qt::black);
  QFont crisp = Label2->font();
  crisp.setStyleStrategy(QFont::NoAntialias);
  Label2->setFont(crisp);
  SetBounds(Label2, 192, 352, 113, 13);
  // Where the caption needs more room at the font's resolution, the category
  // beside it moves along.
  const int more = WidenToFit(Label1, Label1->text());
  Label2->move(Label2->x() + more, Label2->y());
}

// Each accessor returns null while wwTable1 is closed and looks the field up by name on every
// call, so callers such as Save1Click must check the result.
TField* TForm1::wwTable1CATEGORY() const { return wwTable1->Active() ? wwTable1->FindField("CATEGORY") : nullptr; }
TField* TForm1::wwTable1TITLE() const { return wwTable1->Active() ? wwTable1->FindField("TITLE") : nullptr; }
TField* TForm1::wwTable1KEYWORDS() const { return wwTable1->Active() ? wwTable1->FindField("KEYWORDS") : nullptr; }
TField* TForm1::wwTable1WAV() const { return wwTable1->Active() ? wwTable1->FindField("WAV") : nullptr; }

// Handlers ---------------------------------------------------------------

void TForm1::FormCreate(TObject*) {
  // The password goes to the session before either table is opened, so both opens can find it.
  Session().AddPassword(sessionPassword_);
  wwTable1->Open();
  wwTable2->Open();
  Label2->SetCaption("ALL Sound Effects");
}

// Empties the filter dialog's stored criteria, then sets the filter expression before turning
// Filtered on; the Animals button, for example, ends with CATEGORY=100 in force and "Animals" in
// Label2.
void TForm1::ShowCategory(const char* filterText, const char* labelText) {
  wwFilterDialog1->ClearFilter();
  wwTable1->SetFilter(filterText);
  wwTable1->SetFiltered(true);
  Label2->SetCaption(labelText);
}

void TForm1::BitBtn1Click(TObject*) { ShowCategory("CATEGORY=100", "Animals"); }
void TForm1::BitBtn2Click(TObject*) { ShowCategory("CATEGORY=200", "Cartoons"); }
void TForm1::BitBtn3Click(TObject*) { ShowCategory("CATEGORY=300", "Explosions and guns"); }
void TForm1::BitBtn4Click(TObject*) { ShowCategory("CATEGORY=400", "Household"); }
void TForm1::BitBtn10Click(TObject*) { ShowCategory("CATEGORY=500", "Machines"); }
void TForm1::BitBtn5Click(TObject*) { ShowCategory("CATEGORY=600", "Nature"); }
void TForm1::BitBtn6Click(TObject*) { ShowCategory("CATEGORY=700", "People"); }
void TForm1::BitBtn7Click(TObject*) { ShowCategory("CATEGORY=800", "Windows"); }
void TForm1::BitBtn8Click(TObject*) { ShowCategory("CATEGORY=900", "Pot Luck"); }

void TForm1::BitBtn9Click(TObject*) {
  wwFilterDialog1->ClearFilter();
  // The last category expression stays set on the table but no longer limits the rows once
  // Filtered is off.
  wwTable1->SetFiltered(false);
  Label2->SetCaption("ALL Sound Effects");
}

// The sound is read before anything is written, and goes to the chosen file
// by way of a temporary file beside it, so a failure leaves what stood there.
void TForm1::Save1Click(TObject*) {
  TField* wav = wwTable1WAV();
  // A closed table gives a null field; either that or an empty table is reported in a message box,
  // not thrown.
  if (wav == nullptr || wwTable1->IsEmpty()) {
    Application->MessageBox("There is no current sound to save.", {}, MB_OK | MB_ICONINFORMATION);
    return;
  }
  // The blob is read before the save dialog opens, so a row without a sound is reported without
  // asking for a file name.
  std::vector<uint8_t> sound = wav->BlobBytes();
  if (sound.empty()) {
    Application->MessageBox("The current row holds no sound to save.", {}, MB_OK | MB_ICONINFORMATION);
    return;
  }
  if (!SaveDialog1->Execute()) return;
  std::filesystem::path target = winhost::ToHostPath(SaveDialog1->FileName);
  // A name that ToHostPath cannot turn into a path raises an Exception that quotes the name as the
  // user typed it.
  if (target.empty()) throw Exception("Cannot create file " + SaveDialog1->FileName);
  winhost::media::writeFileReplacing(target, sound, SaveDialog1->FileName);
}

void TForm1::Exit1Click(TObject*) { Close(); }

void TForm1::CustomFilter1Click(TObject*) {
  wwFilterDialog1->Execute();
  Label2->SetCaption("User entered filter");
}

void TForm1::Lookup1Click(TObject*) {
  // Filtering is turned off before the search dialog runs, so every row is shown while searching;
  // the stored filter criteria are left as they are.
  wwTable1->SetFiltered(false);
  Label2->SetCaption("ALL Soundeffects");
  wwSearchDialog1->Execute();
}

void TForm1::Contents1Click(TObject*) { Application->HelpCommand(HELP_CONTENTS, 0); }

void TForm1::About1Click(TObject*) {
  // A new box is built for each showing, with no owner, and released once ShowModal returns.
  auto* box = new TAboutBox1(nullptr);
  box->ShowModal();
  box->Release();
}
