#include "core/cli.h"

#include <algorithm>
#include <fmt/format.h>

#include "build_config.h"

namespace lk {

std::vector<std::string> split_windows_command_line(std::string_view line) {
  std::vector<std::string> args;
  size_t i = 0;
  const size_t n = line.size();
  auto is_space = [](char c) { return c == ' ' || c == '\t'; };

  // The program name: quoted up to the next quote, else up to whitespace; no escapes.
  std::string program;
  if (i < n && line[i] == '"') {
    ++i;
    while (i < n && line[i] != '"') program += line[i++];
    if (i < n) ++i;
  } else {
    while (i < n && !is_space(line[i])) program += line[i++];
  }
  args.push_back(std::move(program));

  for (;;) {
    while (i < n && is_space(line[i])) ++i;
    if (i >= n) break;
    std::string arg;
    bool quoted = false;
    while (i < n && (quoted || !is_space(line[i]))) {
      if (line[i] == '\\') {
        size_t slashes = 0;
        while (i < n && line[i] == '\\') ++slashes, ++i;
        if (i < n && line[i] == '"') {
          arg.append(slashes / 2, '\\');
          if (slashes % 2 == 1) {
            arg += '"';
            ++i;
          }
        } else {
          arg.append(slashes, '\\');
        }
      } else if (line[i] == '"') {
        if (quoted && i + 1 < n && line[i + 1] == '"') {
          arg += '"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        arg += line[i++];
      }
    }
    args.push_back(std::move(arg));
  }
  return args;
}

bool is_link(std::string_view arg) {
  constexpr std::string_view kScheme = "larkspur://";
  if (arg.size() < kScheme.size()) return false;
  return std::equal(kScheme.begin(), kScheme.end(), arg.begin(), [](char want, char c) {
    return want == ((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c);
  });
}

CommandLine::CommandLine(std::vector<std::string> args) : args_(std::move(args)) {
  auto link = std::find_if(args_.begin(), args_.end(), [](const std::string& a) { return is_link(a); });
  if (link != args_.end()) args_ = {*link};
}

bool CommandLine::has(std::string_view option) const {
  return std::find(args_.begin(), args_.end(), option) != args_.end();
}

std::optional<std::string> CommandLine::value_after(std::string_view option) const {
  auto it = std::find(args_.begin(), args_.end(), option);
  if (it == args_.end() || std::next(it) == args_.end()) return std::nullopt;
  return *std::next(it);
}

std::optional<std::string> CommandLine::link() const {
  auto it = std::find_if(args_.begin(), args_.end(), [](const std::string& a) { return is_link(a); });
  if (it == args_.end()) return std::nullopt;
  return *it;
}

std::string version_text() { return fmt::format("Larkspur {}\n", build::kVersion); }

std::string usage_text() {
  return fmt::format(
      "Larkspur {}\n  --background  --uninstall [--quiet]  --self-test  --version\n  --parse-log <file>  --parse-sv <file>\n",
      build::kVersion);
}

}  // namespace lk
