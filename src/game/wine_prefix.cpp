#include "game/wine_prefix.h"

#include "core/ascii.h"
#include "game/folders.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace lk {
namespace {

namespace fs = std::filesystem;

bool is_separator(char c) { return c == '\\' || c == '/'; }

// `dir / name`, spelled as on disk when only the letter case differs.
std::optional<fs::path> existing_child(const fs::path& dir, std::string_view name) {
  std::error_code ec;
  fs::path exact = dir / platform::path_from_utf8(name);
  if (fs::exists(exact, ec)) return exact;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (ascii_iequals(platform::path_to_utf8(it->path().filename()), name)) return it->path();
  return std::nullopt;
}

}  // namespace

WinePrefix::WinePrefix(fs::path folder) : folder_(std::move(folder)) {
  if (auto text = platform::read_file(folder_ / "system.reg")) registry_ = RegistryFile(std::move(*text));
}

std::string WinePrefix::name() const { return "Wine prefix " + platform::path_to_utf8(folder_); }

std::optional<std::string> WinePrefix::hklm_string(std::string_view key, std::string_view value) const {
  return registry_.string_value(key, value);
}

std::vector<std::string> WinePrefix::hklm_subkeys(std::string_view key) const { return registry_.subkeys(key); }

// Wine's fixed place for it; the environment of the Windows programs is not ours to read.
std::optional<std::string> WinePrefix::program_data() const { return std::string("C:\\ProgramData"); }

std::vector<char> WinePrefix::drive_letters() const {
  std::vector<char> out;
  for (char letter = 'C'; letter <= 'Z'; ++letter)
    if (wine_drive_root(folder_, letter)) out.push_back(letter);
  return out;
}

std::optional<fs::path> WinePrefix::local_path(std::string_view windows_path) const {
  return wine_path_to_local(folder_, windows_path);
}

bool is_windows_drive_path(std::string_view path) {
  return path.size() >= 3 && ascii_lower(path[0]) >= 'a' && ascii_lower(path[0]) <= 'z' && path[1] == ':' &&
         is_separator(path[2]);
}

std::optional<fs::path> wine_drive_root(const fs::path& prefix, char letter) {
  const fs::path devices = prefix / "dosdevices";
  const fs::path entry = devices / (std::string(1, ascii_lower(letter)) + ":");
  std::error_code ec;
  if (fs::is_symlink(entry, ec)) {
    fs::path target = fs::read_symlink(entry, ec);
    if (ec) return std::nullopt;
    fs::path root = target.is_absolute() ? target : (devices / target).lexically_normal();
    if (is_folder(root)) return root;
    return std::nullopt;
  }
  if (is_folder(entry)) return entry;
  if (ascii_lower(letter) == 'c' && !fs::exists(entry, ec) && is_folder(prefix / "drive_c")) return prefix / "drive_c";
  return std::nullopt;
}

std::optional<fs::path> wine_path_to_local(const fs::path& prefix, std::string_view windows_path) {
  std::string_view path = windows_path;
  if (path.starts_with("\\\\?\\") || path.starts_with("\\??\\")) path.remove_prefix(4);
  char letter = 'C';
  if (is_windows_drive_path(path)) {
    letter = path[0];
    path.remove_prefix(2);
  } else if (path.empty() || !is_separator(path[0]) || (path.size() > 1 && is_separator(path[1]))) {
    return std::nullopt;  // relative, or a network or device path
  }
  auto root = wine_drive_root(prefix, letter);
  if (!root) return std::nullopt;

  fs::path out = *root;
  bool on_disk = true;
  while (!path.empty()) {
    while (!path.empty() && is_separator(path.front())) path.remove_prefix(1);
    std::size_t length = 0;
    while (length < path.size() && !is_separator(path[length])) ++length;
    std::string_view part = path.substr(0, length);
    path.remove_prefix(length);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (out != *root) out = out.parent_path();
      continue;
    }
    if (on_disk) {
      if (auto child = existing_child(out, part)) {
        out = *child;
        continue;
      }
      on_disk = false;
    }
    out /= platform::path_from_utf8(part);
  }
  return out;
}

}  // namespace lk
