#include "ui/assets.h"

namespace lk {

namespace page_files {
// Generated from src/ui/web at build time: a file's bytes by its path there, empty when unknown.
std::string_view file(std::string_view name);
}  // namespace page_files

std::optional<Asset> find_asset(std::string_view path) {
  struct Entry {
    std::string_view path;
    std::string_view file;
    std::string_view content_type;
  };
  static constexpr Entry kAssets[] = {
      {"/", "index.html", "text/html; charset=utf-8"},
      {"/index.html", "index.html", "text/html; charset=utf-8"},
      {"/page.css", "page.css", "text/css; charset=utf-8"},
      {"/page.js", "page.js", "text/javascript; charset=utf-8"},
      {"/raids.js", "raids.js", "text/javascript; charset=utf-8"},
      {"/favicon.ico", "favicon.ico", "image/x-icon"},
      {"/favicon.svg", "favicon.svg", "image/svg+xml"},
      {"/favicon-32.png", "favicon-32.png", "image/png"},
      {"/icon.png", "icon.png", "image/png"},
      {"/art/hero.jpg", "art/hero.jpg", "image/jpeg"},
  };
  for (const auto& entry : kAssets)
    if (entry.path == path) return Asset{entry.content_type, page_files::file(entry.file)};
  return std::nullopt;
}

}  // namespace lk
