// The Windows ANSI code page (1252) the system's strings are held in, and its
// mapping to and from Unicode.
#pragma once

#include <string>
#include <string_view>

namespace winhost {

// Every byte has a character: 0x80 to 0x9F as the code page gives them (its
// five unassigned bytes as the C1 controls of the same value), the rest as
// Latin-1.
std::u16string AnsiToUnicode(std::string_view text);
// Characters outside the code page become "?".
std::string UnicodeToAnsi(std::u16string_view text);

}  // namespace winhost
