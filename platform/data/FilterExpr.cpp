// The expression filter: a small recursive-descent parser that turns the
// Filter text into a tree, and an evaluator that reads the stored bytes of a
// record directly (no allocation per record).
#include "FilterExpr.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "DB.h"
#include "ParadoxFile.h"
#include "TextCompare.h"

namespace filterexpr {

using namespace pdx;

namespace {

// Comparison operators. factor maps both "<>" and "!=" to Ne, and it flips Lt/Gt and Le/Ge when it
// swaps the operands.
enum class Op { Eq, Ne, Lt, Gt, Le, Ge };

// A value while evaluating: null, a number, a text view or a Boolean.
struct Value {
  // Int and Num both fill d, so a mixed comparison can fall back to doubles. Text points into the
  // record or into an Operand's text, so a Value must not outlive either.
  enum Kind { Null, Int, Num, Text } kind = Null;
  int64_t i = 0;
  double d = 0;
  std::string_view s;
};

// One side of a comparison: either a field, whose storage (offset, width, type code) is taken at
// compile time, or a literal. A number literal also keeps its written text, which typeLiteral uses
// when the field is a string.
struct Operand {
  enum Kind { Field, Int, Num, Text, Bool, NullConst } kind = NullConst;
  TFieldStorage storage;
  TFieldType fieldType = ftUnknown;
  int fieldSize = 0;
  int64_t i = 0;
  double d = 0;
  std::string text;
};

// And and Or use a and b, and Not uses a only. Compare and IsNull have no children and use left
// (and right).
struct Node {
  enum Kind { And, Or, Not, Compare, IsNull } kind = And;
  std::unique_ptr<Node> a, b;
  Op op = Op::Eq;
  Operand left, right;
  bool negate = false;     // IS NOT NULL
  bool prefix = false;     // text compared with "=" ends in "*"
};

// Bytes from 0x80 up also start identifiers, so field names with non-ASCII characters can be
// written without brackets.
bool isIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || static_cast<unsigned char>(c) >= 0x80; }
bool isIdentChar(char c) { return isIdentStart(c) || std::isdigit(static_cast<unsigned char>(c)); }


// pos is the offset where the token starts; error reports it one-based.
struct Token {
  enum Kind { End, Ident, Bracket, Quoted1, Quoted2, Number, Sym, LParen, RParen } kind = End;
  std::string text;
  size_t pos = 0;
};

class Parser {
public:
  // The constructor already reads the first token, so a bad first character throws here, before
  // parse.
  Parser(std::string_view text, const TDataSet& ds, unsigned options) : t_(text), ds_(ds), options_(options) { advance(); }

  // OR binds loosest, then AND, then NOT and comparisons. Anything left after the top expression,
  // such as an unmatched ")", is an error.
  std::unique_ptr<Node> parse() {
    auto n = orExpr(0);
    if (tok_.kind != Token::End) error("unexpected text");
    return n;
  }

private:
  [[noreturn]] void error(const std::string& why) const {
    throw EDatabaseError("Invalid filter expression: " + why + " at position " + std::to_string(tok_.pos + 1));
  }

