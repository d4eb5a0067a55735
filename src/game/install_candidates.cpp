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

std::vector<std::string> product_db_paths(std::string_view bytes) {
  bytes = bytes.substr(0, kProductDbReadLimit);
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t end = i;
    while (end < bytes.size() && bytes[end] >= 32 && bytes[end] <= 126) ++end;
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
    out.emplace_back(run.substr(start));
  }
  std::ranges::sort(out);
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace lk
