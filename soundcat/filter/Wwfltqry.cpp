// The filter component on a query dataset: the fields of the FROM tables, the
// condition lines built from the criteria, and their place in the statement.
//
// Every text a user typed reaches the statement inside a quoted literal with
// its quotes doubled, or as a number or logical literal that passed a strict
// grammar; field names are quoted when they are not plain words or are words
// SQLite reserves. So no value can change the statement's structure.
#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdio>
#include <optional>

#include "DBTables.h"
#include "Query.h"
#include "SqliteTables.h"
#include "Wwfltdlg.h"

namespace {

bool IsWordChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_'; }

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

AnsiString DoubleQuotes(std::string_view s, char quote) {
  AnsiString out;
  for (char c : s) {
    if (c == quote) out += quote;
    out += c;
  }
  return out;
}

AnsiString QuotedLiteral(std::string_view s) { return "'" + DoubleQuotes(s, '\'') + "'"; }

bool IsNumericType(TFieldType t) {
  return t == ftSmallint || t == ftInteger || t == ftWord || t == ftFloat || t == ftCurrency || t == ftAutoInc;
}
bool IsDateTimeType(TFieldType t) { return t == ftDate || t == ftTime || t == ftDateTime; }
bool IsTextualType(TFieldType t) { return !IsNumericType(t) && t != ftBoolean && !IsDateTimeType(t); }

// A field name stands bare only when it is a plain word that SQLite does not
// reserve (ORDER, GROUP, VALUES, TO, IN, ...).
AnsiString ColumnName(const AnsiString& name) {
  const bool plain = !name.empty() && !(name[0] >= '0' && name[0] <= '9') &&
                     std::all_of(name.begin(), name.end(), [](char c) {
                       return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                              c == '$';
                     });
  return plain && !pdxsql::IsKeyword(name) ? name : "\"" + DoubleQuotes(name, '"') + "\"";
}

// One token of the statement with where it stands: its line, the position at
// which its reading began, and the line and position just after it (a quoted
// text may run over several lines).
struct SQLToken {
  AnsiString Text;
  int Line = 0;
  int Begin = 1;
  int EndLine = 0;
  int End = 1;
};

// Reads the statement's tokens line after line, from upper-cased copies, as
// SQLite reads them: comments ("--" to the end of a line, "/* */" over any
// lines) are skipped, and a quoted text or name ('', "", ``, [], quotes
// doubled inside) is one token even over several lines. Other tokens are
// NextSQLToken's.
class StatementScanner {
public:
  StatementScanner(const std::vector<AnsiString>& lines, int line, int position) : line_(line), position_(position) {
    for (const AnsiString& l : lines) upper_.push_back(AsciiUpper(l));
  }
  // The next token, going on to the following lines; false after the last.
  bool Next(SQLToken& token) {
    while (line_ < int(upper_.size())) {
      const AnsiString& text = upper_[size_t(line_)];
      const int n = int(text.size());
      int p = position_;
      while (p <= n && (text[size_t(p - 1)] == ' ' || text[size_t(p - 1)] == '\t')) ++p;
      if (p > n) {
        NextLine();
        continue;
      }
      const char c = text[size_t(p - 1)];
      const char c2 = p < n ? text[size_t(p)] : '\0';
      if (c == '-' && c2 == '-') {
        NextLine();
        continue;
      }
      if (c == '/' && c2 == '*') {
        SkipBlockComment(p + 2);
        continue;
      }
      token.Line = line_;
      token.Begin = position_;
      if (c == '\'' || c == '"' || c == '`' || c == '[') {
        ReadQuoted(p, token);
      } else {
        NextSQLToken(text, position_, token.Text);
        token.EndLine = line_;
        token.End = position_;
      }
      last_ = token;
      return true;
    }
    return false;
  }
  // The next token only when it begins on the given line.
  bool NextOnLine(int line, SQLToken& token) {
    if (line_ != line) return false;
    const int saveLine = line_, savePosition = position_;
    const SQLToken saveLast = last_;
    if (Next(token) && token.Line == line) return true;
    line_ = saveLine;
    position_ = savePosition;
    last_ = saveLast;
    return false;
  }
  // The last token read, also inside skipped parentheses (Line -1 before the first).
  const SQLToken& Last() const { return last_; }
  // Skips to the parenthesis that closes one already read.
  void SkipParenthesis() {
    SQLToken t;
    for (int depth = 1; depth > 0 && Next(t);) depth += t.Text == "(" ? 1 : t.Text == ")" ? -1 : 0;
  }
  // Whether the statement ends inside a "/*" comment (SQLite takes that comment
  // to run to the end, over anything put after it).
  bool EndsInComment() const { return openComment_; }
  // Whether a line read so far begins inside a "/*" comment.
  bool BeginsInComment(int line) const {
    return std::find(commentedStarts_.begin(), commentedStarts_.end(), line) != commentedStarts_.end();
  }

private:
  void NextLine() {
    ++line_;
    position_ = 1;
  }
  // From position p of the current line to just after the next "*/".
  void SkipBlockComment(int p) {
    while (line_ < int(upper_.size())) {
      const size_t close = upper_[size_t(line_)].find("*/", size_t(p - 1));
      if (close != AnsiString::npos) {
        position_ = int(close) + 3;
        return;
      }
      NextLine();
      commentedStarts_.push_back(line_);
      p = 1;
    }
    openComment_ = true;
  }
  // The quoted text or name that opens at position p of the current line.
  void ReadQuoted(int p, SQLToken& token) {
    const char open = upper_[size_t(line_)][size_t(p - 1)];
    const char close = open == '[' ? ']' : open;
    token.Text.assign(1, open);
    size_t at = size_t(p);
    while (line_ < int(upper_.size())) {
      const AnsiString& text = upper_[size_t(line_)];
      for (; at < text.size(); ++at) {
        token.Text += text[at];
        if (text[at] != close) continue;
        if (close != ']' && at + 1 < text.size() && text[at + 1] == close) {
          token.Text += text[++at];
          continue;
        }
        position_ = int(at) + 2;
        token.EndLine = line_;
        token.End = position_;
        return;
      }
      if (line_ + 1 >= int(upper_.size())) break;
      token.Text += '\n';
      NextLine();
      at = 0;
    }
    // Not closed: the rest of the statement (SQLite refuses it).
    line_ = int(upper_.size());
    position_ = 1;
    token.EndLine = line_ - 1;
    token.End = int(upper_.back().size()) + 1;
  }

