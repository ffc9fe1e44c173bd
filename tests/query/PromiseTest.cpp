// The query road's promise, with SQLite as the judge: for statements drawn from
// a small grammar (comments of both kinds, "/*/" among them, strings holding keywords,
// sub-queries, aliases with and without AS, joins, GROUP BY, ORDER BY, LIMIT,
// fields named by keywords) and seeded random criteria, the rewrite either
// refuses with a clear error, or the rewritten statement returns exactly the
// rows of
//   SELECT * FROM (original) WHERE <the criteria, bound as parameters>
// where the criteria are written here in SQLite's own terms (substr, instr,
// IS NULL, NOT) with their values bound, never pasted into the text.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "QueryFixture.h"

using namespace querytest;

namespace {

enum class Kind { Text, Integer, Float, Logical, Date };

struct Column {
  const char* name;
  Kind kind;
};

// The fields of the people table that criteria are drawn on.
const Column kColumns[] = {{"NAME", Kind::Text},     {"CITY", Kind::Text},   {"ORDER", Kind::Text},
                           {"AGE", Kind::Integer},   {"VALUES", Kind::Integer}, {"SCORE", Kind::Float},
                           {"RICH", Kind::Logical},  {"BORN", Kind::Date}};

const char* const kNames[] = {"Smith", "smithers", "Jones", "O'Brien", "where", "Order", "Group by", "anne", "Anne"};
const char* const kCities[] = {"Paris", "paris", "London", "Rome", "New York"};
const char* const kWords[] = {"a", "b", "select", "from", "limit 1"};

struct Day {
  int y, m, d;
};

struct Tables {
  fs::path folder;
  std::vector<Day> days;   // the dates that stand in the table
};

Tables MakeTables() {
  Tables t{Scratch("promise"), {}};
  std::mt19937 random(27);
  auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };
  auto maybe = [&](pdxw::Value v) { return pick(8) == 0 ? pdxw::Value() : v; };
  pdxw::TableWriter w({{"ID", pdx::kShort, 2},
                       {"NAME", pdx::kAlpha, 12},
                       {"CITY", pdx::kAlpha, 10},
                       {"ORDER", pdx::kAlpha, 8},
                       {"AGE", pdx::kShort, 2},
                       {"VALUES", pdx::kShort, 2},
                       {"SCORE", pdx::kNumber, 8},
                       {"RICH", pdx::kLogical, 1},
                       {"BORN", pdx::kDate, 4}});
  for (int id = 1; id <= 40; ++id) {
    const Day day{1990 + int(pick(4)), 1 + int(pick(12)), 1 + int(pick(28))};
    t.days.push_back(day);
    w.add({int64_t(id), maybe(std::string(kNames[pick(std::size(kNames))])),
           maybe(std::string(kCities[pick(std::size(kCities))])), maybe(std::string(kWords[pick(std::size(kWords))])),
           maybe(int64_t(10 + pick(50))), maybe(int64_t(pick(5))), maybe(double(pick(20)) + 0.5),
           maybe(int64_t(pick(2))), maybe(Date(day.y, day.m, day.d))});
  }
  w.write((t.folder / "people.db").string());
  pdxw::TableWriter o({{"ID", pdx::kShort, 2}, {"ITEM", pdx::kAlpha, 10}, {"QTY", pdx::kShort, 2}});
  for (int id = 1; id <= 40; id += 1 + int(pick(3)))
    o.add({int64_t(id), std::string(pick(2) ? "pen" : "where"), int64_t(1 + pick(3))});
  o.write((t.folder / "orders.db").string());
  return t;
}

std::string Quoted(const std::string& name) {
  return name == "ORDER" || name == "VALUES" ? "\"" + name + "\"" : name;
}

// One parameter of the judge's statement.
struct Bound {
  Kind kind;
  std::string text;
  Day day{};
};

struct Round {
  std::vector<std::string> statement;
  std::vector<Crit> criteria;
  std::string judge;            // the condition in SQLite's terms
  std::vector<Bound> params;    // :P0, :P1, ... in order
  bool limited = false;         // a LIMIT at the top of the statement
  bool ordered = false;         // ordered by the unique ID
  std::string refusal;          // the error expected instead of rows (and no judge)
};

struct Generator {
  std::mt19937 random;
  const Tables& tables;
  Round r;

