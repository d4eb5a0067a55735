// JSON reading and writing shared by every module: strict parsing (a key given twice is an
// error), the two output forms, and the load-or-start-fresh rule for the program's own files.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace lk {

class Disk;  // core/disk.h

using Json = nlohmann::json;                // objects sorted by key
using OrderedJson = nlohmann::ordered_json;  // records written in field order

// The deepest nesting of objects and arrays a parsed document may have; the program's own
// documents need a handful of levels.
inline constexpr std::size_t kMaxJsonDepth = 128;

// Parses a whole document. Unlike plain nlohmann parsing, an object naming a key twice is an
// error, and so is nesting deeper than kMaxJsonDepth. The error text is the parser's message.
Result<Json> parse_json_strict(std::string_view text);
Result<OrderedJson> parse_ordered_json_strict(std::string_view text);

// Two-space indentation, UTF-8 kept as is (invalid bytes replaced).
template <class J>
std::string dump_pretty(const J& value) {
  return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

// No spaces or line breaks.
template <class J>
std::string dump_compact(const J& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Puts `value` into a tree being built: as `root` when nothing is open, else at the end of the
// array on top of `open` or under `key` in the object there. Returns where it now stands.
template <class J>
J* place_in_tree(J& root, const std::vector<J*>& open, const typename J::string_t& key, J&& value) {
  if (open.empty()) {
    root = std::move(value);
    return &root;
  }
  J& parent = *open.back();
  if (parent.is_array()) {
    parent.push_back(std::move(value));
    return &parent.back();
  }
  return &(parent[key] = std::move(value));
}

// `path` with its extension replaced by "json.broken": where an unreadable file is kept.
std::filesystem::path broken_copy_path(const std::filesystem::path& path);

// Reads one of the program's own JSON files and converts it with `convert` (which returns the
// record or an error text). Missing or unreadable file: `fallback` silently. Present but not
// valid: logs "{} is unreadable ({}); starting fresh and keeping a copy" at WARN, copies the
// file aside to the json.broken name first, and returns `fallback`.
template <class T, class Convert>
T load_json_file(const std::filesystem::path& path, T fallback, Convert convert);

// Creates the parent folder and replaces the file atomically on `disk` with `text` and a final
// line break.
Result<void> save_text_file(Disk& disk, const std::filesystem::path& path, std::string_view text);

namespace detail {
std::optional<std::string> read_for_load(const std::filesystem::path& path);
void keep_broken_copy(const std::filesystem::path& path, std::string_view why);
}  // namespace detail

template <class T, class Convert>
T load_json_file(const std::filesystem::path& path, T fallback, Convert convert) {
  auto text = detail::read_for_load(path);
  if (!text) return fallback;
  auto parsed = parse_json_strict(*text);
  if (!parsed) {
    detail::keep_broken_copy(path, parsed.error());
    return fallback;
  }
  Result<T> record = convert(*parsed);
  if (!record) {
    detail::keep_broken_copy(path, record.error());
    return fallback;
  }
  return std::move(*record);
}

}  // namespace lk
