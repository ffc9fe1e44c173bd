/*
 * Runs the program's start-up in a fixed order and names each step only after it completes, so a
 * caller sees how far start-up got when a step raises. The program folder is made current before
 * the application object and the main form exist.
 */
#include "Startup.h"

#include "Unit1.h"
#include "Util.h"

std::unique_ptr<TForm1> StartLumaset(std::vector<std::string>* steps) {
  auto step = [steps](const char* name) {
    if (steps != nullptr) steps->emplace_back(name);
  };
  InitProgramFolder();
  step("program folder");
  Application->Initialize();
  Application->SetProgramName("lumaset");
  Application->SetExceptionBoxRule(TExceptionBoxRule::FullStopAfterDot);
  step("application");
  Application->SetHelpFile("saver.hlp");
  step("help file");
  Application->SetTitle("Snugglenook Screen Savers");
  step("title");
  auto form = std::make_unique<TForm1>();
  step("main form");
  return form;
}

void EndLumaset() { DoneProgramFolder(); }