  Generator(uint32_t seed, const Tables& t) : random(seed), tables(t) {}
  size_t Pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); }
  bool Chance(int percent) { return int(Pick(100)) < percent; }
  template <class T, size_t N>
  const T& One(const T (&items)[N]) {
    return items[Pick(N)];
  }

  std::string Param(Bound b) {
    r.params.push_back(std::move(b));
    return ":P" + std::to_string(r.params.size() - 1);
  }

  std::string Cased(std::string s) {
    for (char& c : s)
      if (Chance(30)) c = char(Chance(50) ? std::toupper(static_cast<unsigned char>(c)) : std::tolower(static_cast<unsigned char>(c)));
    return s;
  }

  // A piece of one of the table's texts.
  std::string TextTerm(const Column& c) {
    const std::string_view name = c.name;
    std::string w = name == "NAME" ? One(kNames) : name == "CITY" ? One(kCities) : One(kWords);
    if (Chance(30)) w = w.substr(0, 1 + Pick(w.size()));
    else if (Chance(20) && w.size() > 2) w = w.substr(1, 1 + Pick(w.size() - 2));
    while (!w.empty() && w.back() == ' ') w.pop_back();
    while (!w.empty() && w.front() == ' ') w.erase(0, 1);
    if (w.empty() || w == "or" || w == "and") w = "a";
    return Cased(w);
  }

  std::string NumberTerm(const Column& c) {
    if (c.kind == Kind::Float) return std::to_string(Pick(20)) + ".5";
    if (std::string_view(c.name) == "VALUES") return std::to_string(Pick(5));
    return std::to_string(10 + Pick(50));
  }

  Day SomeDay() { return Chance(80) ? tables.days[Pick(tables.days.size())] : Day{1991, 1 + int(Pick(12)), 15}; }
  static std::string DayText(const Day& d) {
    return std::to_string(d.m) + "/" + std::to_string(d.d) + "/" + std::to_string(d.y);
  }

  void Criterion(const Column& c) {
    Crit crit;
    crit.Field = c.name;
    const std::string col = Quoted(c.name);
    std::string cond;
    const bool range = c.kind != Kind::Logical && Chance(c.kind == Kind::Text ? 15 : 40);
    if (range) {
      crit.Match = fdMatchRange;
      std::vector<std::string> parts;
      auto bound = [&](std::string& text, const char* op) {
        if (c.kind == Kind::Text) {
          text = TextTerm(c);
          parts.push_back(col + op + Param({Kind::Text, text}));
        } else if (c.kind == Kind::Date) {
          const Day d = SomeDay();
          text = DayText(d);
          parts.push_back(col + op + Param({Kind::Date, text, d}));
        } else {
          text = NumberTerm(c);
          parts.push_back(col + op + Param({c.kind, text}));
        }
      };
      const int ends = int(Pick(3));   // 0 both, 1 low only, 2 high only
      if (ends != 2) bound(crit.Min, " >= ");
      if (ends != 1) bound(crit.Max, " <= ");
      for (size_t i = 0; i < parts.size(); ++i) cond += (i ? " and " : "") + parts[i];
    } else {
      static const TwwFilterMatchType kTextTypes[] = {fdMatchStart, fdMatchAny, fdMatchExact};
      crit.Match = c.kind == Kind::Text ? One(kTextTypes) : fdMatchExact;
      crit.CaseSensitive = c.kind == Kind::Text && Chance(30);
      crit.NonMatching = Chance(20);
      const bool orMode = Chance(60);
      const size_t terms = 1 + Pick(c.kind == Kind::Logical ? 1 : 3);
      std::vector<std::string> parts;
      for (size_t i = 0; i < terms; ++i) {
        std::string term;
        if (Chance(8)) {
          term = Chance(50) ? "null" : "NULL";
          parts.push_back(col + " is null");
        } else if (c.kind == Kind::Text) {
          term = TextTerm(c);
          std::string value = term;
          std::string left = col;
          if (!crit.CaseSensitive) {
            for (char& ch : value) ch = char(std::toupper(static_cast<unsigned char>(ch)));
            left = "upper(" + col + ")";
          }
          const std::string p = Param({Kind::Text, value});
          if (crit.Match == fdMatchExact) parts.push_back(left + " = " + p);
          else if (crit.Match == fdMatchStart) parts.push_back("substr(" + left + ", 1, length(" + p + ")) = " + p);
          else parts.push_back("instr(" + left + ", " + p + ") > 0");
        } else if (c.kind == Kind::Date) {
          const Day d = SomeDay();
          term = DayText(d);
          parts.push_back(col + " = " + Param({Kind::Date, term, d}));
        } else if (c.kind == Kind::Logical) {
          const bool yes = Chance(50);
          term = Cased(yes ? "true" : "false");
          parts.push_back(col + " = " + Param({Kind::Integer, yes ? "1" : "0"}));
        } else {
          term = NumberTerm(c);
          parts.push_back(col + " = " + Param({c.kind, term}));
        }
        crit.Value += (i ? (orMode ? " or " : " and ") : "") + term;
      }
      for (size_t i = 0; i < parts.size(); ++i) cond += (i ? (orMode ? " or " : " and ") : "") + parts[i];
      if (crit.NonMatching) cond = "not (" + cond + ")";
    }
    r.judge += (r.judge.empty() ? "" : " and ") + ("(" + cond + ")");
    r.criteria.push_back(crit);
  }

  std::string Comment() {
    // "/*/" opens a comment that its own "*/" does not close.
    static const char* const kComments[] = {"/* where or order by */", "/* a\n group by b */", "/*/ where or */"};
    return One(kComments);
  }

  Round Make() {
    r = {};
    // The fields the result shows, and those criteria are put on.
    std::vector<Column> shown(std::begin(kColumns), std::end(kColumns));
    std::shuffle(shown.begin(), shown.end(), random);
    shown.resize(1 + Pick(shown.size()));
    const bool star = Chance(15);
    if (star) shown.assign(std::begin(kColumns), std::end(kColumns));

    // FROM: the people table under one of its names, maybe a join.
    static const char* const kFroms[] = {"people p", "people AS p", "\"people.db\" p", "\"people.db\" AS p",
                                         "people"};
    const std::string from = One(kFroms);
    const std::string alias = from == "people" ? "people." : "p.";
    const int join = star ? 0 : int(Pick(4));   // 0 none, 1 join ... on, 2 left join, 3 a comma and a WHERE
    const bool grouped = !star && Chance(20);

    std::vector<std::string> pieces;   // clauses, joined by blanks or line ends
    std::string select = "select ";
    if (star) {
      select += "*";
    } else {
      std::vector<std::string> items;
      for (const Column& c : shown) items.push_back((Chance(50) ? alias : "") + Quoted(c.name));
      if (!grouped) {
        items.push_back(alias + "ID");
        if (Chance(30)) items.push_back("'order by x' AS S");
        if (Chance(30))
          items.push_back(std::string("(select count(*) from orders o2 where o2.ID = ") + alias + "ID) N");
      } else {
        items.push_back("count(*) AS N");
      }
      std::shuffle(items.begin(), items.end(), random);
      for (size_t i = 0; i < items.size(); ++i) select += (i ? ", " : "") + items[i];
    }
    pieces.push_back(select);
    std::string fromClause = "from " + from;
    if (join == 1) fromClause += " join orders o on o.ID = " + alias + "ID";
    if (join == 2) fromClause += " left join orders o on o.ID = " + alias + "ID";
    if (join == 3) fromClause += ", orders o";
    pieces.push_back(fromClause);
    if (Chance(20)) pieces.push_back(Comment());

    std::vector<std::string> conditions;
    if (join == 3) conditions.push_back("o.ID = " + alias + "ID");
    // "@" stands for the people table's alias.
    static const char* const kConditions[] = {"@AGE > 20", "@NAME <> 'where'", "(@CITY = 'Paris' or @AGE < 30)",
                                              "@CITY = 'Rome' or @AGE > 40",
                                              "@ID in (select ID from orders where QTY > 1)",
                                              "@\"ORDER\" <> 'group by'"};
    if (Chance(60)) {
      std::string condition;
      for (const char* c = One(kConditions); *c; ++c) condition += *c == '@' ? alias : std::string(1, *c);
      conditions.push_back(condition);
    }
    if (!conditions.empty()) {
      std::string where = "where ";
      for (size_t i = 0; i < conditions.size(); ++i) where += (i ? " and " : "") + conditions[i];
      pieces.push_back(where);
      if (Chance(30)) pieces.back() += Chance(50) ? " -- or order by later" : " /* or */";
    }
    if (grouped) {
      std::string group = "group by ";
      for (size_t i = 0; i < shown.size(); ++i) group += (i ? ", " : "") + alias + Quoted(shown[i].name);
      pieces.push_back(group);
      if (Chance(30)) pieces.push_back("having count(*) > 0");
    }
    if (Chance(50)) {
      // People's IDs are unique, and so are the orders' (a comma join with an
      // OR at the top of its WHERE may repeat rows).
      r.ordered = !grouped && join != 3;
      pieces.push_back(grouped ? "order by N desc" : "order by " + alias + "ID");
    }
    if (Chance(8)) {
      pieces.push_back("limit 5");
      r.limited = true;
    }
    ToLines(pieces);

    // Criteria on shown fields, each field once.
    std::vector<Column> fields = shown;
    std::shuffle(fields.begin(), fields.end(), random);
    for (size_t n = 1 + Pick(std::min<size_t>(3, fields.size())), i = 0; i < n; ++i) Criterion(fields[i]);
    return r;
  }

  // The statement's pieces on one line or several; a line comment ends its line.
  void ToLines(const std::vector<std::string>& pieces) {
    std::string line;
    for (const std::string& piece : pieces) {
      if (!line.empty() && Chance(50)) {
        r.statement.push_back(line);
        line.clear();
      }
      line += (line.empty() ? "" : " ") + piece;
      if (piece.find("--") != std::string::npos) {
        r.statement.push_back(line);
        line.clear();
      }
    }
    if (!line.empty()) r.statement.push_back(line);
    // Split a block comment that holds a line end into two lines.
    std::vector<std::string> lines;
    for (const std::string& l : r.statement) {
      size_t start = 0;
      for (size_t nl; (nl = l.find('\n', start)) != std::string::npos; start = nl + 1) lines.push_back(l.substr(start, nl - start));
      lines.push_back(l.substr(start));
    }
    r.statement = lines;
  }

  // ---- compound statements, sub-queries in the FROM list, WITH -----------

  // Some of the people table's fields, in a random order.
  std::vector<Column> SomeColumns() {
    std::vector<Column> shown(std::begin(kColumns), std::end(kColumns));
    std::shuffle(shown.begin(), shown.end(), random);
    shown.resize(1 + Pick(shown.size()));
    return shown;
  }
  // A select's items: maybe the ID, then the fields, each after the alias
  // (with its dot) or bare.
  std::string Items(const std::vector<Column>& shown, const std::string& alias, bool withId) {
    std::string items = withId ? alias + "ID" : "";
    for (const Column& c : shown) items += (items.empty() ? "" : ", ") + (Chance(50) ? alias : "") + Quoted(c.name);
    return items;
  }
  // A condition of a WHERE on the people table under the alias.
  std::string Condition(const std::string& alias) {
    static const char* const kConditions[] = {"@AGE > 20", "@NAME <> 'where'", "(@CITY = 'Paris' or @AGE < 30)",
                                              "@CITY = 'Rome' or @AGE > 40", "@RICH = 1", "@\"ORDER\" <> 'group by'"};
    std::string condition;
    for (const char* c = One(kConditions); *c; ++c) condition += *c == '@' ? alias : std::string(1, *c);
    return condition;
  }
  // Criteria on the shown fields; now and then one on a field the result
  // does not show, which a compound statement refuses.
  void Criteria(std::vector<Column> shown, bool compound) {
    std::shuffle(shown.begin(), shown.end(), random);
    for (size_t n = 1 + Pick(std::min<size_t>(3, shown.size())), i = 0; i < n; ++i) Criterion(shown[i]);
    if (!compound || shown.size() == std::size(kColumns) || !Chance(10)) return;
    for (const Column& c : kColumns)
      if (std::none_of(shown.begin(), shown.end(), [&](const Column& s) { return s.name == c.name; })) {
        Crit crit;
        crit.Field = c.name;
        crit.Match = fdMatchExact;
        crit.Value = c.kind == Kind::Text ? "x" : c.kind == Kind::Date ? "1/1/1990" : c.kind == Kind::Logical ? "true" : "1";
        r.criteria.push_back(crit);
        r.refusal = std::string("Criteria can narrow a query whose statement joins selects with UNION, INTERSECT or "
                                "EXCEPT only by the columns of its result; ") + c.name + " is not one of them";
        return;
      }
  }

  // Two or three selects of the people table joined by UNION, UNION ALL,
  // INTERSECT or EXCEPT, maybe ordered, limited or ended by a ";".
  Round MakeCompound() {
    r = {};
    const std::vector<Column> shown = SomeColumns();
    const bool withId = Chance(70);
    static const char* const kOperators[] = {"union", "union all", "intersect", "except"};
    static const char* const kFroms[] = {"people p", "people AS p", "\"people.db\" p"};
    std::vector<std::string> pieces;
    bool repeats = false;   // UNION ALL may give one row twice
    for (size_t arms = 2 + Pick(2), i = 0; i < arms; ++i) {
      if (i) {
        const std::string op = One(kOperators);
        repeats = repeats || op == "union all";
        pieces.push_back(op);
      }
      pieces.push_back("select " + Items(shown, "p.", withId) + " from " + One(kFroms));
      if (Chance(70)) pieces.push_back("where " + Condition("p."));
    }
    if (withId && Chance(50)) {
      pieces.push_back("order by ID");
      r.ordered = !repeats;
    }
    if (Chance(8)) {
      pieces.push_back("limit 5");
      r.limited = true;
    }
    if (Chance(10)) pieces.push_back(Chance(50) ? ";" : "-- the end");
    ToLines(pieces);
    Criteria(shown, true);
    if (r.limited) r.refusal.clear();   // the limit is refused first
    return r;
  }

  // A select from a sub-query of the people table (with or without a
  // correlation name), or from a table of a WITH clause.
  Round MakeNested() {
    r = {};
    const std::vector<Column> shown = SomeColumns();
    const int form = int(Pick(3));   // 0 a named sub-query, 1 one without a name, 2 WITH
    const std::string alias = form == 0 ? "s." : form == 2 ? "t." : "";
    const std::string inner = "select * from people" + (Chance(60) ? " where " + Condition("") : std::string());
    std::vector<std::string> pieces;
    if (form == 2) pieces.push_back("with t as (" + inner + ")");
    pieces.push_back("select " + Items(shown, alias, true));
    pieces.push_back(form == 0 ? "from (" + inner + ") s" : form == 1 ? "from (" + inner + ")" : "from t");
    if (Chance(50)) pieces.push_back("where " + Condition(alias));
    if (Chance(50)) {
      pieces.push_back("order by " + alias + "ID");
      r.ordered = true;
    }
    ToLines(pieces);
    Criteria(shown, false);
    return r;
  }
};