  // Reads one token at p_ into tok_ after skipping spaces, tabs and line breaks. At the end of the
  // text, tok_ stays End.
  void advance() {
    while (p_ < t_.size() && (t_[p_] == ' ' || t_[p_] == '\t' || t_[p_] == '\r' || t_[p_] == '\n')) ++p_;
    tok_ = Token();
    tok_.pos = p_;
    if (p_ >= t_.size()) return;
    char c = t_[p_];
    if (c == '(') { tok_.kind = Token::LParen; ++p_; return; }
    if (c == ')') { tok_.kind = Token::RParen; ++p_; return; }
    if (c == '\'' || c == '"') {
      tok_.kind = c == '\'' ? Token::Quoted1 : Token::Quoted2;
      ++p_;
      for (;;) {
        if (p_ >= t_.size()) error("a quoted text is not closed");
        if (t_[p_] == c) {
          // A doubled quote is one quote in the text: 'it''s' reads as it's.
          if (p_ + 1 < t_.size() && t_[p_ + 1] == c) { tok_.text += c; p_ += 2; continue; }
          ++p_;
          break;
        }
        tok_.text += t_[p_++];
      }
      return;
    }
    // A bracketed name has no escape and runs to the first "]". It can hold spaces or operators,
    // as in [Unit Price].
    if (c == '[') {
      size_t e = t_.find(']', p_ + 1);
      if (e == std::string_view::npos) error("a field name in brackets is not closed");
      tok_.kind = Token::Bracket;
      tok_.text = std::string(t_.substr(p_ + 1, e - p_ - 1));
      p_ = e + 1;
      return;
    }
    // A number starts with a digit, a "." before a digit, or a "-" before a digit or "."; a lone
    // "-" matches no symbol below and is refused. Digits and dots are taken greedily.
    if (std::isdigit(static_cast<unsigned char>(c)) || (c == '.' && p_ + 1 < t_.size() && std::isdigit(static_cast<unsigned char>(t_[p_ + 1]))) ||
        (c == '-' && p_ + 1 < t_.size() && (std::isdigit(static_cast<unsigned char>(t_[p_ + 1])) || t_[p_ + 1] == '.'))) {
      size_t s = p_++;
      while (p_ < t_.size() && (std::isdigit(static_cast<unsigned char>(t_[p_])) || t_[p_] == '.')) ++p_;
      // An exponent is taken only when a digit follows the "e", with an optional sign between.
      // "2e5" is one token, while in "2e" the "e" starts the next token.
      if (p_ < t_.size() && (t_[p_] == 'e' || t_[p_] == 'E')) {
        size_t q = p_ + 1;
        if (q < t_.size() && (t_[q] == '+' || t_[q] == '-')) ++q;
        if (q < t_.size() && std::isdigit(static_cast<unsigned char>(t_[q]))) {
          p_ = q;
          while (p_ < t_.size() && std::isdigit(static_cast<unsigned char>(t_[p_]))) ++p_;
        }
      }
      tok_.kind = Token::Number;
      tok_.text = std::string(t_.substr(s, p_ - s));
      return;
    }
    if (isIdentStart(c)) {
      size_t s = p_;
      while (p_ < t_.size() && isIdentChar(t_[p_])) ++p_;
      tok_.kind = Token::Ident;
      tok_.text = std::string(t_.substr(s, p_ - s));
      return;
    }
    // Two-character symbols are tried first, so "<=" is not read as "<" followed by "=".
    static const char* const syms[] = {"<>", "!=", "<=", ">=", "=", "<", ">"};
    for (const char* s : syms) {
      size_t n = std::strlen(s);
      if (t_.substr(p_, n) == s) {
        tok_.kind = Token::Sym;
        tok_.text = s;
        p_ += n;
        return;
      }
    }
    error(std::string("unexpected character '") + c + "'");
  }

  bool keyword(const char* k) const { return tok_.kind == Token::Ident && iequals(tok_.text, k); }

  std::unique_ptr<Node> binary(Node::Kind k, std::unique_ptr<Node> a, std::unique_ptr<Node> b) {
    auto n = std::make_unique<Node>();
    n->kind = k;
    n->a = std::move(a);
    n->b = std::move(b);
    return n;
  }

  // Nesting costs depth: a parenthesis passes through orExpr, andExpr, factor and back to orExpr
  // (three levels), and each NOT adds one. Past 200 the text is refused, which bounds the
  // recursion.
  void enter(int depth) const {
    if (depth > 200) error("the expression is nested too deeply");
  }

  std::unique_ptr<Node> orExpr(int depth) {
    enter(depth);
    auto n = andExpr(depth + 1);
    while (keyword("OR")) {
      advance();
      n = binary(Node::Or, std::move(n), andExpr(depth + 1));
    }
    return n;
  }

  std::unique_ptr<Node> andExpr(int depth) {
    enter(depth);
    auto n = factor(depth + 1);
    while (keyword("AND")) {
      advance();
      n = binary(Node::And, std::move(n), factor(depth + 1));
    }
    return n;
  }

