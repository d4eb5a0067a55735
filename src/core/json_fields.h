// Strict reading of a JSON object into a record: a present member of the wrong type is an
// error, a missing member keeps the default already in the record, unknown members are
// ignored. The first error wins; the rest of the reads become no-ops.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json_io.h"

namespace lk {

class FieldReader {
 public:
  // `where` names the object in error texts ("" for the top level).
  FieldReader(const Json& object, std::string where = {});

  void boolean(const char* key, bool& out);
  void text(const char* key, std::string& out);
  void text_or_null(const char* key, std::optional<std::string>& out);
  void boolean_or_null(const char* key, std::optional<bool>& out);
  void i64(const char* key, std::int64_t& out);
  void i64_or_null(const char* key, std::optional<std::int64_t>& out);
  void u64(const char* key, std::uint64_t& out);
  void u32(const char* key, std::uint32_t& out);
  void i32_or_null(const char* key, std::optional<std::int32_t>& out);
  void u32_or_null(const char* key, std::optional<std::uint32_t>& out);
  void text_list(const char* key, std::vector<std::string>& out);
  void text_map(const char* key, std::map<std::string, std::string>& out);

  // For members with their own shape: `read(member)` returns nothing or an error text.
  template <class Read>
  void member(const char* key, Read read) {
    const Json* v = find(key);
    if (v == nullptr) return;
    if (Result<void> r = read(*v); !r) fail_with(r.error());
  }

  bool ok() const { return error_.empty(); }
  Result<void> result() const;
  void fail_with(std::string error);
  std::string name(const char* key) const;

 private:
  const Json* find(const char* key);
  void wrong(const char* key, const char* expected);

  const Json& object_;
  std::string where_;
  std::string error_;
};

// Integer members: unsigned and signed JSON integers both count, floats never do.
std::optional<std::int64_t> json_to_i64(const Json& v);
std::optional<std::uint64_t> json_to_u64(const Json& v);

// Reads a JSON object as a record with `read(FieldReader&, record)`; not an object is an error.
template <class T, class Read>
Result<T> read_record(const Json& j, std::string where, Read read) {
  if (!j.is_object()) return fail((where.empty() ? std::string("the file") : where) + " must be an object");
  T record{};
  FieldReader reader(j, std::move(where));
  read(reader, record);
  if (auto r = reader.result(); !r) return fail(r.error());
  return record;
}

}  // namespace lk
