// Game knowledge the pull figures depend on: which enemy abilities count as avoidable damage
// and which spells are consumables. It is data, not code: parser-data.json in the home folder,
// published by the website with each release, with a built-in list as the fallback.
//
// parser-data.json:
//   {"version": text (required),
//    "avoidable":   [[spell id, label], ...]   (optional)
//    "consumables": [[spell id, name], ...]    (optional; a repeated id keeps the later name)}
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace lk {

struct ParserDataFile {
  std::string version;
  std::vector<std::pair<std::uint32_t, std::string>> avoidable;
  std::vector<std::pair<std::uint32_t, std::string>> consumables;
};

inline constexpr std::uint32_t kFeignDeathSpellId = 5384;

struct ParserData {
  std::string version;
  std::unordered_set<std::uint32_t> avoidable;
  std::unordered_map<std::uint32_t, std::string> consumables;
  std::uint32_t feign_death_id = kFeignDeathSpellId;
};

Result<ParserDataFile> parse_parser_data_file(std::string_view text);
ParserData to_parser_data(const ParserDataFile& file);

ParserData builtin_parser_data();

std::filesystem::path parser_data_path();  // parser-data.json in the home folder

// The file's data, or the built-in data when it is missing or not valid. Never fails and
// writes no message.
ParserData load_parser_data(const std::filesystem::path& path = parser_data_path());

// A data release named by the signed manifest.
struct ParserDataRelease {
  std::string version;
  std::string url;
  std::uint64_t size = 0;
  std::string sha256;
};

// Downloads `url` and checks its size and SHA-256; the bytes or an error text.
using DownloadVerified =
    std::function<Result<std::string>(std::string_view url, std::uint64_t size, std::string_view sha256)>;

// After a manifest was accepted: fetches its parser data when its version differs from the
// one in use, stores it and replaces `in_use`. Any failure keeps the data in use. Returns
// whether `in_use` was replaced.
bool refresh_parser_data(const std::optional<ParserDataRelease>& release, const DownloadVerified& download,
                         ParserData& in_use, const std::filesystem::path& path = parser_data_path());

}  // namespace lk