  std::vector<AnsiString> upper_;
  SQLToken last_{{}, -1, 1, -1, 1};
  int line_;
  int position_;
  bool openComment_ = false;
  std::vector<int> commentedStarts_;
};

// A quoted token's name: its inner text with the doubled quotes made single.
AnsiString UnquotedName(const AnsiString& token) {
  const char close = token[0] == '[' ? ']' : token[0];
  AnsiString name;
  for (size_t i = 1; i + 1 < token.size(); ++i) {
    name += token[i];
    if (token[i] == close && close != ']' && i + 2 < token.size() && token[i + 1] == close) ++i;
  }
  return name;
}

bool IsQuotedToken(const AnsiString& token) {
  return !token.empty() && (token[0] == '"' || token[0] == '\'' || token[0] == '`' || token[0] == '[');
}

// The first token at parenthesis depth 0 for which stop holds; false when none.
template <class Stop>
bool FindTopLevel(StatementScanner& scanner, SQLToken& found, Stop stop) {
  SQLToken t;
  while (scanner.Next(t)) {
    if (t.Text == "(") {
      scanner.SkipParenthesis();
      continue;
    }
    if (stop(t)) {
      found = t;
      return true;
    }
  }
  return false;
}

bool IsAliasWord(const AnsiString& token) {
  if (token.empty()) return false;
  if (token[0] == '"' || token[0] == '`' || token[0] == '[') return true;
  if (!((token[0] >= 'A' && token[0] <= 'Z') || token[0] == '_')) return false;
  static const char* const kReserved[] = {"AS",   "ON",    "USING", "JOIN", "INNER",   "LEFT",  "RIGHT",
                                          "FULL", "OUTER", "CROSS", "NATURAL", "WHERE", "GROUP", "HAVING",
                                          "UNION", "PLAN", "ORDER", "FOR", "LIMIT", "EXCEPT", "INTERSECT", "WINDOW"};
  return std::none_of(std::begin(kReserved), std::end(kReserved), [&](const char* w) { return token == w; });
}

// The statement's text from (line, position) up to (endLine, endPosition),
// the end not included; lines from 0, positions from 1, joined by line feeds.
AnsiString TextBetween(const std::vector<AnsiString>& lines, int line, int position, int endLine, int endPosition) {
  AnsiString text;
  for (int l = line; l <= endLine && l < int(lines.size()); ++l) {
    const AnsiString& s = lines[size_t(l)];
    const size_t from = l == line ? std::min(s.size(), size_t(position - 1)) : 0;
    const size_t to = l == endLine ? std::min(s.size(), size_t(std::max(endPosition - 1, 0))) : s.size();
    if (l > line) text += '\n';
    if (to > from) text += s.substr(from, to - from);
  }
  return text;
}

AnsiString JoinedLines(const std::vector<AnsiString>& lines) {
  return lines.empty() ? AnsiString() : TextBetween(lines, 0, 1, int(lines.size()) - 1, INT_MAX);
}

// The first UNION, INTERSECT or EXCEPT at the top of the statement, if any.
bool FindCompoundOperator(const std::vector<AnsiString>& statement, SQLToken& found) {
  StatementScanner scanner(statement, 0, 1);
  return FindTopLevel(scanner, found, [](const SQLToken& t) {
    return t.Text == "UNION" || t.Text == "INTERSECT" || t.Text == "EXCEPT";
  });
}

// Whether UNION, INTERSECT or EXCEPT joins selects at the top of the statement.
bool IsCompound(const std::vector<AnsiString>& statement) {
  SQLToken found;
  return FindCompoundOperator(statement, found);
}

// The WITH clause that begins a statement: its text, up to the select it
// serves, and the names of the tables it defines (upper-cased). Empty when the
// statement has none.
struct WithClause {
  AnsiString text;
  std::vector<AnsiString> names;
  int selectLine = 0, selectAt = 1;   // where the reading of the select it serves began
  bool Defines(const AnsiString& name) const {
    return std::any_of(names.begin(), names.end(), [&](const AnsiString& n) { return SameTextAscii(n, name); });
  }
};

WithClause ReadWithClause(const std::vector<AnsiString>& statement) {
  StatementScanner scanner(statement, 0, 1);
  SQLToken t;
  if (!scanner.Next(t) || t.Text != "WITH") return {};
  WithClause with;
  bool name = true;   // the next token names a table
  while (scanner.Next(t)) {
    if (t.Text == "(") {
      scanner.SkipParenthesis();   // its column names or its select
      name = false;
    } else if (t.Text == "SELECT" || t.Text == "VALUES") {
      with.text = TextBetween(statement, 0, 1, t.Line, t.Begin);
      with.selectLine = t.Line;
      with.selectAt = t.Begin;
      return with;
    } else if (name && !(t.Text == "RECURSIVE" && with.names.empty())) {
      with.names.push_back(IsQuotedToken(t.Text) ? UnquotedName(t.Text) : t.Text);
      name = false;
    } else if (t.Text == ",") {
      name = true;
    }
  }
  return {};   // no select after it: the engine will say what is wrong
}

// The statement that a rewrite starts from: the saved one once there is one.
const std::vector<AnsiString>& StatementBeforeRewrite(const TQuery& query, const std::vector<AnsiString>& saved) {
  return saved.empty() ? query.SQL().Lines() : saved;
}

// A compound statement is narrowed as a whole: it becomes the sub-query of
// "select * from (" and ")", followed by "Where" and the condition lines on
// the columns of its result (a ";" that ends it is left out). SQLite gives
// such a sub-query's columns the declared types of its last select, and a
// compound statement those of its first: so a select of no rows from the
// statement's first select comes first, joined by "union all", and the
// result keeps its field types and names.
void NarrowAsSubQuery(std::vector<AnsiString>& Statement, const std::vector<AnsiString>& Lines) {
  const WithClause with = ReadWithClause(Statement);
  SQLToken op;
  FindCompoundOperator(Statement, op);
  StatementScanner scanner(Statement, 0, 1);
  for (SQLToken t; scanner.Next(t);) {
  }
  const SQLToken& last = scanner.Last();
  std::vector<AnsiString> result;
  // A text of whole lines, each a line of the result (a line end after the last is dropped).
  auto addText = [&](AnsiString text) {
    text.erase(text.find_last_not_of('\n') + 1);
    for (size_t start = 0;;) {
      const size_t end = text.find('\n', start);
      result.push_back(text.substr(start, end == AnsiString::npos ? AnsiString::npos : end - start));
      if (end == AnsiString::npos) return;
      start = end + 1;
    }
  };
  if (!with.text.empty()) addText(with.text);
  result.push_back("select * from (");
  addText(TextBetween(Statement, with.selectLine, with.selectAt, op.Line, op.Begin));
  result.insert(result.end(), {") where 0", "union all", "select * from ("});
  const size_t first = result.size();
  result.insert(result.end(), Statement.begin(), Statement.end());
  if (last.Text == ";") result[first + size_t(last.Line)].erase(size_t(last.End - 2), 1);
  if (scanner.EndsInComment()) result.push_back("*/");   // or the comment would take the rest in
  result.push_back(")");
  result.push_back("Where");
  result.insert(result.end(), Lines.begin(), Lines.end());
  Statement = std::move(result);
}

// Criteria narrow a compound statement through the columns of its result,
// and "select * from" names two columns of one name apart ("ID", "ID:1").
void CheckCompoundColumns(const std::vector<TFieldDef>& columns) {
  for (size_t i = 0; i < columns.size(); ++i)
    for (size_t j = 0; j < i; ++j)
      if (SameTextAscii(columns[i].Name, columns[j].Name))
        throw EDatabaseError(
            "Criteria cannot narrow a query whose statement joins selects with UNION, INTERSECT or EXCEPT when its "
            "result has two columns named " +
            columns[i].Name);
}

}  // namespace

