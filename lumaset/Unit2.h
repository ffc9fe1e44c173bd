// The about box.
#pragma once

#include "Controls.h"
#include "Forms.h"

// Every control is created in the constructor and parented to the form's client area or its panel.
class TAboutBox : public TForm {
  Q_OBJECT
public:
  explicit TAboutBox(QWidget* owner = nullptr);

  TPanel* Panel1;
  TImage* ProgramIcon;
  TLabel* ProductName;
  TLabel* Version;
  TLabel* Copyright;
  TLabel* Comments;
  TBitBtn* OKButton;
};