  std::unique_ptr<Node> factor(int depth) {
    enter(depth);
    if (keyword("NOT")) {
      advance();
      auto n = std::make_unique<Node>();
      n->kind = Node::Not;
      n->a = factor(depth + 1);
      return n;
    }
    if (tok_.kind == Token::LParen) {
      advance();
      auto n = orExpr(depth + 1);
      if (tok_.kind != Token::RParen) error("a ')' is missing");
      advance();
      return n;
    }
    auto n = std::make_unique<Node>();
    n->left = operand();
    // IS [NOT] NULL is checked after the operand is read and needs a field on the left, so "NULL
    // IS NULL" is refused.
    if (keyword("IS")) {
      advance();
      n->kind = Node::IsNull;
      if (keyword("NOT")) { n->negate = true; advance(); }
      if (!keyword("NULL")) error("NULL expected after IS");
      advance();
      if (n->left.kind != Operand::Field) error("IS NULL needs a field");
      return n;
    }
    if (tok_.kind != Token::Sym) error("a comparison is expected");
    const std::string& s = tok_.text;
    n->op = s == "=" ? Op::Eq : (s == "<>" || s == "!=") ? Op::Ne : s == "<" ? Op::Lt : s == ">" ? Op::Gt : s == "<=" ? Op::Le : Op::Ge;
    advance();
    n->kind = Node::Compare;
    n->right = operand();
    // A literal left of a field is moved to the right and the operator flipped, so "5 < Price"
    // becomes "Price > 5"; typeLiteral expects the field on the left. Two literals or two fields
    // stay as written.
    if (n->left.kind != Operand::Field && n->right.kind == Operand::Field) {
      std::swap(n->left, n->right);
      switch (n->op) {
        case Op::Lt: n->op = Op::Gt; break;
        case Op::Gt: n->op = Op::Lt; break;
        case Op::Le: n->op = Op::Ge; break;
        case Op::Ge: n->op = Op::Le; break;
        default: break;
      }
    }
    typeLiteral(*n);
    return n;
  }

  // A blob's record bytes are not its value, so blob fields are refused at compile time.
  Operand fieldOperand(const TField& f) {
    if (f.IsBlob()) error("blob field '" + f.FieldName() + "' cannot be filtered");
    Operand o;
    o.kind = Operand::Field;
    o.storage = f.Storage();
    o.fieldType = f.DataType();
    o.fieldSize = f.Size();
    return o;
  }

  Operand operand() {
    Operand o;
    switch (tok_.kind) {
      case Token::Bracket: {
        TField* f = ds_.FindField(tok_.text);
        if (!f) throw EDatabaseError(Format("Field '%s' not found", {tok_.text}));
        o = fieldOperand(*f);
        break;
      }
      case Token::Ident: {
        if (keyword("TRUE") || keyword("FALSE")) { o.kind = Operand::Bool; o.i = keyword("TRUE"); break; }
        if (keyword("NULL")) { o.kind = Operand::NullConst; break; }
        TField* f = ds_.FindField(tok_.text);
        if (!f) throw EDatabaseError(Format("Field '%s' not found", {tok_.text}));
        o = fieldOperand(*f);
        break;
      }
      // A double-quoted token names a field when the dataset has one of that name; otherwise it is
      // text, like a single-quoted one.
      case Token::Quoted2:
        if (TField* f = ds_.FindField(tok_.text)) { o = fieldOperand(*f); break; }
        [[fallthrough]];
      case Token::Quoted1:
        o.kind = Operand::Text;
        o.text = tok_.text;
        break;
      // A number is Int only if it parses as an integer and has no ".", "e" or "E": "3" is Int,
      // while "3.0" and "3e0" are Num.
      case Token::Number: {
        int64_t iv;
        o.text = tok_.text;
        if (TryStrToInt64(tok_.text, iv) && tok_.text.find_first_of(".eE") == std::string::npos) {
          o.kind = Operand::Int;
          o.i = iv;
          o.d = static_cast<double>(iv);
        } else if (TryStrToFloat(tok_.text, o.d)) {
          o.kind = Operand::Num;
        } else {
          error("bad number");
        }
        break;
      }
      default: error("a field or a value is expected");
    }
    advance();
    return o;
  }

