/*
 * Forwards each box to the service in force; with none set, it prints "caption: text" on the
 * standard error and answers 1.
 */
#include "HostMessageBox.h"

#include <cstdio>

namespace winhost {
namespace {

HostMessageBoxService service = nullptr;

}  // namespace

int HostMessageBox(const std::string& text, const std::string& caption, unsigned flags) {
  if (service) return service(text, caption, flags);
  std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
  return 1;  // IDOK
}

// Hands back the service it replaces so the caller can put it back later.
HostMessageBoxService SetHostMessageBoxService(HostMessageBoxService Service) {
  HostMessageBoxService previous = service;
  service = Service;
  return previous;
}

}  // namespace winhost
