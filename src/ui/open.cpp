#include "ui/open.h"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include "build_config.h"
#include "core/home.h"
#include "core/log.h"
#include "platform/files.h"
#include "platform/open.h"
#include "platform/paths.h"
#include "platform/programs.h"

namespace lk {
namespace {

// At most `count` characters of UTF-8 text, cut before a character rather than inside one.
std::string_view first_characters(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t seen = 0; i < text.size(); ++i) {
    const bool starts_character = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    if (starts_character && seen++ == count) break;
  }
  return text.substr(0, i);
}

// Below U+0020, U+007F to U+009F (in UTF-8, 0xC2 followed by 0x80 to 0x9F), a space, a double
// quote or a backslash.
bool has_forbidden_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c <= 0x20 || c == 0x7F || c == '"' || c == '\\') return true;
    if (c == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

namespace fs = std::filesystem;

// Long enough for a browser to start cold and read the file.
constexpr auto kOpenerLife = std::chrono::seconds(60);

fs::path openers_dir() { return home_file("opening"); }

std::string html_escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

// A page that sends the browser on to `address`, in a file only this user may read.
Result<fs::path> write_opener(std::string_view address) {
  static std::atomic<unsigned> opened{0};
  create_home_dir();
  const fs::path folder = openers_dir();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(fmt::format("{}: {}", platform::path_to_utf8(folder), ec.message()));
  const fs::path file = folder / fmt::format("{}-{}.html", platform::current_process_id(), ++opened);
  const std::string target = html_escaped(address);
  const std::string page = fmt::format(
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><meta name=\"referrer\" content=\"no-referrer\">\n"
      "<meta http-equiv=\"refresh\" content=\"0;url={0}\">\n"
      "<title>Larkspur</title></head><body><p><a href=\"{0}\">Open Larkspur</a></p></body></html>\n",
      target);
  if (auto written = platform::replace_file(file, page, platform::FileAccess::OwnerOnly); !written)
    return fail(written.error());
  return file;
}

void remove_later(fs::path file) {
  try {
    std::thread([file = std::move(file)] {
      std::this_thread::sleep_for(kOpenerLife);
      std::error_code ec;
      fs::remove(file, ec);
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the next start of the page server removes it.
  }
}

}  // namespace

// Every user of the PC can read the arguments of every process, so the browser is never
// handed the address with the token: it gets the path of an owner-only file that forwards to
// it, removed again once the browser has had time to read it.
void open_page(AppContext& ctx, std::string_view page_name) {
  auto address = ctx.page_address.get();
  if (!address) return;
  auto opener = write_opener(*address + std::string(page_name));
  if (!opener) {
    log_warn("could not open the page: {}", opener.error());
    return;
  }
  platform::open_with_shell(platform::path_to_utf8(*opener));
  remove_later(*opener);
}

void remove_page_openers() {
  std::error_code ec;
  fs::remove_all(openers_dir(), ec);
}

bool site_address_allowed(std::string_view address) {
  constexpr std::string_view scheme = "https://";
  if (!address.starts_with(scheme) || address.size() == scheme.size()) return false;
  const std::string_view rest = address.substr(scheme.size());
  const std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
  const std::string site = build::kSite;
  if (host != site && host != "www." + site) return false;
  return !has_forbidden_character(address);
}

bool open_site_address(std::string_view address) {
  if (!site_address_allowed(address)) {
    log_warn("refused to open a non-{} address: {}", build::kSite, first_characters(address, 120));
    return false;
  }
  platform::open_with_shell(std::string(address));
  return true;
}

Result<void> open_target(AppContext& ctx, std::string_view which) {
  if (which == "data") {
    platform::open_with_shell(platform::path_to_utf8(home_dir()));
    return {};
  }
  if (which == "crashes") {
    platform::open_with_shell(platform::path_to_utf8(home_file("crashes")));
    return {};
  }
  const std::string base = ctx.settings.get().api_base;
  std::string address;
  if (which == "me") {
    auto profile = ctx.status.with([](const Status& s) { return s.whoami ? s.whoami->profile_url : std::nullopt; });
    address = profile ? *profile : base + "/me";
  } else if (which == "app") {
    address = base + "/me/app";
  } else if (which == "privacy" || which == "downloads" || which == "characters") {
    address = fmt::format("{}/{}", base, which);
  } else {
    address = base + "/";
  }
  if (!open_site_address(address)) return fail(fmt::format("that link is not a {} page", build::kSite));
  return {};
}

}  // namespace lk
