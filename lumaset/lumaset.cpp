// lumaset: the Snugglenook screen-saver installer.
#include <QApplication>
#include <cstdio>

#include "Startup.h"
#include "Unit1.h"
#include "Util.h"

int main(int argc, char** argv) {
  QApplication qt(argc, argv);
  std::unique_ptr<TForm1> form;
  try {
    form = StartLumaset();
  } catch (const EInOutError& e) {
    std::fprintf(stderr, "lumaset: %s\n", e.Message().c_str());
    return 2;
  }
  int code = Application->Run(*form);
  form.reset();
  EndLumaset();
  return code;
}
