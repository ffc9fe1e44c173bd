#include "Unit1.h"

#include <QFont>
#include <functional>
#include <optional>

#include "Dialogs.h"
#include "IniFiles.h"
#include "Pictures.h"
#include "ProgramSettings.h"
#include "Unit2.h"
#include "Util.h"

const TScreenSaver ScreenSavers[9] = {
    {"Cosy Fireplace", "fireplc.zip", "fireset.exe"},
    {"Starry Night", "starry.zip", "starset.exe"},
    {"Aquarium", "aquarium.zip", "aquaset.exe"},
    {"Falling Snow", "snowfall.zip", "snowset.exe"},
    {"Autumn Leaves", "leaves.zip", "leafset.exe"},
    {"Kitten Parade", "kittens.zip", "kitset.exe"},
    {"Rainy Window", "rainwin.zip", "rainset.exe"},
    {"Lighthouse", "lighthse.zip", "lightset.exe"},
    {"Garden Birds", "birds.zip", "birdset.exe"},
};

const char* const SettingsFileName = "quillow.ini";
const char* const DefaultCDPath = "d:\\data";
const char* const DefaultExtractPath = "c:\\";
const char* const DefaultArchivePassword = "quetzal\\";
const char* const CDPrompt = "Please Be Sure To Insert The Snugglenook Screen Saver CD Into Your CD-ROM Drive";

