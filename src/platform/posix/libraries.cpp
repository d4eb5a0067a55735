#include <link.h>

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <system_error>

#include "platform/paths.h"
#include "platform/posix/library_rules.h"

namespace lk::platform {
namespace posix {
namespace {

namespace fs = std::filesystem;

bool lies_below(const fs::path& path, const fs::path& folder) {
  if (folder.empty()) return false;
  const fs::path rel = path.lexically_relative(folder);
  return !rel.empty() && rel != "." && *rel.begin() != "..";
}

bool preloaded(const fs::path& library, const std::vector<fs::path>& preloads) {
  return std::any_of(preloads.begin(), preloads.end(), [&](const fs::path& p) {
    // A bare name is looked up by the loader, so it can be any folder's library of that name.
    return p.has_parent_path() ? p == library : p == library.filename();
  });
}

}  // namespace

LibraryCheck judge_libraries(const LibraryFacts& facts) {
  LibraryCheck check{"system libraries only", false, ""};
  if (facts.mapped.empty()) {
    check.detail = "no library list";
    return check;
  }
  std::vector<std::string> folders;
  for (const fs::path& library : facts.mapped) {
    const std::string name = path_to_utf8(library.filename()), where = path_to_utf8(library);
    const fs::path folder = library.parent_path();
    std::string problem;
    if (lies_below(library, facts.own_folder)) problem = fmt::format("{} came from {}", name, where);
    else if (preloaded(library, facts.preloaded)) problem = fmt::format("{} came from {} (LD_PRELOAD)", name, where);
    else if (std::find(facts.search_folders.begin(), facts.search_folders.end(), folder) != facts.search_folders.end())
      problem = fmt::format("{} came from {} (LD_LIBRARY_PATH)", name, where);
    else if (std::none_of(facts.system_folders.begin(), facts.system_folders.end(),
                          [&](const fs::path& system) { return lies_below(library, system); }))
      problem = fmt::format("{} came from {}", name, where);
    if (!problem.empty()) {
      check.detail = std::move(problem);
      return check;
    }
    const std::string folder_text = path_to_utf8(folder);
    if (std::find(folders.begin(), folders.end(), folder_text) == folders.end()) folders.push_back(folder_text);
  }
  check.passed = true;
  check.detail = fmt::format("{} libraries from {}", facts.mapped.size(), fmt::join(folders, ", "));
  return check;
}

}  // namespace posix

namespace {

namespace fs = std::filesystem;

fs::path canonical_or_same(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::canonical(p, ec);
  return ec ? p : c;
}

// The entries of a loader setting; LD_LIBRARY_PATH separates by ":" or ";", LD_PRELOAD by
// ":" or spaces. An empty LD_LIBRARY_PATH entry is the current folder.
std::vector<fs::path> split_setting(const char* name, std::string_view separators, bool empty_is_here) {
  std::vector<fs::path> out;
  auto value = env(name);
  if (!value) return out;
  std::string_view rest = *value;
  for (;;) {
    const auto at = rest.find_first_of(separators);
    const std::string_view entry = rest.substr(0, at);
    if (!entry.empty()) out.push_back(entry.find('/') == std::string_view::npos ? fs::path(entry) : canonical_or_same(entry));
    else if (empty_is_here) out.push_back(canonical_or_same("."));
    if (at == std::string_view::npos) break;
    rest.remove_prefix(at + 1);
  }
  return out;
}

}  // namespace

LibraryCheck check_system_libraries() {
  posix::LibraryFacts facts;
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        // The program itself has no name and the kernel's vDSO no folder: neither is a file.
        const std::string_view name = info->dlpi_name != nullptr ? info->dlpi_name : "";
        if (name.find('/') != std::string_view::npos)
          static_cast<posix::LibraryFacts*>(data)->mapped.push_back(canonical_or_same(fs::path(name)));
        return 0;
      },
      &facts);
  for (const char* folder : {"/lib", "/lib32", "/lib64", "/libx32", "/usr/lib", "/usr/lib32", "/usr/lib64",
                             "/usr/libx32", "/usr/local/lib"}) {
    std::error_code ec;
    if (fs::is_directory(folder, ec)) facts.system_folders.push_back(canonical_or_same(folder));
  }
  if (auto own = own_executable_path()) facts.own_folder = canonical_or_same(*own).parent_path();
  facts.search_folders = split_setting("LD_LIBRARY_PATH", ":;", true);
  facts.preloaded = split_setting("LD_PRELOAD", ": ", false);
  return posix::judge_libraries(facts);
}

}  // namespace lk::platform
