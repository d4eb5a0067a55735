#include "site/links.h"

#include <fmt/format.h>

#include "build_config.h"
#include "core/cli.h"
#include "core/log.h"
#include "core/text.h"
#include "site/crypto.h"
#include "site/secrets.h"

namespace lk {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "+" is a space, "%XX" a byte; a "%" without two hex digits stays as it is.
std::string decode_component(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

bool check_upload_key_form(std::string_view text) {
  text = trim(text);
  const std::string_view prefix = build::kKeyPrefix;
  if (text.size() != 47 || !text.starts_with(prefix)) return false;
  for (char c : text.substr(prefix.size())) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

Result<WhoAmI> check_key_with_site(SiteClient& client, std::string_view text) {
  const std::string_view key = trim(text);
  if (!check_upload_key_form(key))
    return fail(fmt::format("That doesn't look like an upload key. Copy it from {}/me/app (it starts with {}).",
                            client.site(), build::kKeyPrefix));
  auto who = get_whoami(client, key);
  if (who) return *who;
  if (who.error().as<ApiError::KeyRefused>())
    return fail(fmt::format("The site doesn't know that key (revoked or mistyped). Make a new one on {}/me/app.",
                            client.site()));
  return fail(who.error().display());
}

Result<WhoAmI> pair_with_key(std::string_view api_base, std::string_view pasted) {
  SiteClient client(api_base);
  auto who = check_key_with_site(client, pasted);
  if (!who) return who;
  if (auto stored = set_secret(kUploadKeySecret, trim(pasted)); !stored) return fail(stored.error());
  if (auto key = load_or_create_private_key(); !key) log_warn("private key: {}", key.error());
  log_info("paired as {} (key {})", who->name, who->key_id.value_or(""));
  return who;
}

std::optional<std::string> Link::param(const std::string& name) const {
  auto it = params.find(name);
  if (it == params.end()) return std::nullopt;
  return it->second;
}

Result<Link> parse_link(std::string_view text) {
  if (!is_link(text)) return fail("not a larkspur:// link");
  std::string_view rest = text.substr(std::string_view("larkspur://").size());
  Link link;
  link.action_name = ascii_lower(rest.substr(0, rest.find_first_of("?/")));
  if (link.action_name == "pair") link.action = Link::Action::Pair;
  else if (link.action_name == "update") link.action = Link::Action::Update;
  else if (link.action_name == "settings") link.action = Link::Action::Settings;
  else if (link.action_name == "talents") link.action = Link::Action::Talents;

  if (auto q = text.find('?'); q != std::string_view::npos) {
    std::string_view query = text.substr(q + 1);
    for (;;) {
      auto amp = query.find('&');
      std::string_view piece = query.substr(0, amp);
      auto eq = piece.find('=');
      std::string name = decode_component(piece.substr(0, eq));
      std::string value = eq == std::string_view::npos ? std::string() : decode_component(piece.substr(eq + 1));
      link.params.emplace(std::move(name), std::move(value));
      if (amp == std::string_view::npos) break;
      query.remove_prefix(amp + 1);
    }
  }
  return link;
}

std::string pair_question(std::string_view site, std::string_view new_name, bool key_stored,
                          const std::optional<std::string>& old_name) {
  const std::string follow = fmt::format(
      "This PC will then follow the settings of {}'s account on {}, including whether new versions install "
      "automatically.",
      new_name, site);
  const std::string warning = fmt::format("Only say yes if you made this key yourself on {}/me/app.", site);
  const std::string opening = fmt::format("Pair this PC with the {} account of {}?\n\n", site, new_name);
  if (!key_stored)
    return opening + fmt::format("Your game data from this PC will go to that account. {}\n\n{}", follow, warning);
  if (old_name)
    return opening + fmt::format("This replaces {}: from now on this PC's game data goes to {}. {}\n\n{}", *old_name,
                                 new_name, follow, warning);
  return opening + fmt::format("This replaces the key already saved here. {}\n\n{}", follow, warning);
}

std::string paired_message(std::string_view site, std::string_view name, bool auto_updates) {
  const std::string updates =
      auto_updates
          ? fmt::format(
                "Automatic updates are ON for this account: new versions of the app and the addons install without "
                "asking (addons wait until WoW is closed). If you don't want that, switch it off in the app's Settings "
                "or on {}/me/app.",
                site)
          : fmt::format(
                "Automatic updates are off for this account: new versions wait until you press Update on {}/downloads.",
                site);
  return fmt::format("Paired as {}. Your game data will now reach {}.\n\n{}", name, site, updates);
}

}  // namespace lk