  // Converts a literal on the right to the type of the field on the left.
  void typeLiteral(Node& n) {
    Operand& f = n.left;
    Operand& v = n.right;
    // Only a field compared with a literal is converted. Field-to-field and NULL comparisons keep
    // their operands.
    if (f.kind != Operand::Field || v.kind == Operand::Field || v.kind == Operand::NullConst) return;
    switch (f.fieldType) {
      case ftString:
        if (v.kind == Operand::Bool) { v.kind = Operand::Text; v.text = v.i ? "True" : "False"; }
        // Every literal becomes text here, and a number keeps its written form, so Code = 007
        // compares with "007".
        v.kind = Operand::Text;
        // Text ending in "*" with = or <> matches as a prefix: Name = 'Sm*' keeps "Sm" and sets
        // prefix, so "Smith" passes. With <> it passes names that do not start with "Sm".
        if (!(options_ & foNoPartialCompare) && (n.op == Op::Eq || n.op == Op::Ne) && !v.text.empty() && v.text.back() == '*') {
          n.prefix = true;
          v.text.pop_back();
        }
        break;
      case ftBoolean:
        // Accepts 'True' or 'False' in any ASCII case, TRUE or FALSE, or a number where nonzero
        // means true. The result is Int 0 or 1, which matches fieldValue's reading of a logical
        // field.
        if (v.kind == Operand::Text) {
          if (iequals(v.text, "True")) v.i = 1;
          else if (iequals(v.text, "False")) v.i = 0;
          else error("'" + v.text + "' is not a valid boolean value");
        } else if (v.kind != Operand::Bool) {
          v.i = v.d != 0;
        }
        v.kind = Operand::Int;
        v.d = static_cast<double>(v.i);
        break;
      case ftDate: case ftTime: case ftDateTime:
        // Text is parsed by the date, time or date-time conversion that the field's type calls
        // for, and a conversion error is rethrown as a database error. A number is kept as it is.
        if (v.kind == Operand::Text) {
          try {
            v.d = f.fieldType == ftDate ? StrToDate(v.text) : f.fieldType == ftTime ? StrToTime(v.text) : StrToDateTime(v.text);
          } catch (const EConvertError& e) {
            throw EDatabaseError(e.Message());
          }
          v.kind = Operand::Num;
        }
        break;
      default:
        // Numeric fields: text is tried as an integer, then as a floating number, and refused
        // otherwise. TRUE and FALSE become 1 and 0.
        if (v.kind == Operand::Text) {
          int64_t iv;
          if (TryStrToInt64(v.text, iv)) { v.kind = Operand::Int; v.i = iv; v.d = double(iv); }
          else if (TryStrToFloat(v.text, v.d)) v.kind = Operand::Num;
          else error("'" + v.text + "' is not a valid number");
        } else if (v.kind == Operand::Bool) {
          v.kind = Operand::Int;
          v.d = double(v.i);
        }
        break;
    }
  }

  std::string_view t_;
  size_t p_ = 0;
  Token tok_;
  const TDataSet& ds_;
  unsigned options_;
};

// Decodes the field at its stored offset in the raw record. A field that is all zero or cannot be
// decoded stays Null, which eval treats as no match.
Value fieldValue(const Operand& o, const uint8_t* rec) {
  Value v;
  const uint8_t* p = rec + o.storage.offset;
  const size_t w = o.storage.width;
  switch (o.storage.typeCode) {
    // Alpha text ends at the first zero byte or at the field width, so a full-width value has no
    // terminator.
    case kAlpha: {
      const void* nul = std::memchr(p, 0, w);
      v.kind = Value::Text;
      v.s = {reinterpret_cast<const char*>(p), nul ? size_t(static_cast<const uint8_t*>(nul) - p) : w};
      return v;
    }
    case kBytes:
      v.kind = Value::Text;
      v.s = {reinterpret_cast<const char*>(p), w};
      return v;
    case kShort: case kLong: case kAutoInc:
      if (DecodeInt(p, w, v.i)) { v.kind = Value::Int; v.d = double(v.i); }
      return v;
    // A zero byte is null; 0x81 is true, and any other nonzero byte is false.
    case kLogical:
      if (p[0]) { v.kind = Value::Int; v.i = p[0] == 0x81; v.d = double(v.i); }
      return v;
    case kNumber: case kCurrency:
      if (DecodeDouble(p, v.d)) v.kind = Value::Num;
      return v;
    case kBcd:
      if (DecodeBcdDouble(p, o.fieldSize, v.d)) v.kind = Value::Num;
      return v;
    // A date is a day count shifted by kDateDelta. A time is milliseconds turned into a fraction
    // of a day: 43200000 gives 0.5.
    case kDate:
      if (DecodeInt(p, 4, v.i)) { v.kind = Value::Num; v.d = double(v.i - kDateDelta); }
      return v;
    case kTime:
      if (DecodeInt(p, 4, v.i)) { v.kind = Value::Num; v.d = double(v.i) / 86400000.0; }
      return v;
    // Milliseconds are split into whole days, which are shifted like dates, and a fraction. For
    // example, 129600000 gives day 1 plus 0.5, that is 1 - kDateDelta + 0.5.
    case kTimestamp: {
      double ms;
      if (DecodeDouble(p, ms)) {
        double day = std::floor(ms / 86400000.0);
        v.kind = Value::Num;
        v.d = (day - double(kDateDelta)) + (ms - day * 86400000.0) / 86400000.0;
      }
      return v;
    }
    default: return v;
  }
}

// Bool literals count as Int 0 or 1. NullConst stays Null, so "= NULL" never matches.
Value constValue(const Operand& o) {
  Value v;
  switch (o.kind) {
    case Operand::Int: case Operand::Bool: v.kind = Value::Int; v.i = o.i; v.d = double(o.i); break;
    case Operand::Num: v.kind = Value::Num; v.d = o.d; break;
    case Operand::Text: v.kind = Value::Text; v.s = o.text; break;
    default: break;
  }
  return v;
}

// For a prefix match the record value is cut to the literal's length: "Smithson" against "Smith"
// compares "Smith" with "Smith" and is equal. A shorter value is compared whole.
int compareText(std::string_view a, std::string_view b, bool ci, bool prefix) {
  if (prefix && a.size() > b.size()) a = a.substr(0, b.size());
  return compareBytes(a, b, ci);
}

}  // namespace

