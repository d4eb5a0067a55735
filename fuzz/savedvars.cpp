// Feeds arbitrary bytes to the SavedVariables reader. Besides not crashing, a result must
// hold only valid UTF-8 (the strict JSON writer throws otherwise), keep object keys strictly
// sorted, and read back to the same value when written out again as Lua text; an error's line
// must lie within the input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "game/savedvars.h"

namespace {

using lk::sv::Kind;
using lk::sv::Value;

void check(bool ok, const char* what) {
  if (!ok) {
    fmt::print(stderr, "broken: {}\n", what);
    std::abort();
  }
}

void write_quoted(std::string_view text, std::string& out) {
  out += '"';
  for (unsigned char c : text) {
    if (c < 0x20 || c == '"' || c == '\\' || c >= 0x7f) out += fmt::format("\\{:03d}", c);
    else out += static_cast<char>(c);
  }
  out += '"';
}

void write_lua(const Value& v, std::string& out) {
  switch (v.kind()) {
    case Kind::Null: out += "nil"; break;
    case Kind::Boolean: out += v.as_bool() ? "true" : "false"; break;
    case Kind::Integer: out += std::to_string(v.as_int()); break;
    case Kind::Double: out += lk::Json(v.as_double()).dump(); break;  // always with a point or exponent
    case Kind::String: write_quoted(v.as_string(), out); break;
    case Kind::Array:
      check(v.size() > 0, "an empty array");
      out += '{';
      for (const Value& item : v.items()) {
        write_lua(item, out);
        out += ',';
      }
      out += '}';
      break;
    case Kind::Object: {
      out += '{';
      const auto members = v.members();
      for (std::size_t i = 0; i < members.size(); ++i) {
        check(i == 0 || members[i - 1].key < members[i].key, "object keys out of order");
        check(!members[i].value.is_null(), "a null member");
        out += '[';
        write_quoted(members[i].key, out);
        out += "]=";
        write_lua(members[i].value, out);
        out += ',';
      }
      out += '}';
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  auto tree = lk::sv::parse_file(input);
  if (!tree) {
    const auto lines = 1 + static_cast<std::size_t>(std::count(input.begin(), input.end(), '\n'));
    check(tree.error().line >= 1 && tree.error().line <= lines, "an error line outside the input");
    return 0;
  }
  const std::string json = lk::sv::to_json(tree->root()).dump();

  std::string again;
  std::string_view previous;
  for (const auto& [name, value] : tree->root().members()) {
    check(previous < name, "variable names out of order");
    previous = name;
    again += name;
    again += " = ";
    write_lua(value, again);
    again += '\n';
  }
  auto reread = lk::sv::parse_file(again);
  check(reread.has_value(), "the written-out file does not read");
  check(lk::sv::to_json(reread->root()).dump() == json, "the written-out file reads differently");
  return 0;
}
