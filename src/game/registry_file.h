// Wine's registry files (system.reg, user.reg): the keys of one hive as text.
//
//   file    := line*
//   line    := section | value | comment | other
//   section := "[" escaped-text "]" [ " " seconds ]    the key's path below the hive, names
//                                                       separated by a backslash (written \\)
//   value   := quoted "=" data | "@=" data
//   quoted  := '"' escaped-text '"'
//   data    := quoted                                   REG_SZ, the only type read here
//            | "str(" n "):" quoted | "dword:" hex | "hex" [ "(" n ")" ] ":" bytes, where a
//              line ending in a backslash goes on in the next line
//   comment := ";" ... | "#" ...
//
// Escapes in escaped-text: \a \b \e \f \n \r \t \v; \x and up to four hexadecimal digits (one
// UTF-16 unit); a backslash and up to three octal digits; a backslash before any other
// character gives that character. Raw bytes above 127 are kept as they are (UTF-8).
//
// Keys and value names are matched without regard to ASCII letter case, as Windows does.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lk {

class RegistryFile {
 public:
  RegistryFile() = default;
  // Indexes the sections; never fails. Lines that do not parse are skipped.
  explicit RegistryFile(std::string text);

  // The REG_SZ value `name` of the key at `key` (names separated by one backslash); nothing
  // when the key or value is missing or the value has another type.
  std::optional<std::string> string_value(std::string_view key, std::string_view name) const;

  // The names of the key's direct subkeys, spelled as in the file, in ASCII case-insensitive
  // order. A subkey counts when it or any key below it has a section.
  std::vector<std::string> subkeys(std::string_view key) const;

 private:
  // Offsets rather than views, so that copies and moves stay valid.
  struct Section {
    std::size_t path_at = 0;  // the path as written between the brackets
    std::size_t path_length = 0;
    std::size_t begin = 0;  // the section's lines
    std::size_t end = 0;
  };
  std::string_view key_of(const Section& s) const;  // its written path, lower-cased
  std::vector<Section>::const_iterator first_at_or_after(std::string_view escaped_key) const;
  const Section* find(std::string_view escaped_key) const;

  std::string text_;
  std::string lower_;              // text_ ASCII-lower-cased, for matching keys
  std::vector<Section> sections_;  // sorted by key
};

}  // namespace lk
