// The page and its pictures, compiled into the program and served without a token.
#pragma once

#include <optional>
#include <string_view>

namespace lk {

struct Asset {
  std::string_view content_type;
  std::string_view bytes;
};

// The fixed content for a request path ("/", "/favicon.ico", ...), or nothing.
std::optional<Asset> find_asset(std::string_view path);

}  // namespace lk
