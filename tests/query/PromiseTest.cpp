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
    // One line or several; a line comment ends its line.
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

    // Criteria on shown fields, each field once.
    std::vector<Column> fields = shown;
    std::shuffle(fields.begin(), fields.end(), random);
    for (size_t n = 1 + Pick(std::min<size_t>(3, fields.size())), i = 0; i < n; ++i) Criterion(fields[i]);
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

TEST(RewritePromise, RandomStatementsAndCriteriaGiveTheRowsSQLiteGivesOrAClearRefusal) {
  const Tables tables = MakeTables();
  MessageCapture boxes;
  Generator gen(20261216, tables);
  int failures = 0, refused = 0, nonEmpty = 0, narrowed = 0;
  const int rounds = 1500;
  for (int round = 0; round < rounds && failures < 5; ++round) {
    const Round r = gen.Make();
    SCOPED_TRACE(Describe(r));
    Rows expected;
    try {
      expected = Judge(tables.folder, r);
    } catch (const Exception& e) {
      ADD_FAILURE() << "the judge's statement: " << e.what();
      ++failures;
      continue;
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
      if (r.limited && std::string(e.what()) == "Criteria cannot narrow a query whose statement has a LIMIT clause") {
        ++refused;
        continue;
      }
      ADD_FAILURE() << e.ClassName() << ": " << e.what() << "\n" << road.query.SQL().Text();
      ++failures;
      continue;
    } catch (const Exception& e) {
      ADD_FAILURE() << e.ClassName() << ": " << e.what() << "\n" << road.query.SQL().Text();
      ++failures;
      continue;
    }
    if (r.limited || !boxes.Boxes.empty() || !road.query.Active()) {
      ADD_FAILURE() << "neither refused nor narrowed\n" << road.query.SQL().Text();
      boxes.Boxes.clear();
      ++failures;
      continue;
    }
    Rows got = ReadAll(road.query);
    if (!r.ordered) {
      std::sort(got.begin(), got.end());
      std::sort(expected.begin(), expected.end());
    }
    if (got != expected) {
      ADD_FAILURE() << "rows differ: " << got.size() << " rewritten, " << expected.size() << " judged\n"
                    << road.query.SQL().Text();
      ++failures;
    }
    nonEmpty += !expected.empty();
    narrowed += expected.size() < all.size();
  }
  // The rounds are not trivial: many keep some rows and drop others, and the
  // refusal is met too.
  EXPECT_GT(nonEmpty, rounds / 4);
  EXPECT_GT(narrowed, rounds / 3);
  EXPECT_GT(refused, 20);
}

}  // namespace
