// Tables of cases, each reported on its own: names for the cases of
// parameterised suites, and a loop over a table in which a fatal failure ends
// only the case it is in.
#pragma once

#include <cctype>
#include <initializer_list>
#include <string>
#include <string_view>

namespace testsupport {

// A case's name as CTest lists it: its own words run together ("stored size
// larger than declared" gives "StoredSizeLargerThanDeclared"), made only of the
// letters and digits GoogleTest accepts. GoogleTest refuses two cases of one
// suite with the same name, so a table that repeats a name fails at once.
inline std::string CaseName(std::string_view text) {
  std::string name;
  bool wordStart = true;
  for (char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) == 0) {
      wordStart = true;
      continue;
    }
    name += wordStart ? static_cast<char>(std::toupper(c)) : static_cast<char>(c);
    wordStart = false;
  }
  return name.empty() ? std::string("Unnamed") : name;
}

// A case's name for a table keyed by a piece of text that is itself the case
// (an entry typed, a date): letters and digits kept, a blank an underscore and
// every other character spelled out ("12/25/99" gives "12_slash_25_slash_99"),
// so that texts that differ in a symbol still get names that differ.
inline std::string SpelledName(std::string_view text) {
  static const struct {
    char c;
    const char* word;
  } kWords[] = {{'-', "minus"}, {'+', "plus"},  {'/', "slash"}, {'.', "dot"},   {':', "colon"}, {',', "comma"},
                {'"', "quote"}, {'\'', "apos"}, {'*', "star"},  {'?', "query"}, {'(', "open"},  {')', "close"},
                {'<', "lt"},    {'>', "gt"},    {'=', "eq"},    {'_', "underscore"}, {'%', "percent"}, {'&', "and"}};
  std::string name;
  auto word = [&](const std::string& w) {
    if (!name.empty() && name.back() != '_') name += '_';
    name += w;
    name += '_';
  };
  for (char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) != 0) {
      name += ch;
      continue;
    }
    if (ch == ' ') {
      name += '_';
      continue;
    }
    std::string w;
    for (const auto& k : kWords)
      if (k.c == ch) w = k.word;
    if (w.empty()) {
      static const char kHex[] = "0123456789ABCDEF";
      w = std::string("x") + kHex[c >> 4] + kHex[c & 15];
    }
    word(w);
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  return name.empty() ? std::string("empty") : name;
}

// The generator for INSTANTIATE_TEST_SUITE_P over a table whose rows have a
// `name` (or `Name`) member.
struct ByCaseName {
  template <class Info>
  std::string operator()(const Info& info) const {
    if constexpr (requires { info.param.name; }) return CaseName(info.param.name);
    else return CaseName(info.param.Name);
  }
};

// Runs `check` on every case of `cases`: a fatal failure (ASSERT_*) in one case
// ends that case only, and the cases after it still run.
template <class Cases, class F>
void ForEachCase(const Cases& cases, F&& check) {
  for (const auto& c : cases) check(c);
}
template <class T, class F>
void ForEachCase(std::initializer_list<T> cases, F&& check) {
  for (const T& c : cases) check(c);
}

}  // namespace testsupport
