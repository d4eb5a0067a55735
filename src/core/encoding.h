// Text encodings of bytes: hexadecimal, base64 (standard and URL-safe) and base32 (RFC 4648).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lk {

std::string hex_lower(std::span<const std::uint8_t> bytes);

std::string base64_encode(std::span<const std::uint8_t> bytes);  // standard alphabet, "=" padding
// Strict: standard alphabet, padding required, no white space.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

std::string base64url_encode(std::span<const std::uint8_t> bytes);  // URL-safe alphabet, no padding
std::optional<std::vector<std::uint8_t>> base64url_decode(std::string_view text);

// RFC 4648 base32 without padding; the last character's spare low bits are zero.
std::string base32_encode(std::span<const std::uint8_t> bytes);

}  // namespace lk
