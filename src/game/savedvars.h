// Reads the game's SavedVariables files: the Lua assignments the game writes for each addon,
// turned into values without running any Lua.
//
// What is read (a subset of Lua 5.1 source):
//   file    := { name '=' value [';'] }            the same name twice: the later value counts
//   value   := 'nil' | 'true' | 'false' | number | string | table
//   number  := ['-'] ( '0x' hexdigits | decimal )   decimal as Lua writes it: 12, 1.5, .5, 2e-3
//   string  := '"' ... '"' | "'" ... "'" | '[' '='* '[' ... ']' '='* ']'
//   table   := '{' [ entry { (',' | ';') entry } [ ',' | ';' ] ] '}'
//   entry   := '[' value ']' '=' value | name '=' value | value
// Whitespace is space, TAB, LF, FF and CR; `--` starts a line comment or, before a long
// bracket, a block comment. A UTF-8 byte-order mark at the start is skipped.
//
// Values (`Value`):
//   nil and infinite numbers -> null; integer literals that fit 64 bits -> integer; other
//   numbers -> double (1.0 and 1e5 stay doubles); strings -> UTF-8 text, each invalid byte
//   sequence replaced by one U+FFFD; a table whose keys are exactly 1..n -> array; any other
//   table, `{}` included -> object with keys sorted by their bytes. Integer keys of objects
//   become decimal text, boolean keys "true"/"false", a double key that is whole and below
//   9e15 in magnitude the integer it equals, any other double key its shortest round-trip
//   decimal text without exponent. A text key beats an integer key with the same text.
//   Entries whose value is null are left out. Tables nest at most 64 deep.
//
// Memory: a parsed file is one `Tree`. It keeps the input bytes and one arena; strings that
// need no decoding point into the input, arrays and objects are contiguous runs in the arena,
// so a value costs 16 bytes and an object member 32. Values are views: they stay valid as
// long as some Tree of the same parse is alive, and cost nothing to copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/json_io.h"

namespace lk::sv {

enum class Kind : std::uint8_t { Null, Boolean, Integer, Double, String, Array, Object };

struct Member;

// One value of a parsed file. Accessors of the wrong kind return an empty or zero answer
// rather than failing, so callers can probe fields of unknown shape.
class Value {
 public:
  constexpr Value() = default;  // null

  Kind kind() const { return static_cast<Kind>(head_ & 0xff); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Boolean; }
  bool is_int() const { return kind() == Kind::Integer; }
  bool is_double() const { return kind() == Kind::Double; }
  bool is_number() const { return is_int() || is_double(); }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }

  bool as_bool() const { return is_bool() && bool_; }
  std::int64_t as_int() const { return is_int() ? int_ : 0; }
  // Integers converted; 0 for anything that is not a number.
  double as_double() const;
  std::string_view as_string() const;

  // Elements of an array, members of an object (in key order); empty for other kinds.
  std::span<const Value> items() const;
  std::span<const Member> members() const;
  // Elements or members; 0 for other kinds.
  std::size_t size() const { return is_array() || is_object() ? count() : 0; }

  // The member with this key, or nothing (also when this is not an object).
  const Value* find(std::string_view key) const;
  // The member with this key, or null.
  Value get(std::string_view key) const;

  static Value boolean(bool b);
  static Value integer(std::int64_t i);
  static Value real(double d);
  // `data` must outlive every use of the value; the reader points it into its own storage.
  static Value text(std::string_view data);
  static Value array(const Value* items, std::size_t n);
  static Value object(const Member* members, std::size_t n);

 private:
  Value(Kind kind, std::size_t count) : head_(static_cast<std::uint64_t>(kind) | (std::uint64_t{count} << 8)) {}
  std::size_t count() const { return static_cast<std::size_t>(head_ >> 8); }

  std::uint64_t head_ = 0;  // kind in the low byte, length or element count above it
  union {
    std::int64_t int_ = 0;
    double double_;
    bool bool_;
    const char* chars_;
    const Value* items_;
    const Member* members_;
  };
};

struct Member {
  std::string_view key;
  Value value;
};

struct ParseError {
  std::string message;  // one of the reader's fixed texts, such as "unterminated table"
  std::size_t line = 0;  // 1-based

  // "SavedVariables line {}: {}", the form shown to people.
  std::string text() const;
  bool operator==(const ParseError&) const = default;
};

// A parsed value together with the storage it lives in. Copies share that storage.
class Tree {
 public:
  const Value& root() const { return root_; }
  const Value& operator*() const { return root_; }
  const Value* operator->() const { return &root_; }

  // A tree rooted at `value`, which must come from this tree; it keeps the whole parse alive.
  Tree subtree(const Value& value) const { return Tree(storage_, value); }

 private:
  friend std::expected<Tree, ParseError> parse_file(std::string bytes);
  Tree(std::shared_ptr<const void> storage, Value root) : storage_(std::move(storage)), root_(root) {}

  std::shared_ptr<const void> storage_;
  Value root_;
};

// Reads a whole file. The result's root is an object from each assigned name to its value
// (null for a name assigned nil); the reader stops at the first error.
std::expected<Tree, ParseError> parse_file(std::string bytes);

// Reads a whole file and takes out one variable: the value, nothing when the file never
// assigns that name, or the file's first error.
std::expected<std::optional<Tree>, ParseError> read_variable(std::string bytes, std::string_view name);

// The value as JSON (objects keep their key order, integers and doubles stay distinct).
Json to_json(const Value& value);

// ---- inline definitions ---------------------------------------------------------------

inline double Value::as_double() const {
  if (is_double()) return double_;
  if (is_int()) return static_cast<double>(int_);
  return 0;
}

inline std::string_view Value::as_string() const {
  return is_string() ? std::string_view(chars_, count()) : std::string_view();
}

inline std::span<const Value> Value::items() const {
  return is_array() ? std::span<const Value>(items_, count()) : std::span<const Value>();
}

inline std::span<const Member> Value::members() const {
  return is_object() ? std::span<const Member>(members_, count()) : std::span<const Member>();
}

inline Value Value::get(std::string_view key) const {
  const Value* v = find(key);
  return v ? *v : Value();
}

inline Value Value::boolean(bool b) {
  Value v(Kind::Boolean, 0);
  v.bool_ = b;
  return v;
}

inline Value Value::integer(std::int64_t i) {
  Value v(Kind::Integer, 0);
  v.int_ = i;
  return v;
}

inline Value Value::real(double d) {
  Value v(Kind::Double, 0);
  v.double_ = d;
  return v;
}

inline Value Value::text(std::string_view data) {
  Value v(Kind::String, data.size());
  v.chars_ = data.data();
  return v;
}

inline Value Value::array(const Value* items, std::size_t n) {
  Value v(Kind::Array, n);
  v.items_ = items;
  return v;
}

inline Value Value::object(const Member* members, std::size_t n) {
  Value v(Kind::Object, n);
  v.members_ = members;
  return v;
}

}  // namespace lk::sv