// ---------------------------------------------------------------------------
// Scanner and literals

void NextSQLToken(std::string_view Text, int& Position, AnsiString& Token) {
  Token.clear();
  const int n = int(Text.size());
  if (Position < 1 || Position > n) return;
  int p = Position;
  while (p <= n && (Text[size_t(p - 1)] == ' ' || Text[size_t(p - 1)] == '\t')) ++p;
  if (p > n) {
    Position = p;
    return;
  }
  const char c = Text[size_t(p - 1)];
  if (c == '"' || c == '\'') {
    const size_t close = Text.find(c, size_t(p));
    if (close == std::string_view::npos) {
      Position = p;   // on the opening quote
      return;
    }
    Token.assign(Text.substr(size_t(p - 1), close - size_t(p - 1) + 1));
    Position = int(close) + 2;
    return;
  }
  if (IsWordChar(c)) {
    int q = p;
    while (q <= n && IsWordChar(Text[size_t(q - 1)])) ++q;
    Token.assign(Text.substr(size_t(p - 1), size_t(q - p)));
    Position = q;
    return;
  }
  Token.assign(1, c);
  Position = p + 1;
}

bool IsClauseKeyword(std::string_view Word) {
  static const char* const kKeywords[] = {"WHERE", "GROUP", "HAVING", "UNION", "PLAN", "ORDER", "FOR"};
  return std::any_of(std::begin(kKeywords), std::end(kKeywords), [&](const char* k) { return Word == k; });
}