class FilterExpression {
public:
  std::unique_ptr<Node> root;
  bool caseInsensitive = false;
  std::vector<TRecordBytes> reads;   // each field the expression reads, once

  // Children are visited first, so reads lists fields in the order they first appear in the tree,
  // bottom up. Duplicates are matched by offset and width.
  void collect(const Node& n) {
    auto add = [this](const Operand& o) {
      const TRecordBytes f{o.storage.offset, o.storage.width};
      if (std::none_of(reads.begin(), reads.end(), [&](const TRecordBytes& r) { return r.offset == f.offset && r.width == f.width; }))
        reads.push_back(f);
    };
    if (n.a) collect(*n.a);
    if (n.b) collect(*n.b);
    if (n.kind == Node::IsNull || (n.kind == Node::Compare && n.left.kind == Operand::Field)) add(n.left);
    if (n.kind == Node::Compare && n.right.kind == Operand::Field) add(n.right);
  }

  // AND and OR stop at the first side that settles the result.
  bool eval(const Node& n, const uint8_t* rec) const {
    switch (n.kind) {
      case Node::And: return eval(*n.a, rec) && eval(*n.b, rec);
      case Node::Or: return eval(*n.a, rec) || eval(*n.b, rec);
      case Node::Not: return !eval(*n.a, rec);
      // A field is null when all its stored bytes are zero, so an empty alpha value is null too.
      case Node::IsNull: {
        const uint8_t* p = rec + n.left.storage.offset;
        bool isNull = AllZero(p, n.left.storage.width);
        return n.negate ? !isNull : isNull;
      }
      case Node::Compare: {
        Value a = n.left.kind == Operand::Field ? fieldValue(n.left, rec) : constValue(n.left);
        Value b = n.right.kind == Operand::Field ? fieldValue(n.right, rec) : constValue(n.right);
        // Any comparison with a null side is false, "<>" included.
        if (a.kind == Value::Null || b.kind == Value::Null) return false;
        int c;
        // Text compares only with text; text against a number is false rather than converted. Two
        // Ints compare exactly as 64-bit integers, and any other pair of numbers compares as
        // doubles.
        if (a.kind == Value::Text && b.kind == Value::Text) c = compareText(a.s, b.s, caseInsensitive, n.prefix);
        else if (a.kind == Value::Text || b.kind == Value::Text) return false;
        else if (a.kind == Value::Int && b.kind == Value::Int) c = a.i < b.i ? -1 : a.i > b.i ? 1 : 0;
        else c = a.d < b.d ? -1 : a.d > b.d ? 1 : 0;
        switch (n.op) {
          case Op::Eq: return c == 0;
          case Op::Ne: return c != 0;
          case Op::Lt: return c < 0;
          case Op::Gt: return c > 0;
          case Op::Le: return c <= 0;
          case Op::Ge: return c >= 0;
        }
        return false;
      }
    }
    return false;
  }
};

// Options are used twice: foNoPartialCompare while parsing, and foCaseInsensitive when evaluating.
std::shared_ptr<const FilterExpression> CompileFilter(std::string_view text, const TDataSet& dataSet,
                                                      unsigned filterOptions) {
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return nullptr;
  auto e = std::make_shared<FilterExpression>();
  Parser p(text, dataSet, filterOptions);
  e->root = p.parse();
  e->caseInsensitive = (filterOptions & foCaseInsensitive) != 0;
  e->collect(*e->root);
  return e;
}

// record must hold the stored row at the offsets the fields had at compile time, at least the
// bytes FilterReads lists.
bool EvaluateFilter(const FilterExpression& expr, const uint8_t* record) { return expr.eval(*expr.root, record); }

// The span points into the expression and stays valid only while the expression lives.
std::span<const TRecordBytes> FilterReads(const FilterExpression& expr) { return expr.reads; }

}  // namespace filterexpr
