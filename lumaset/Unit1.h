// lumaset's main window: the screen savers on the CD, Install, Close, About,
// Help and the clock.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ClockStatus.h"
#include "Controls.h"
#include "Forms.h"
#include "UnZipperUse.h"
#include "Vorunbtn.h"

// One screen saver of the CD: radio item i installs row i.
struct TScreenSaver {
  const char* Title;
  const char* ArchiveName;  // in the CD folder
  const char* ProgramName;  // the setup program the archive holds
};
extern const TScreenSaver ScreenSavers[9];

// The settings file and its keys.
extern const char* const SettingsFileName;        // "quillow.ini"
extern const char* const DefaultCDPath;           // "d:\data"
extern const char* const DefaultExtractPath;      // "c:\"
extern const char* const DefaultArchivePassword;  // the archive password unless configured
extern const char* const CDPrompt;

class TForm1 : public TForm {
  Q_OBJECT
public:
  explicit TForm1(QWidget* owner = nullptr);
  ~TForm1() override;

  TRadioGroup* RadioGroup1;
  TBitBtn* BitBtn2;
  TRzClockStatus* RzClockStatus1;
  TBitBtn* BitBtn3;
  TBitBtn* BitBtn4;
  TVoRunButton* VoRunButton1;
  TAbUnZipper* AbUnZipper1;

  void FormCreate(TObject* Sender);
  void BitBtn3Click(TObject* Sender);
  void BitBtn4Click(TObject* Sender);
  void RadioGroup1Click(TObject* Sender);
  void VoRunButton1Click(TObject* Sender);

private:
  // What the current install has seen of its entries.
  lumaset::TEntryReport report_;
};