AnsiString SQLDateText(const AnsiString& Text) {
  if (Text.empty()) return {};
  int y, m, d;
  DecodeDate(StrToDateTime(Text), y, m, d);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%d/%d/%d", m, d, y);
  return buf;
}

namespace {
AnsiString TimeOfDayText(TDateTime value) {
  int h, n, s, ms;
  DecodeTime(value, h, n, s, ms);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%d:%d:%d", h, n, s);
  return buf;
}
}  // namespace

AnsiString SQLTimeText(const AnsiString& Text) {
  if (Text.empty()) return {};
  return TimeOfDayText(StrToTime(Text));
}

AnsiString SQLDateTimeText(const AnsiString& Text) {
  if (Text.empty()) return {};
  const TDateTime value = StrToDateTime(Text);
  int y, m, d;
  DecodeDate(value, y, m, d);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%d/%d/%d ", m, d, y);
  return buf + TimeOfDayText(value);
}

bool SQLLiteral(TFieldType Type, std::string_view Text, AnsiString& Literal) {
  const std::string_view t = TrimBlanks(Text);
  auto digits = [&](size_t& i) {
    const size_t start = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    return i > start;
  };
  switch (Type) {
    case ftSmallint: case ftInteger: case ftWord: case ftAutoInc: {
      size_t i = t.size() && t[0] == '-' ? 1 : 0;
      if (!digits(i) || i != t.size()) return false;
      Literal.assign(t);
      return true;
    }
    case ftFloat: case ftCurrency: {
      size_t i = t.size() && t[0] == '-' ? 1 : 0;
      const bool whole = digits(i);
      bool fraction = false;
      if (i < t.size() && (t[i] == '.' || t[i] == ',')) {
        ++i;
        fraction = digits(i);
      }
      if (!whole && !fraction) return false;
      if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        if (!digits(i)) return false;
      }
      if (i != t.size()) return false;
      AnsiString c(t);
      std::replace(c.begin(), c.end(), ',', '.');
      double v;
      auto [end, ec] = std::from_chars(c.data(), c.data() + c.size(), v);
      if (ec != std::errc() || end != c.data() + c.size()) return false;
      Literal = c;
      return true;
    }
    case ftBoolean:
      if (!SameTextAscii(t, "TRUE") && !SameTextAscii(t, "FALSE")) return false;
      Literal.assign(t);
      return true;
    default:
      return false;
  }
}

