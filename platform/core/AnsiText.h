// The Windows ANSI code page (1252) the system's strings are held in, and its
// mapping to and from Unicode.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace winhost {

// Every byte has a character: 0x80 to 0x9F as the code page gives them (its
// five unassigned bytes as the C1 controls of the same value), the rest as
// Latin-1.
std::u16string AnsiToUnicode(std::string_view text);
// Characters outside the code page become "?".
std::string UnicodeToAnsi(std::u16string_view text);
// The same, or nothing when a character is outside the code page.
std::optional<std::string> UnicodeToAnsiExact(std::u16string_view text);

// UTF-8, the host's encoding of names and text.
std::string UnicodeToUtf8(std::u16string_view text);
// Nothing when the bytes are no well-formed UTF-8 (overlong forms, surrogates
// and values past U+10FFFF included).
std::optional<std::u16string> Utf8ToUnicode(std::string_view bytes);

}  // namespace winhost
