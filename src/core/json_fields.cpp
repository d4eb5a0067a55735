#include "core/json_fields.h"

namespace lk {

std::optional<std::int64_t> json_to_i64(const Json& v) {
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::uint64_t> json_to_u64(const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

FieldReader::FieldReader(const Json& object, std::string where) : object_(object), where_(std::move(where)) {}

std::string FieldReader::name(const char* key) const { return where_.empty() ? key : where_ + "." + key; }

const Json* FieldReader::find(const char* key) {
  if (!ok()) return nullptr;
  auto it = object_.find(key);
  return it == object_.end() ? nullptr : &*it;
}

void FieldReader::fail_with(std::string error) {
  if (ok()) error_ = std::move(error);
}

void FieldReader::wrong(const char* key, const char* expected) { fail_with(name(key) + " must be " + expected); }

Result<void> FieldReader::result() const {
  if (ok()) return {};
  return fail(error_);
}

void FieldReader::boolean(const char* key, bool& out) {
  if (const Json* v = find(key)) {
    if (v->is_boolean()) out = v->get<bool>();
    else wrong(key, "true or false");
  }
}

void FieldReader::text(const char* key, std::string& out) {
  if (const Json* v = find(key)) {
    if (v->is_string()) out = v->get<std::string>();
    else wrong(key, "a text");
  }
}

void FieldReader::text_or_null(const char* key, std::optional<std::string>& out) {
  if (const Json* v = find(key)) {
    if (v->is_null()) out.reset();
    else if (v->is_string()) out = v->get<std::string>();
    else wrong(key, "a text or null");
  }
}

void FieldReader::boolean_or_null(const char* key, std::optional<bool>& out) {
  if (const Json* v = find(key)) {
    if (v->is_null()) out.reset();
    else if (v->is_boolean()) out = v->get<bool>();
    else wrong(key, "true, false or null");
  }
}

void FieldReader::i64(const char* key, std::int64_t& out) {
  if (const Json* v = find(key)) {
    if (auto n = json_to_i64(*v)) out = *n;
    else wrong(key, "a whole number");
  }
}

void FieldReader::i64_or_null(const char* key, std::optional<std::int64_t>& out) {
  if (const Json* v = find(key)) {
    if (v->is_null()) out.reset();
    else if (auto n = json_to_i64(*v)) out = *n;
    else wrong(key, "a whole number or null");
  }
}

void FieldReader::u64(const char* key, std::uint64_t& out) {
  if (const Json* v = find(key)) {
    if (auto n = json_to_u64(*v)) out = *n;
    else wrong(key, "a non-negative whole number");
  }
}

void FieldReader::u32(const char* key, std::uint32_t& out) {
  if (const Json* v = find(key)) {
    auto n = json_to_u64(*v);
    if (n && *n <= std::numeric_limits<std::uint32_t>::max()) out = static_cast<std::uint32_t>(*n);
    else wrong(key, "a whole number from 0 to 4294967295");
  }
}

void FieldReader::i32_or_null(const char* key, std::optional<std::int32_t>& out) {
  if (const Json* v = find(key)) {
    if (v->is_null()) {
      out.reset();
      return;
    }
    auto n = json_to_i64(*v);
    if (n && *n >= std::numeric_limits<std::int32_t>::min() && *n <= std::numeric_limits<std::int32_t>::max())
      out = static_cast<std::int32_t>(*n);
    else wrong(key, "a 32-bit whole number or null");
  }
}

void FieldReader::u32_or_null(const char* key, std::optional<std::uint32_t>& out) {
  if (const Json* v = find(key)) {
    if (v->is_null()) {
      out.reset();
      return;
    }
    auto n = json_to_u64(*v);
    if (n && *n <= std::numeric_limits<std::uint32_t>::max()) out = static_cast<std::uint32_t>(*n);
    else wrong(key, "a whole number from 0 to 4294967295 or null");
  }
}

void FieldReader::text_list(const char* key, std::vector<std::string>& out) {
  if (const Json* v = find(key)) {
    if (!v->is_array()) return wrong(key, "a list of texts");
    std::vector<std::string> items;
    for (const auto& item : *v) {
      if (!item.is_string()) return wrong(key, "a list of texts");
      items.push_back(item.get<std::string>());
    }
    out = std::move(items);
  }
}

void FieldReader::text_map(const char* key, std::map<std::string, std::string>& out) {
  if (const Json* v = find(key)) {
    if (!v->is_object()) return wrong(key, "an object of texts");
    std::map<std::string, std::string> items;
    for (const auto& [k, item] : v->items()) {
      if (!item.is_string()) return wrong(key, "an object of texts");
      items.emplace(k, item.get<std::string>());
    }
    out = std::move(items);
  }
}

}  // namespace lk