// The statement's lines are upper-cased for the scan only; keywords and
// parentheses inside a parenthesised sub-query, a comment or a quoted text do
// not count.
//   - With WHERE: the lines from WHERE up to the next clause keyword (or the
//     end) keep their text; the line where that condition ends is cut just
//     after its last token (a comment after it goes with the rest), and "And",
//     the condition lines and the rest of that line follow. A condition with OR at its top level is put in parentheses
//     first, so that the new lines narrow all of its rows.
//   - With another clause keyword first: "Where" and the condition lines go
//     before its line, or, when text stands before it on its line, the line is
//     cut there as above.
//   - With none: "Where" and the condition lines are appended (after a line
//     "*/" when the statement ends inside a "/*" comment).
//   - A statement that joins selects with UNION, INTERSECT or EXCEPT at its
//     top is narrowed as a whole, as the sub-query of "select * from (...)".
void InsertWhereClauseLines(std::vector<AnsiString>& Statement, const std::vector<AnsiString>& Lines) {
  if (Statement.empty() || Lines.empty()) return;
  if (IsCompound(Statement)) {
    NarrowAsSubQuery(Statement, Lines);
    return;
  }
  StatementScanner scanner(Statement, 0, 1);
  SQLToken keyword;
  auto clause = [](const SQLToken& t) { return IsClauseKeyword(t.Text); };
  auto cutAndInsert = [&](int line, int at, const AnsiString& head, std::vector<AnsiString> inserted) {
    const AnsiString& text = Statement[size_t(line)];
    const size_t cut = std::min(text.size(), size_t(at - 1));
    AnsiString before = text.substr(0, cut) + head;
    AnsiString after = text.substr(cut);
    std::vector<AnsiString> result(Statement.begin(), Statement.begin() + line);
    result.push_back(std::move(before));
    result.insert(result.end(), inserted.begin(), inserted.end());
    result.push_back(std::move(after));
    result.insert(result.end(), Statement.begin() + line + 1, Statement.end());
    Statement = std::move(result);
  };
  std::vector<AnsiString> where{"Where"};
  where.insert(where.end(), Lines.begin(), Lines.end());

  if (!FindTopLevel(scanner, keyword, clause)) {
    if (scanner.EndsInComment()) Statement.push_back("*/");   // or the comment would take the lines in
    Statement.insert(Statement.end(), where.begin(), where.end());
    return;
  }
  if (keyword.Text != "WHERE") {
    const AnsiString& text = Statement[size_t(keyword.Line)];
    const bool textBefore = !TrimBlanks(std::string_view(text).substr(0, size_t(keyword.Begin - 1))).empty();
    if (!textBefore) {
      Statement.insert(Statement.begin() + keyword.Line, where.begin(), where.end());
      return;
    }
    cutAndInsert(keyword.Line, keyword.Begin, "", where);
    return;
  }

  // The condition after WHERE: where it ends, and whether OR joins it at its top.
  bool topLevelOr = false;
  int endLine = int(Statement.size()) - 1;
  int endAt = keyword.Line == endLine ? keyword.End : 1;
  SQLToken next;
  if (FindTopLevel(scanner, next, [&](const SQLToken& t) {
        if (t.Text == "OR") topLevelOr = true;
        return IsClauseKeyword(t.Text);
      })) {
    endLine = next.Line;
    endAt = next.Begin;
  } else if (scanner.Last().EndLine == endLine || scanner.BeginsInComment(endLine)) {
    endLine = scanner.Last().EndLine;   // just after the last token
    endAt = scanner.Last().End;
  }
  std::vector<AnsiString> inserted{"And"};
  inserted.insert(inserted.end(), Lines.begin(), Lines.end());
  cutAndInsert(endLine, endAt, topLevelOr ? ")" : "", inserted);
  if (topLevelOr) Statement[size_t(keyword.Line)].insert(size_t(keyword.End - 1), " (");
}

