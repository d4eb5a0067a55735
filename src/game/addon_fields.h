// The conversion rules every LK-Stats record shares. The addon's saved data arrives as JSON
// values of any shape; these readers never fail: a value of the wrong type counts as absent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json_io.h"

namespace lk {

// The member `key` of an object; nothing when `table` is not an object, the member is
// missing, or it is null (the reader never keeps a nil entry, so null means absent).
const Json* member(const Json& table, std::string_view key);
const Json* member(const Json* table, std::string_view key);

// Integer field: an integer as a signed 64-bit value (saturating); a double truncated toward
// zero (saturating, NaN gives 0); anything else nothing.
std::optional<std::int64_t> int_value(const Json* v);
Json int_field(const Json& table, std::string_view key);  // the integer or null

// Text field: a string that is not empty.
std::optional<std::string> text_value(const Json* v);
Json text_field(const Json& table, std::string_view key);  // the text or null

// Time field: an integer field written as UTC text; null when absent or out of range.
Json time_json(std::optional<std::int64_t> unix_seconds);
Json time_field(const Json& table, std::string_view key);

// A number as a double when it is finite; nothing otherwise.
std::optional<double> finite_double(const Json* v);
Json double_field(const Json& table, std::string_view key);  // the double or null

// A number as it is stored (integer or double), or null.
Json number_field(const Json& table, std::string_view key);

// True only for a stored boolean true.
bool is_true(const Json* v);

// The numbered entries of a table: an array's elements as 1, 2, 3 ...; an object's members
// whose keys read as decimal integers, ascending by that number (other keys skipped). The
// reader turns sparse Lua lists into objects, so both shapes read alike. The pointers point
// into `v`.
std::vector<std::pair<std::int64_t, const Json*>> numbered_entries(const Json* v);

// The game's item text (item id, enchant id, further fields, colon-separated) as the object
// {item, item_id, enchant}: item_id 0 when the first field does not read, enchant only when
// the second field reads as a non-zero integer.
Json item_string(std::string_view text);

// A decimal integer: an optional sign and digits, nothing else, within 64 bits.
std::optional<std::int64_t> read_decimal(std::string_view text);

// The content-key prefix of records that follow the site settings: the kind, with "@{rev}"
// added from revision 1 on, so a new revision gives every such record a new key.
std::string revision_prefix(std::string_view kind, std::int64_t rev);

// Splits at every `sep`; n separators give n + 1 pieces.
std::vector<std::string_view> split_all(std::string_view text, char sep);

}  // namespace lk
