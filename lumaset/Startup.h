// The program's start-up and end, in the order the program runs them.
#pragma once

#include <memory>
#include <string>
#include <vector>

class TForm1;

// Runs the start-up up to the message loop: the units' initialisation (the
// program folder), the application object, its help file and title, and the
// main form. Each step's name is added to `steps` when given. Raises
// EInOutError when the program's folder cannot be made current.
std::unique_ptr<TForm1> StartLumaset(std::vector<std::string>* steps = nullptr);

// The units' finalisation.
void EndLumaset();