namespace {

AnsiString NamePart(AnsiString name) {
  for (char& c : name) {
    if (c == '/') c = '\\';
  }
  std::size_t cut = name.find_last_of("\\:");
  return cut == AnsiString::npos ? name : name.substr(cut + 1);
}

bool SameTextAscii(const AnsiString& a, const AnsiString& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Runs Step; what it raises fails the install of the saver, said as every
// failed install is.
void notInstalledUnless(const TScreenSaver& saver, const std::function<void()>& Step) {
  try {
    Step();
  } catch (const Exception& e) {
    throw Exception(Format("%s was not installed: %s", {AnsiString(saver.Title), e.Message()}));
  }
}

}  // namespace

TForm1::TForm1(QWidget* owner) : TForm(owner) {
  SetCaption("Snugglenook Screen Savers");
  SetFormSize(583, 422);
  setFont(winhost::formFont());
  setWindowIcon(QIcon(lumaset::ProgramPicture()));

  RadioGroup1 = new TRadioGroup(Client());
  SetBounds(RadioGroup1, 8, 8, 553, 305);
  RadioGroup1->SetCaption("Select the screen saver to install");
  RadioGroup1->SetColumns(2);
  std::vector<std::string> titles;
  for (const TScreenSaver& s : ScreenSavers) titles.emplace_back(s.Title);
  RadioGroup1->SetItems(titles);
  RadioGroup1->SetItemIndex(0);
  RadioGroup1->OnClick = [this](TObject* Sender) { RadioGroup1Click(Sender); };

  BitBtn2 = new TBitBtn(Client());
  SetBounds(BitBtn2, 384, 328, 113, 25);
  BitBtn2->SetKind(bkClose);

  RzClockStatus1 = new TRzClockStatus(Client());
  // 5 pixels wider than given, to the left: our font needs them for the
  // longest date and time. At other font resolutions it grows to the left as
  // far as the longest text needs.
  SetBounds(RzClockStatus1, 331, 368, 235, 20);
  RzClockStatus1->SetFormat("dddddd tt");
  RzClockStatus1->SetBorderWidth(1);
  WidenToFit(RzClockStatus1, RzClockStatus1->WidestText(), Qt::RightEdge);

  BitBtn3 = new TBitBtn(Client());
  SetBounds(BitBtn3, 264, 328, 113, 25);
  BitBtn3->SetCaption("&About");
  BitBtn3->SetGlyph(QIcon(lumaset::AboutGlyph()));
  BitBtn3->OnClick = [this](TObject* Sender) { BitBtn3Click(Sender); };

  BitBtn4 = new TBitBtn(Client());
  SetBounds(BitBtn4, 144, 328, 113, 25);
  BitBtn4->SetCaption("&Help");
  BitBtn4->SetGlyph(QIcon(lumaset::HelpGlyph()));
  BitBtn4->OnClick = [this](TObject* Sender) { BitBtn4Click(Sender); };

  VoRunButton1 = new TVoRunButton(Client());
  SetBounds(VoRunButton1, 8, 328, 129, 25);
  VoRunButton1->SetCaption("&Install");
  VoRunButton1->SetGlyph(lumaset::InstallGlyph(), 2);
  VoRunButton1->ExeState = wsNormal;
  VoRunButton1->WaitUntilDone = false;
  VoRunButton1->OnClick = [this](TObject* Sender) { VoRunButton1Click(Sender); };

  // The archive password is a setting of the program, by default the one
  // the form was built with.
  AbUnZipper1 = lumaset::CreateUnZipper(
      this, winhost::ProgramSettings("lumaset").value("Password", DefaultArchivePassword), &report_);

  CenterOnScreen();
  winhost::runGuarded([this] { FormCreate(this); });
}

TForm1::~TForm1() { lumaset::FreeUnZipper(AbUnZipper1); }

void TForm1::FormCreate(TObject*) { Application->SetHelpFile(ExeDirFile("saver.hlp")); }

void TForm1::BitBtn3Click(TObject*) {
  auto* box = new TAboutBox(nullptr);
  box->ShowModal();
  box->Release();
}

void TForm1::BitBtn4Click(TObject*) { Application->HelpCommand(HELP_FINDER, 0); }

void TForm1::RadioGroup1Click(TObject*) {}

void TForm1::VoRunButton1Click(TObject*) {
  // Nothing of an earlier install may be started by this one.
  VoRunButton1->ExeFile.clear();
  MessageDlg(CDPrompt, mtInformation, {mbOK}, 0);

  AnsiString cdPath, extractPath;
  {
    TIniFile ini(SettingsFileName);
    cdPath = ini.ReadString("Z", "CDpath", DefaultCDPath);
    extractPath = ini.ReadString("Z", "ExtractPath", DefaultExtractPath);
  }

  TCursor saved = Screen->Cursor();
  Screen->SetCursor(crHourGlass);
  try {
    int index = RadioGroup1->ItemIndex();
    if (index >= 0 && index < 9) {
      const TScreenSaver& saver = ScreenSavers[index];
      report_ = {};
      // An archive that is there but cannot be read (cut short, not a ZIP)
      // fails the install of its screen saver, said as every failed install is.
      notInstalledUnless(saver, [&] { lumaset::SetArchive(AbUnZipper1, QualifyFileName(saver.ArchiveName, cdPath)); });
      lumaset::SetBaseDirectory(AbUnZipper1, extractPath);
      // The extract folder gets the archive's files only once all of them are
      // out and checked: an install that fails leaves it as it was.
      std::optional<lumaset::TStagedExtraction> staged;
      notInstalledUnless(saver, [&] { staged.emplace(AbUnZipper1); });
      staged->Extract();

      // A failed entry, or a setup program that this run did not extract,
      // ends the install: nothing half-installed or left over is started.
      if (!report_.Failures.empty()) {
        AnsiString text = Format("%s was not installed: ", {AnsiString(saver.Title)});
        for (std::size_t i = 0; i < report_.Failures.size(); ++i) {
          text += (i > 0 ? "; " : "") + report_.Failures[i];
        }
        throw Exception(text);
      }
      bool setupExtracted = false;
      for (const AnsiString& name : report_.Started) {
        if (SameTextAscii(NamePart(name), saver.ProgramName)) setupExtracted = true;
      }
      if (!setupExtracted) {
        throw Exception(Format("%s was not installed: the archive %s holds no setup program %s",
                               {AnsiString(saver.Title), lumaset::ArchiveFileName(AbUnZipper1), AnsiString(saver.ProgramName)}));
      }
      AnsiString inTheWay;
      bool moved = false;
      notInstalledUnless(saver, [&] { moved = staged->MoveIntoPlace(inTheWay); });
      if (!moved) {
        throw Exception(Format("%s was not installed: %s is in the way", {AnsiString(saver.Title), inTheWay}));
      }
      VoRunButton1->ExeFile = QualifyFileName(saver.ProgramName, extractPath);
    }
  } catch (...) {
    Screen->SetCursor(saved);
    throw;
  }
  Screen->SetCursor(saved);
}
