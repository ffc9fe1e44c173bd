// The expression filter of a dataset's Filter text.
//
// Grammar (keywords and field names in any case):
//   expr    := term { OR term }
//   term    := factor { AND factor }
//   factor  := NOT factor | "(" expr ")" | operand [ compare operand ] | operand IS [NOT] NULL
//   compare := "=" | "<>" | "!=" | "<" | ">" | "<=" | ">="
//   operand := field name | [field name] | number | 'text' | "text" | TRUE | FALSE | NULL
// A field name may also be written in double quotes when a field has that name.
// Quotes inside text are doubled. A text compared with "=" that ends in "*"
// matches as a prefix unless foNoPartialCompare is set; foCaseInsensitive
// compares text without regard to ASCII case. A comparison with a NULL value
// (other than IS NULL) is false; an empty or NULL alpha value reads as "".
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "DB.h"

namespace filterexpr {

class FilterExpression;

// Compiles the text against the dataset's fields; raises EDatabaseError with
// the reason and the position on a text it cannot read. A blank text gives nullptr.
std::shared_ptr<const FilterExpression> CompileFilter(std::string_view text, const TDataSet& dataSet,
                                                      unsigned filterOptions);
// Whether the record passes (record = the stored bytes of one row).
bool EvaluateFilter(const FilterExpression& expr, const uint8_t* record);

// The bytes of a record that the expression reads: one entry per field it names.
std::span<const TRecordBytes> FilterReads(const FilterExpression& expr);

}  // namespace filterexpr
