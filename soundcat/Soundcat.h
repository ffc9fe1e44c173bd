// The program's start-up, shared by main and the tests.
#pragma once

// Sets up the application object (title, help file, exception box rule,
// settings section) and the services the data layer and the filter component
// ask the GUI for. Call once a QApplication exists, before the main form.
void SoundcatInitialize();

// The whole program: start-up, the main form, the message loop.
int SoundcatMain(int argc, char** argv);