// ---------------------------------------------------------------------------
// The component's query road

void TwwFilterDialog::BuildQueryFieldInfos() {
  FFieldInfoList.clear();
  auto* query = dynamic_cast<TQuery*>(DataSet());
  if (!query) return;
  const std::vector<AnsiString>& statement = query->SQL().Lines();
  auto add = [&](const std::vector<TFieldDef>& defs, const AnsiString& alias) {
    for (const TFieldDef& def : defs) {
      if (FindFieldInfo(def.Name)) continue;   // offered once, from the first table that has it
      auto info = std::make_unique<TwwDBFieldInfo>();
      info->FieldName = def.Name;
      info->OriginalFieldName = def.Name;
      info->TableAlias = AsciiUpper(alias);
      info->FieldType = def.DataType;
      const TField* own = query->FindField(def.Name);
      info->DisplayLabel = own ? own->DisplayLabel() : def.Name;
      FFieldInfoList.push_back(std::move(info));
    }
  };
  // The columns of a select's result that are table columns (a computed one
  // has no field type to build its comparisons by).
  auto columns = [&](const AnsiString& select) {
    std::vector<TFieldDef> defs = query->DescribeColumns(select);
    std::erase_if(defs, [](const TFieldDef& d) { return d.DataType == ftUnknown; });
    return defs;
  };
  // A compound statement is narrowed as a whole, by the columns of its result.
  if (IsCompound(statement)) {
    add(columns(query->SQL().Text()), "");
    return;
  }
  const WithClause with = ReadWithClause(statement);
  StatementScanner scanner(statement, 0, 1);
  SQLToken from;
  if (!FindTopLevel(scanner, from, [](const SQLToken& t) { return t.Text == "FROM"; })) return;

  SQLToken table;
  while (scanner.Next(table)) {
    // The table: a quoted name, a plain one, or a sub-query in parentheses.
    AnsiString name, alias, subQuery;
    const bool isSubQuery = table.Text == "(";
    if (isSubQuery) {
      scanner.SkipParenthesis();
      subQuery = TextBetween(statement, table.EndLine, table.End, scanner.Last().Line, scanner.Last().End - 1);
    } else if (IsQuotedToken(table.Text)) {
      name = UnquotedName(table.Text);
      alias = "\"" + DoubleQuotes(name, '"') + "\"";
    } else {
      name = alias = table.Text;
    }
    // Its correlation name (with or without AS), then the separator, on the same line.
    SQLToken t;
    const int line = isSubQuery ? -1 : table.Line;
    bool more = line >= 0 ? scanner.NextOnLine(line, t) : scanner.Next(t);
    if (more && t.Text == "AS") more = scanner.NextOnLine(t.Line, t) && IsAliasWord(t.Text);
    if (more && IsAliasWord(t.Text)) {
      alias = t.Text;
      more = scanner.NextOnLine(t.Line, t);
    }
    if (isSubQuery) {
      // Its columns, under its correlation name (bare without one).
      add(columns(with.text.empty() ? subQuery : with.text + " select * from (" + subQuery + "\n)"), alias);
    } else if (with.Defines(name)) {
      add(columns(with.text + " select * from \"" + DoubleQuotes(name, '"') + "\""), alias);
    } else {
      TTable description;
      description.SetSession(query->SessionRef());
      description.SetDatabaseName(query->DatabaseName());
      description.SetTableName(name);
      description.SetReadOnly(true);
      add(description.GetFieldDefs(), alias);
    }
    if (!more || t.Text != ",") break;
  }
}