std::string Describe(const Round& r) {
  std::string s;
  for (const std::string& l : r.statement) s += l + "\n";
  for (const Crit& c : r.criteria)
    s += "  " + c.Field + " match " + std::to_string(c.Match) + " value '" + c.Value + "' range '" + c.Min + "'..'" +
         c.Max + "'" + (c.CaseSensitive ? " cased" : "") + (c.NonMatching ? " not" : "") + "\n";
  return s + "  judge: " + r.judge + "\n";
}

Rows Judge(const fs::path& folder, const Round& r) {
  TwwQuery q;
  q.SetDatabaseName(folder.string());
  std::vector<std::string> lines{"select * from ("};
  lines.insert(lines.end(), r.statement.begin(), r.statement.end());
  // The statement's rows: a ";" that ends it ends no sub-query.
  if (const size_t semicolon = lines.back().find_last_not_of(' ');
      semicolon != std::string::npos && lines.back()[semicolon] == ';')
    lines.back().erase(semicolon, 1);
  lines.push_back(") where " + r.judge);
  q.SQL().Assign(lines);
  for (size_t i = 0; i < r.params.size(); ++i) {
    const Bound& b = r.params[i];
    TQueryParam& p = q.ParamByName("P" + std::to_string(i));
    switch (b.kind) {
      case Kind::Text: p.SetAsString(b.text); break;
      case Kind::Integer: case Kind::Logical: p.SetAsInteger(std::stoll(b.text)); break;
      case Kind::Float: p.SetAsFloat(std::stod(b.text)); break;
      case Kind::Date: p.SetAsDate(EncodeDate(b.day.y, b.day.m, b.day.d)); break;
    }
  }
  q.Open();
  return ReadAll(q);
}

