// The about box.
#pragma once

#include "Gui.h"

class TAboutBox1 : public TForm {
  Q_OBJECT
public:
  explicit TAboutBox1(QWidget* owner = nullptr);

  TPanel* Panel1;
  TImage* ProgramIcon;
  TLabel* ProductName;
  TLabel* Version;
  TLabel* Copyright;
  TLabel* Comments;
  TBitBtn* OKButton;
};

// The program's picture: a loudspeaker.
QPixmap ProgramPicture(int size);
