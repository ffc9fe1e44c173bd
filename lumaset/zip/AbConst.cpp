// The message numbers are constants only; see AbConst.h.
#include "AbConst.h"
