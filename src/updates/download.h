// Downloads from the website's release folder: the address rule every download passes, and
// fetching a file whose size and SHA-256 are known in advance.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/progress.h"
#include "platform/result.h"

namespace lk {

// The bytes of a body received so far.
using BodyProgress = std::function<void(std::uint64_t received)>;

// One GET of a full address, reading at most `max_body_bytes` of the body and telling
// `received` (when set) how much has come. Gives the body (a longer one cut after
// `max_body_bytes`), or nothing when it broke off. Fails with the text the user sees when no
// answer came or the answer's status was not 200 (the website client words both).
using HttpGet = std::function<Result<std::optional<std::string>>(const std::string& url, std::size_t max_body_bytes,
                                                                 const BodyProgress& received)>;

// Where downloads come from: the website's base address (the setting api_base; trailing
// slashes do not matter) and the GET that reaches it.
struct Downloader {
  std::string base;
  HttpGet get;
};

// The base address without trailing slashes.
std::string_view trimmed_base(std::string_view base);

// "{base}/downloads/manifest.json".
std::string default_manifest_url(std::string_view base);

// A download must lie under "{base}/downloads/" of an https base (or a loopback test site),
// and hold no ".." and no "@". Error: "refusing a download from outside {prefix}: {url}".
Result<void> check_download_url(std::string_view url, std::string_view base);

// The bytes at `url`, which must be exactly `size` long and have the SHA-256 `sha256`
// (hexadecimal, either case). `progress` hears the bytes received of `size`.
Result<std::string> download_verified(const Downloader& from, const std::string& url, std::uint64_t size,
                                      std::string_view sha256, const ProgressFn& progress = {});

// Lower-case hexadecimal SHA-256.
std::string sha256_hex(std::string_view bytes);

}  // namespace lk
