// Arbitrary text as a link the system hands to the program: the scheme, action and parameter
// decoding, and the upload key's form that a pairing link is checked against.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <fmt/format.h>

#include "site/links.h"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    fmt::print(stderr, "broken: {}\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)lk::check_upload_key_form(text);
  auto link = lk::parse_link(text);
  if (!link) {
    check(link.error() == "not a larkspur:// link", "a link error is the one text");
    return 0;
  }
  for (char c : link->action_name) check(!(c >= 'A' && c <= 'Z'), "the action is matched in lower case");
  check(link->action_name.find_first_of("?/") == std::string::npos, "the action ends at ? or /");
  const bool known = link->action_name == "pair" || link->action_name == "update" ||
                     link->action_name == "settings" || link->action_name == "talents";
  check(known == (link->action != lk::Link::Action::Other), "the action is one of the four or other");
  for (const auto& [name, value] : link->params) check(link->param(name) == value, "a parameter reads back");
  if (auto key = link->param("key")) (void)lk::check_upload_key_form(*key);
  return 0;
}
