#include "core/json_io.h"

#include <vector>

#include "core/disk.h"
#include "core/log.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace lk {
namespace {

// Builds the document like nlohmann's own DOM parser, and refuses a key that the object
// being built already holds and nesting deeper than kMaxJsonDepth: copying, comparing and
// freeing a document recurse once per level, so a deep one would end the program.
template <class J>
class StrictBuilder : public nlohmann::json_sax<J> {
 public:
  using number_integer_t = typename J::number_integer_t;
  using number_unsigned_t = typename J::number_unsigned_t;
  using number_float_t = typename J::number_float_t;
  using string_t = typename J::string_t;
  using binary_t = typename J::binary_t;

  explicit StrictBuilder(J& root) : root_(root) {}

  bool null() override { return put(J(nullptr)); }
  bool boolean(bool v) override { return put(J(v)); }
  bool number_integer(number_integer_t v) override { return put(J(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(J(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(J(v)); }
  bool string(string_t& v) override { return put(J(std::move(v))); }
  bool binary(binary_t& v) override { return put(J::binary(std::move(v))); }

  bool start_object(std::size_t) override { return open(J::value_t::object); }
  bool start_array(std::size_t) override { return open(J::value_t::array); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    J& object = *stack_.back();
    if (object.contains(k)) {
      error_ = "duplicate key \"" + k + "\"";
      return false;
    }
    key_ = std::move(k);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    error_ = ex.what();
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  J* place(J&& value) { return place_in_tree(root_, stack_, key_, std::move(value)); }
  bool put(J&& value) {
    place(std::move(value));
    return true;
  }
  bool open(typename J::value_t kind) {
    if (stack_.size() >= kMaxJsonDepth) {
      error_ = "nested deeper than " + std::to_string(kMaxJsonDepth) + " levels";
      return false;
    }
    stack_.push_back(place(J(kind)));
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  J& root_;
  std::vector<J*> stack_;
  string_t key_;
  std::string error_;
};

template <class J>
Result<J> parse_strict(std::string_view text) {
  J root;
  StrictBuilder<J> builder(root);
  bool ok = false;
  try {
    ok = J::sax_parse(text.begin(), text.end(), &builder);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  if (!ok) return fail(builder.error().empty() ? "not JSON" : builder.error());
  return root;
}

}  // namespace

Result<Json> parse_json_strict(std::string_view text) { return parse_strict<Json>(text); }
Result<OrderedJson> parse_ordered_json_strict(std::string_view text) { return parse_strict<OrderedJson>(text); }

std::filesystem::path broken_copy_path(const std::filesystem::path& path) {
  std::filesystem::path copy = path;
  copy.replace_extension("json.broken");
  return copy;
}

Result<void> save_text_file(Disk& disk, const std::filesystem::path& path, std::string_view text) {
  std::error_code ec;
  if (path.has_parent_path()) {
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return fail(platform::path_to_utf8(path.parent_path()) + ": " + ec.message());
  }
  std::string bytes(text);
  bytes += '\n';
  return disk.replace(path, bytes);
}

namespace detail {

std::optional<std::string> read_for_load(const std::filesystem::path& path) {
  auto text = platform::read_file(path);
  if (!text) return std::nullopt;
  return std::move(*text);
}

void keep_broken_copy(const std::filesystem::path& path, std::string_view why) {
  log_warn("{} is unreadable ({}); starting fresh and keeping a copy", platform::path_to_utf8(path), why);
  (void)platform::copy_file_over(path, broken_copy_path(path));
}

}  // namespace detail
}  // namespace lk