// What the rounds came to.
struct Tally {
  int failures = 0, refused = 0, nonEmpty = 0, narrowed = 0;
};

// One round: the judge's rows (unless a refusal is expected), then the
// statement, opened, with the criteria applied on the query road.
void CheckRound(const Tables& tables, const Round& r, MessageCapture& boxes, Tally& tally) {
  SCOPED_TRACE(Describe(r));
  const std::string refusal =
      r.limited ? "Criteria cannot narrow a query whose statement has a LIMIT clause" : r.refusal;
  Rows expected;
  if (refusal.empty() || r.limited) {
    try {
      expected = Judge(tables.folder, r);
    } catch (const Exception& e) {
      ADD_FAILURE() << "the judge's statement: " << e.what();
      ++tally.failures;
      return;
    }
  }
  QueryRoad road(tables.folder);
  Rows all;
  try {
    road.query.SQL().Assign(r.statement);
    road.query.Open();
    all = ReadAll(road.query);
    road.component.BuildFieldInfoList();
    road.component.SetCriteria(MakeCriteria(r.criteria));
    road.component.ApplyQueryFilter();
  } catch (const EDatabaseError& e) {
    if (!refusal.empty() && std::string(e.what()) == refusal) {
      ++tally.refused;
      return;
    }
    ADD_FAILURE() << e.ClassName() << ": " << e.what() << "\n" << road.query.SQL().Text();
    ++tally.failures;
    return;
  } catch (const Exception& e) {
    ADD_FAILURE() << e.ClassName() << ": " << e.what() << "\n" << road.query.SQL().Text();
    ++tally.failures;
    return;
  }
  if (!refusal.empty() || !boxes.Boxes.empty() || !road.query.Active()) {
    ADD_FAILURE() << "neither refused nor narrowed\n" << road.query.SQL().Text();
    boxes.Boxes.clear();
    ++tally.failures;
    return;
  }
  Rows got = ReadAll(road.query);
  if (!r.ordered) {
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
  }
  if (got != expected) {
    ADD_FAILURE() << "rows differ: " << got.size() << " rewritten, " << expected.size() << " judged\n"
                  << road.query.SQL().Text();
    ++tally.failures;
  }
  tally.nonEmpty += !expected.empty();
  tally.narrowed += expected.size() < all.size();
}

