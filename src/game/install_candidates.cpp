#include "game/install_candidates.h"

#include <algorithm>

#include "platform/files.h"

namespace lk {
namespace {

constexpr std::string_view kGame = "World of Warcraft";

constexpr std::string_view kGameKeys[] = {
    "SOFTWARE\\WOW6432Node\\Blizzard Entertainment\\World of Warcraft",
    "SOFTWARE\\Blizzard Entertainment\\World of Warcraft",
};
constexpr std::string_view kUninstallKeys[] = {
    "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
};
constexpr std::string_view kDriveFolders[] = {
    "World of Warcraft",        "Program Files (x86)\\World of Warcraft", "Program Files\\World of Warcraft",
    "Games\\World of Warcraft", "Battle.net\\World of Warcraft",          "Blizzard\\World of Warcraft",
};

class CandidateList {
 public:
  explicit CandidateList(const WindowsSide& side) : side_(side), where_(side.name()) {}

  void add(std::string_view windows_path, std::string source) {
    if (windows_path.empty()) return;
    auto local = side_.local_path(windows_path);
    if (!local) return;
    if (!where_.empty()) source += ", " + where_;
    list_.push_back({std::move(*local), std::move(source)});
  }
  std::vector<Candidate> take() { return std::move(list_); }

 private:
  const WindowsSide& side_;
  std::string where_;
  std::vector<Candidate> list_;
};

}  // namespace

std::vector<Candidate> install_candidates(const WindowsSide& side) {
  CandidateList out(side);
  for (auto key : kGameKeys) {
    for (auto value : {"InstallPath", "GamePath"})
      if (auto path = side.hklm_string(key, value)) out.add(*path, std::string("registry ") + value);
  }
  for (auto key : kUninstallKeys) {
    for (const auto& entry : side.hklm_subkeys(key)) {
      const std::string entry_key = std::string(key) + "\\" + entry;
      auto display_name = side.hklm_string(entry_key, "DisplayName");
      if (!display_name || display_name->find(kGame) == std::string::npos) continue;
      if (auto path = side.hklm_string(entry_key, "InstallLocation")) out.add(*path, "uninstall entry " + entry);
    }
  }
  if (auto program_data = side.program_data()) {
    if (auto db = side.local_path(*program_data + "\\Battle.net\\Agent\\product.db")) {
      if (auto bytes = platform::read_file_head(*db, kProductDbReadLimit))
        for (const auto& path : product_db_paths(*bytes)) out.add(path, "Battle.net product.db");
    }
  }
  for (char letter : side.drive_letters()) {
    const std::string root = std::string(1, letter) + ":\\";
    for (auto folder : kDriveFolders) out.add(root + std::string(folder), "drive " + root);
  }
  return out.take();
}

namespace {

// The length of the printable UTF-8 character at the start of `bytes`, or 0 for a control
// character, a byte that starts no valid sequence, an overlong form or a surrogate.
std::size_t printable_utf8_length(std::string_view bytes) {
  const auto b0 = static_cast<unsigned char>(bytes[0]);
  if (b0 < 0x80) return b0 >= 32 && b0 <= 126 ? 1 : 0;
  std::size_t n = 0;
  char32_t cp = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2, cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3, cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4, cp = b0 & 0x07;
  } else {
    return 0;
  }
  if (bytes.size() < n) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(bytes[k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  const bool overlong = (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000);
  const bool surrogate = cp >= 0xD800 && cp <= 0xDFFF;
  const bool c1_control = cp >= 0x80 && cp <= 0x9F;
  if (overlong || surrogate || c1_control || cp > 0x10FFFF) return 0;
  return n;
}

}  // namespace

// The database is protobuf: its strings are UTF-8 behind a tag and a length. Runs of printable
// UTF-8 hold those strings whole (a length byte that happens to be printable can only stand in
// front, before the drive letter), so install paths in any language are found.
std::vector<std::string> product_db_paths(std::string_view bytes) {
  bytes = bytes.substr(0, kProductDbReadLimit);
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t end = i;
    while (end < bytes.size()) {
      const std::size_t n = printable_utf8_length(bytes.substr(end));
      if (n == 0) break;
      end += n;
    }
    std::string_view run = bytes.substr(i, end - i);
    i = end + 1;
    if (run.size() < 8) continue;
    auto game = run.find(kGame);
    if (game == std::string_view::npos) continue;
    run = run.substr(0, game + kGame.size());
    std::size_t start = run.find(":/");
    if (start == std::string_view::npos) start = run.find(":\\");
    if (start != std::string_view::npos)
      start = start == 0 ? 0 : start - 1;
    else
      start = run.find('/');
    if (start == std::string_view::npos) continue;
    // The launcher writes forward slashes; shown and joined, the path takes Windows' own.
    std::string path(run.substr(start));
    std::ranges::replace(path, '/', '\\');
    out.push_back(std::move(path));
  }
  std::ranges::sort(out);
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace lk
