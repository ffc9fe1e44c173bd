/*
 * Holds the single global text table, made on first use, and strips accelerator marks.
 */
#include "WwIntl.h"

#include <algorithm>

TwwIntl& wwIntl() {
  static TwwIntl table;
  return table;
}

std::string StripAccelerators(const std::string& caption) {
  std::string out = caption;
  out.erase(std::remove(out.begin(), out.end(), '&'), out.end());
  return out;
}
