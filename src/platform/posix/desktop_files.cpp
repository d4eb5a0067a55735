#include "platform/posix/desktop_files.h"

#include <fmt/format.h>

#include <algorithm>

namespace lk::platform::posix {
namespace {

bool has_control_character(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
  });
}

// A desktop-file string value: a backslash is written twice.
std::string string_value(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// One Exec argument, with a literal percent sign doubled so it is no field code. An argument
// with a character the Exec rules reserve goes in double quotes, inside which " ` $ \ are
// escaped; others stay bare, which simpler launchers (xdg-open without a desktop) also read.
std::string quoted_argument(std::string_view arg) {
  constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
  if (arg.find_first_of(reserved) == std::string_view::npos) {
    std::string out;
    for (char c : arg) out += c == '%' ? "%%" : std::string(1, c);
    return out;
  }
  std::string out = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  return out + "\"";
}

Result<std::string> path_text(const std::filesystem::path& p) {
  const std::string text = p.string();
  if (has_control_character(text)) return fail(fmt::format("a launcher cannot name the path {:?}", text));
  return text;
}

}  // namespace

Result<std::string> exec_value(const std::filesystem::path& program, const std::vector<std::string>& args) {
  auto path = path_text(program);
  if (!path) return fail(path.error());
  std::string line = quoted_argument(*path);
  for (const auto& arg : args) line += " " + (arg.starts_with('%') ? arg : quoted_argument(arg));
  return string_value(line);
}

Result<std::string> launcher_text(const std::filesystem::path& program, const std::filesystem::path& icon,
                                  std::string_view version, std::string_view site) {
  auto open = exec_value(program, {"%u"});
  if (!open) return open;
  auto remove = exec_value(program, {"--uninstall"});
  if (!remove) return remove;
  auto icon_path = path_text(icon);
  if (!icon_path) return icon_path;
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Larkspur\n"
      "Comment=World of Warcraft companion of {}\n"
      "Exec={}\n"
      "Icon={}\n"
      "Terminal=false\n"
      "Categories=Game;\n"
      "MimeType={};\n"
      "StartupNotify=false\n"
      "Actions=uninstall;\n"
      "X-Larkspur-Version={}\n"
      "\n"
      "[Desktop Action uninstall]\n"
      "Name=Uninstall Larkspur...\n"
      "Exec={}\n",
      site, *open, string_value(*icon_path), kLinkType, version, *remove);
}

Result<std::string> autostart_text(const std::filesystem::path& program) {
  auto run = exec_value(program, {"--background"});
  if (!run) return run;
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Larkspur\n"
      "Exec={}\n"
      "Terminal=false\n"
      "NoDisplay=true\n"
      "X-GNOME-Autostart-enabled=true\n",
      *run);
}

std::string without_link_handler(std::string_view mimeapps) {
  std::string out;
  while (!mimeapps.empty()) {
    const auto end = mimeapps.find('\n');
    const std::string_view line = mimeapps.substr(0, end == std::string_view::npos ? mimeapps.size() : end + 1);
    mimeapps.remove_prefix(line.size());

    const auto eq = line.find('=');
    std::string_view key = line.substr(0, eq == std::string_view::npos ? 0 : eq);
    while (key.ends_with(' ')) key.remove_suffix(1);
    if (key != kLinkType) {
      out += line;
      continue;
    }
    std::string_view values = line.substr(eq + 1);
    while (!values.empty() && (values.back() == '\n' || values.back() == '\r')) values.remove_suffix(1);
    std::string kept;
    while (!values.empty()) {
      const auto semi = values.find(';');
      std::string_view value = values.substr(0, semi);
      values = semi == std::string_view::npos ? std::string_view() : values.substr(semi + 1);
      while (value.starts_with(' ')) value.remove_prefix(1);
      if (!value.empty() && value != kDesktopFileName) kept += fmt::format("{};", value);
    }
    if (!kept.empty()) out += fmt::format("{}={}\n", key, kept);
  }
  return out;
}

}  // namespace lk::platform::posix
