/*
 * Builds the about box in code: a panel holding the program picture and four captions, with an OK
 * button below it. The box is centred on screen and closes when OK or Escape is pressed.
 */
#include "Unit2.h"

#include "Pictures.h"

TAboutBox::TAboutBox(QWidget* owner) : TForm(owner) {
  SetCaption("About Snugglenook Screen Savers");
  SetClientSize(331, 213);
  setWindowFlag(Qt::Dialog);

  Panel1 = new TPanel(Client());
  SetBounds(Panel1, 8, 8, 315, 161);
  ProgramIcon = new TImage(Panel1);
  SetBounds(ProgramIcon, 8, 8, 65, 57);
  ProgramIcon->SetPicture(lumaset::ProgramPicture(), true);
  ProductName = new TLabel(Panel1);
  SetBounds(ProductName, 88, 16, 200, 13);
  ProductName->SetCaption("Snugglenook Screen Savers");
  Version = new TLabel(Panel1);
  SetBounds(Version, 88, 40, 200, 13);
  Version->SetCaption("Version 1.2");
  Copyright = new TLabel(Panel1);
  SetBounds(Copyright, 8, 80, 297, 13);
  Copyright->SetCaption("Nine screen savers for cosy evenings");
  Comments = new TLabel(Panel1);
  SetBounds(Comments, 8, 104, 297, 39);
  Comments->SetWordWrap(true);
  Comments->SetCaption("Insert the Snugglenook CD, choose a screen saver and press Install.");

  OKButton = new TBitBtn(Client());
  SetBounds(OKButton, 131, 178, 75, 25);
  OKButton->SetKind(bkOK);
  // The modal result ends ShowModal when OK is pressed, so the caller needs no click handler for
  // it.
  OKButton->SetModalResult(mrOk);
  OKButton->SetCancel(true);  // Escape closes the box, as it closes every other

  CenterOnScreen();
}
