#include "updates/download.h"

#include <fmt/format.h>

#include <cstdint>

#include "core/ascii.h"
#include "core/encoding.h"
#include "platform/primitives.h"

namespace lk {

std::string_view trimmed_base(std::string_view base) {
  while (base.ends_with('/')) base.remove_suffix(1);
  return base;
}

std::string default_manifest_url(std::string_view base) {
  return fmt::format("{}/downloads/manifest.json", trimmed_base(base));
}

Result<void> check_download_url(std::string_view url, std::string_view base) {
  const std::string prefix = fmt::format("{}/downloads/", trimmed_base(base));
  const bool secure_site = prefix.starts_with("https://") || (prefix.starts_with("http://127.0.0.1") && prefix.size() > 15);
  if (secure_site && url.starts_with(prefix) && url.find("..") == std::string_view::npos &&
      url.find('@') == std::string_view::npos)
    return {};
  return fail(fmt::format("refusing a download from outside {}: {}", prefix, url));
}

std::string sha256_hex(std::string_view bytes) { return hex_lower(platform::sha256(platform::as_bytes(bytes))); }

Result<std::string> download_verified(const Downloader& from, const std::string& url, std::uint64_t size,
                                      std::string_view sha256, const ProgressFn& progress) {
  if (auto allowed = check_download_url(url, from.base); !allowed) return fail(allowed.error());
  // One byte over the expected size is enough to tell a longer file: it reads as size + 1.
  const std::size_t limit = size < SIZE_MAX ? static_cast<std::size_t>(size) + 1 : SIZE_MAX;
  auto body = from.get(url, limit, progress ? BodyProgress([&](std::uint64_t got) { progress(got, size); }) : nullptr);
  if (!body) return fail(body.error());
  if (!*body) return fail("the download broke off");
  const std::string& bytes = **body;
  if (bytes.size() != size) return fail(fmt::format("download is {} bytes, expected {}", bytes.size(), size));
  if (!ascii_iequals(sha256_hex(bytes), sha256)) return fail("download failed its checksum");
  return std::move(**body);
}

}  // namespace lk
