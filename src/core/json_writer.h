// Writing JSON straight from the program's records. A record's writer is a template over the
// output, written once: JsonTree builds a Json value, JsonText writes the compact text that
// dump_compact would give of that value, without building it (for the large outputs, where
// the tree and its dump would cost more than reading the log). PrettyJson turns compact text
// into the text dump_pretty gives of the same value, piece by piece.
//
// Writers call key() before each member of an object, in ascending key order (byte order, as
// Json objects keep their members); JsonText writes them as they come.
#pragma once

#include <concepts>
#include <cstring>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_io.h"

namespace lk {

class JsonText {
 public:
  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  void key(std::string_view k);

  template <std::integral T>
  void value(T v) {
    if constexpr (std::is_signed_v<T>) put_signed(v);
    else put_unsigned(v);
  }
  void value(bool v);
  void value(double v);
  void value(std::nullptr_t);
  void value(std::string_view v);
  void value(const std::string& v) { value(std::string_view(v)); }
  void value(const char* v) { value(std::string_view(v)); }
  void value(const Json& v);
  // A value already written as compact JSON text.
  void raw(std::string_view compact);

  std::string_view text() const { return {out_.data(), used_}; }
  std::string take();
  // Starts again, keeping the memory.
  void clear() {
    used_ = 0;
    comma_ = false;
  }

 private:
  char* room(std::size_t n) {
    if (out_.size() - used_ < n) grow(n);
    return out_.data() + used_;
  }
  void grow(std::size_t n);
  void separate() {
    if (comma_) *room(1) = ',', ++used_;
  }
  void open(char c) {
    separate();
    *room(1) = c, ++used_;
    comma_ = false;
  }
  void close(char c) {
    *room(1) = c, ++used_;
    comma_ = true;
  }
  void put_string(std::string_view s);
  void put_signed(long long v);
  void put_unsigned(unsigned long long v);

  std::string out_;       // text()'s bytes, then room to write
  std::size_t used_ = 0;
  bool comma_ = false;  // a value or member came before: the next one needs a comma
};

class JsonTree {
 public:
  void begin_object() { open(Json::object()); }
  void end_object() { stack_.pop_back(); }
  void begin_array() { open(Json::array()); }
  void end_array() { stack_.pop_back(); }
  void key(std::string_view k) { key_ = std::string(k); }

  template <std::integral T>
  void value(T v) {
    place(Json(v));
  }
  void value(bool v) { place(Json(v)); }
  void value(double v) { place(Json(v)); }
  void value(std::nullptr_t) { place(Json(nullptr)); }
  void value(std::string_view v) { place(Json(std::string(v))); }
  void value(const std::string& v) { place(Json(v)); }
  void value(const char* v) { place(Json(v)); }
  void value(const Json& v) { place(Json(v)); }
  void value(Json&& v) { place(std::move(v)); }

  Json take() { return std::move(root_); }

 private:
  Json* place(Json&& v) { return place_in_tree(root_, stack_, key_, std::move(v)); }
  void open(Json&& v) { stack_.push_back(place(std::move(v))); }

  Json root_;
  std::vector<Json*> stack_;
  std::string key_;
};

// The members and lists the records hold, for either writer.
template <class W, class T>
void write_value(W& w, const T& v) {
  w.value(v);
}
template <class W, class T>
void write_value(W& w, const std::optional<T>& v) {
  if (v) write_value(w, *v);
  else w.value(nullptr);
}
template <class W, class T>
void write_value(W& w, const std::vector<T>& v) {
  w.begin_array();
  for (const auto& item : v) write_value(w, item);
  w.end_array();
}
template <class W, class T, class Less>
void write_value(W& w, const std::map<std::string, T, Less>& m) {
  w.begin_object();  // std::string's order is byte order, as a Json object's
  for (const auto& [k, item] : m) {
    w.key(k);
    write_value(w, item);
  }
  w.end_object();
}
template <class W, class T>
void write_member(W& w, std::string_view k, const T& v) {
  w.key(k);
  write_value(w, v);
}
// Left out when there is no value.
template <class W, class T>
void write_optional(W& w, std::string_view k, const std::optional<T>& v) {
  if (v) write_member(w, k, *v);
}
// Left out when empty.
template <class W, class List>
void write_nonempty(W& w, std::string_view k, const List& v) {
  if (!v.empty()) write_member(w, k, v);
}

// Compact JSON text in, the two-space indented form out, as dump_pretty writes it; the text
// may come in any number of pieces, and a line break between documents is kept. Output goes
// to `out` in large writes.
class PrettyJson {
 public:
  explicit PrettyJson(std::ostream& out) : out_(out) {}
  PrettyJson(const PrettyJson&) = delete;
  PrettyJson& operator=(const PrettyJson&) = delete;
  ~PrettyJson() { flush(); }

  void feed(std::string_view compact);
  void flush();

 private:
  void feed_slice(std::string_view compact);
  void make_room(std::size_t n);

  std::ostream& out_;
  std::string buffer_;
  std::size_t used_ = 0;
  std::size_t depth_ = 0;
  bool in_string_ = false;
  bool escaped_ = false;
  bool opened_ = false;  // just after { or [: an empty one closes on the same line
};

}  // namespace lk