TEST(RewritePromise, RandomStatementsAndCriteriaGiveTheRowsSQLiteGivesOrAClearRefusal) {
  const Tables tables = MakeTables();
  MessageCapture boxes;
  Generator gen(20261216, tables);
  Tally tally;
  const int rounds = 1500;
  for (int round = 0; round < rounds && tally.failures < 5; ++round) CheckRound(tables, gen.Make(), boxes, tally);
  // The rounds are not trivial: many keep some rows and drop others, and the
  // refusal is met too.
  EXPECT_GT(tally.nonEmpty, rounds / 4);
  EXPECT_GT(tally.narrowed, rounds / 3);
  EXPECT_GT(tally.refused, 20);
}

// Statements that join selects with UNION, UNION ALL, INTERSECT or EXCEPT,
// select from a sub-query or from a table of a WITH clause: narrowed as
// SQLite narrows them, or refused in the words that say why.
TEST(RewritePromise, CompoundStatementsSubQueriesAndWithGiveTheRowsSQLiteGivesOrAClearRefusal) {
  const Tables tables = MakeTables();
  MessageCapture boxes;
  Generator gen(20261217, tables);
  Tally compound, nested;
  const int rounds = 600;
  for (int round = 0; round < rounds && compound.failures + nested.failures < 5; ++round) {
    CheckRound(tables, gen.MakeCompound(), boxes, compound);
    CheckRound(tables, gen.MakeNested(), boxes, nested);
  }
  for (const Tally* t : {&compound, &nested}) {
    EXPECT_GT(t->nonEmpty, rounds / 4);
    EXPECT_GT(t->narrowed, rounds / 3);
  }
  EXPECT_GT(compound.refused, 40);
  EXPECT_EQ(nested.refused, 0);
}

}  // namespace