namespace {

// The conversion's error quotes the text it was given; a long one is quoted
// up to this many characters, with a word that it goes on.
constexpr size_t kQuotedChars = 60;

// The date, time or timestamp literal of a typed text (SQLDateText,
// SQLTimeText or SQLDateTimeText by the field type).
AnsiString DateTimeLiteral(TFieldType type, const AnsiString& text) {
  try {
    return type == ftDate ? SQLDateText(text) : type == ftTime ? SQLTimeText(text) : SQLDateTimeText(text);
  } catch (const EConvertError& e) {
    const std::string what = e.what();
    const std::string quoted = "'" + text + "'";
    if (text.size() <= kQuotedChars || what.compare(0, quoted.size(), quoted) != 0) throw;
    throw EConvertError("'" + text.substr(0, kQuotedChars) + "...' (" + std::to_string(text.size()) +
                        " characters in all)" + what.substr(quoted.size()));
  }
}

// Up to this many comparisons of one criterion stand side by side; SQLite
// nests a chain of "or" (or "and") one level deeper with each term and
// refuses an expression nested 1000 deep.
constexpr size_t kFlatTerms = 64;

// The comparisons [begin, end) joined by the joiner: side by side when they
// are few, else the two halves each in parentheses, so that the nesting grows
// with the logarithm of their number.
AnsiString JoinComparisons(const std::vector<AnsiString>& parts, size_t begin, size_t end, const char* joiner) {
  AnsiString text;
  if (end - begin <= kFlatTerms) {
    for (size_t i = begin; i < end; ++i) text += (i > begin ? joiner : "") + parts[i];
    return text;
  }
  const size_t middle = begin + (end - begin) / 2;
  return "(" + JoinComparisons(parts, begin, middle, joiner) + ")" + joiner + "(" +
         JoinComparisons(parts, middle, end, joiner) + ")";
}

}  // namespace

bool TwwFilterDialog::BuildConditionLines(std::vector<AnsiString>& Lines) {
  Lines.clear();
  const TwwFieldOperators& operators = *FFieldOperators;
  for (auto& criterion : FCriteria) {
    TwwFieldInfo& c = *criterion;
    if (c.FieldName.empty()) c.FieldName = c.DisplayLabel;
    if (c.MatchType == fdMatchEnd || c.MatchType == fdMatchNone) continue;
    for (const AnsiString* text : {&c.FilterValue, &c.MinValue, &c.MaxValue})
      if (text->find('\0') != AnsiString::npos)
        throw EConvertError("The search value for " + c.DisplayLabel +
                            " holds a NUL character, which a query cannot search for");
    const TwwDBFieldInfo* info = FindFieldInfo(c.FieldName);
    auto* query = dynamic_cast<TQuery*>(DataSet());
    if (!info && query && IsCompound(StatementBeforeRewrite(*query, FSavedSQL)))
      throw EDatabaseError(
          "Criteria can narrow a query whose statement joins selects with UNION, INTERSECT or EXCEPT only by the "
          "columns of its result; " +
          c.FieldName + " is not one of them");
    if (!info) {
      wwfilter::ShowMessageBox("Field Name not found in referenced tables. \r" + c.FieldName,
                               wwfilter::TMsgKind::Warning);
      return false;
    }
    const AnsiString column =
        (info->TableAlias.empty() ? AnsiString() : info->TableAlias + ".") + ColumnName(info->OriginalFieldName);
    const TFieldType type = info->FieldType;
    std::vector<AnsiString> own;

    if (c.MatchType == fdMatchRange) {
      auto bound = [&](const AnsiString& text) -> std::optional<AnsiString> {
        AnsiString literal;
        if (type == ftString) return QuotedLiteral(text);
        if (IsDateTimeType(type)) return "'" + DateTimeLiteral(type, text) + "'";
        if (IsNumericType(type) || type == ftBoolean)
          return SQLLiteral(type, text, literal) ? literal : QuotedLiteral(text);
        return std::nullopt;   // no range on this type
      };
      std::optional<AnsiString> low, high;
      if ((!c.MinValue.empty() && !(low = bound(c.MinValue))) || (!c.MaxValue.empty() && !(high = bound(c.MaxValue))))
        throw EDatabaseError("A range criterion cannot be used on the field " + c.DisplayLabel);
      if (low) own.push_back("   " + column + " >= " + *low);
      if (high) {
        if (low) own.push_back(" and");
        own.push_back("   " + column + " <= " + *high);
      }
      if (own.empty()) continue;
      if (!Lines.empty()) Lines.push_back(" and");
      Lines.insert(Lines.end(), own.begin(), own.end());
      continue;
    }

    // A value criterion: one line of comparisons joined by "or" or "and".
    bool orFound = false, andFound = false;
    AnsiString operatorWord;
    FindSearchOperator(c.FilterValue, operators, orFound, andFound, operatorWord);
    const bool fold = !c.CaseSensitive && IsTextualType(type);
    const AnsiString reference = fold ? "Upper(" + column + ")" : column;
    const AnsiString value = fold ? AsciiUpper(c.FilterValue) : c.FilterValue;
    std::vector<AnsiString> comparisons;
    int position = 1;
    AnsiString term;
    do {
      NextSearchTerm(value, operatorWord, position, term);
      const AnsiString typed(TrimBlanks(term));   // a date or time converts from this, and its error quotes it
      term = AnsiString(TrimBlanks(DoubleQuotes(term, '\'')));
      if (term.empty()) continue;   // two operator words in a row: no comparison
      if (SameTextAscii(term, operators.NullChar())) {
        comparisons.push_back(reference + " is NULL");
        continue;
      }
      if (c.MatchType == fdMatchStart) term += "%";
      else if (c.MatchType == fdMatchAny) term = "%" + term + "%";
      if (!c.CaseSensitive) term = AsciiUpper(term);
      AnsiString literal;
      if ((IsNumericType(type) || type == ftBoolean) && SQLLiteral(type, term, literal))
        comparisons.push_back(reference + "=" + literal);
      else if (IsDateTimeType(type))
        comparisons.push_back((type == ftDate ? "" : "   ") + reference + "='" + DateTimeLiteral(type, typed) + "'");
      else if (c.MatchType == fdMatchExact || !IsTextualType(type))
        comparisons.push_back(reference + "='" + term + "'");
      else
        comparisons.push_back(reference + " like '" + term + "'");
    } while (position != -1);
    if (comparisons.empty()) {
      // A value of quotes, blanks and operator words only: no term to compare.
      if (TrimBlanks(c.FilterValue).empty()) continue;
      throw EConvertError("The search value for " + c.DisplayLabel + " holds nothing a query can search for");
    }
    const AnsiString line = "(" + JoinComparisons(comparisons, 0, comparisons.size(), orFound ? " or " : " and ") + ")";
    if (c.NonMatching) Lines.push_back(Lines.empty() ? "  not" : "  and not");
    else if (!Lines.empty()) Lines.push_back(" and");
    Lines.push_back(line);
  }
  return true;
}

