// The project unit.
#include "Soundcat.h"

int main(int argc, char** argv) { return SoundcatMain(argc, argv); }