void TwwFilterDialog::InsertWhereClause(const std::vector<AnsiString>& Lines) {
  auto* query = dynamic_cast<TQuery*>(DataSet());
  if (!query || Lines.empty()) return;
  std::vector<AnsiString> statement = query->SQL().Lines();
  InsertWhereClauseLines(statement, Lines);
  query->SQL().Assign(std::move(statement));
}

namespace {

// A LIMIT (or OFFSET) at the top of the statement limits the rows before any
// condition put into its WHERE would narrow them, so criteria would change
// which rows the limit keeps.
bool HasTopLevelLimit(const std::vector<AnsiString>& statement) {
  StatementScanner scanner(statement, 0, 1);
  SQLToken limit;
  return FindTopLevel(scanner, limit, [](const SQLToken& t) { return t.Text == "LIMIT"; });
}

}  // namespace

void TwwFilterDialog::ApplyQueryFilter() {
  auto* query = dynamic_cast<TQuery*>(DataSet());
  if (!query) return;
  // Every line is built (and every date converted) before the query is touched:
  // a criterion that cannot be used leaves the query open with its statement.
  std::vector<AnsiString> lines;
  if (!BuildConditionLines(lines)) return;
  const std::vector<AnsiString>& statement = StatementBeforeRewrite(*query, FSavedSQL);
  if (!lines.empty() && HasTopLevelLimit(statement))
    throw EDatabaseError("Criteria cannot narrow a query whose statement has a LIMIT clause");
  if (!lines.empty() && IsCompound(statement)) CheckCompoundColumns(query->DescribeColumns(JoinedLines(statement)));
  if (FSavedSQL.empty()) FSavedSQL = query->SQL().Lines();
  query->Close();
  query->SQL().Assign(FSavedSQL);
  InsertWhereClause(lines);
  if (OnExecuteSQL) OnExecuteSQL(DialogForm(), query);
  try {
    query->Open();
  } catch (...) {
    // The engine refused the rewritten statement: the query gets its own back.
    query->SQL().Assign(FSavedSQL);
    try {
      query->Open();
    } catch (...) {
    }
    throw;
  }
}
