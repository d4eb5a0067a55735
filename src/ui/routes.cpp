#include "ui/routes.h"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <variant>

#include "combatlog/pull_store.h"
#include "core/cli.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/status.h"
#include "core/text.h"
#include "game/own_characters.h"
#include "site/api.h"
#include "site/crypto.h"
#include "site/links.h"
#include "site/recovery.h"
#include "site/secrets.h"
#include "ui/open.h"
#include "ui/preview.h"
#include "ui/pulls_answer.h"

namespace lk {
namespace {

// A member of the body, when the body is an object and the member has that type; a member
// of another type counts as absent.
std::optional<std::string> text_member(const Json& body, const char* name) {
  if (!body.is_object()) return std::nullopt;
  auto it = body.find(name);
  if (it == body.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool true_member(const Json& body, const char* name) {
  if (!body.is_object()) return false;
  auto it = body.find(name);
  return it != body.end() && it->is_boolean() && it->get<bool>();
}

OrderedJson ok_answer() { return OrderedJson{{"ok", true}}; }

// Tells the website the automatic-updates choice with this PC's upload key.
AutoUpdateRemote auto_update_remote(AppContext& ctx) {
  return [&ctx](bool on) -> Result<bool> {
    auto key = get_secret(kUploadKeySecret);
    if (!key) return false;
    SiteClient client(ctx.settings.get().api_base);
    auto told = set_app_auto_update(client, *key, on);
    if (!told) return fail(told.error().display());
    return true;
  };
}

Result<OrderedJson> get_state(AppContext& ctx, const Json&) { return state_answer(ctx); }

Result<OrderedJson> get_log(AppContext&, const Json&) {
  OrderedJson answer = OrderedJson::object();
  answer["lines"] = recent_lines();
  return answer;
}

Result<OrderedJson> get_preview(AppContext& ctx, const Json&) { return preview_answer(ctx.settings.get()); }

Result<OrderedJson> get_pulls(AppContext& ctx, const Json&) {
  return pulls_answer(read_kept_pulls(pulls_dir()), own_characters(ctx.settings.get()));
}

Result<OrderedJson> get_recovery(AppContext&, const Json&) {
  auto key = load_or_create_private_key();
  if (!key) return fail(key.error());
  return OrderedJson{{"code", make_recovery_code(*key)}, {"key_id", key_id(*key)}};
}

Result<OrderedJson> post_settings(AppContext& ctx, const Json& body) {
  if (auto applied = apply_settings_patch(ctx, body, auto_update_remote(ctx)); !applied) return fail(applied.error());
  return state_answer(ctx);
}

Result<OrderedJson> dismiss_notice(AppContext& ctx, const Json&) {
  auto saved = update_settings(ctx, [](Settings& s) -> Result<void> {
    s.auto_update_notice.reset();
    return {};
  });
  if (!saved) return fail(saved.error());
  return state_answer(ctx);
}

Result<OrderedJson> pair(AppContext& ctx, const Json& body) {
  const std::string pasted = text_member(body, "key").value_or("");
  auto who = pair_with_key(ctx.settings.get().api_base, trim_unicode_space(pasted));
  if (!who) return fail(who.error());
  ctx.send(command::KeyChanged{});
  ctx.send(command::UploadNow{});
  return OrderedJson{{"name", who->name}, {"paired", true}};
}

Result<OrderedJson> unpair(AppContext& ctx, const Json&) {
  delete_secret(kUploadKeySecret);
  ctx.send(command::KeyChanged{});
  return OrderedJson{{"paired", false}};
}

template <class C>
Result<OrderedJson> send_command(AppContext& ctx, const Json&) {
  ctx.send(C{});
  return ok_answer();
}

Result<OrderedJson> use_recovery_code(AppContext& ctx, const Json& body) {
  auto key = parse_recovery_code(text_member(body, "code").value_or(""));
  if (!key) return fail(key.error());
  if (auto stored = store_private_key(*key); !stored) return fail(stored.error());
  ctx.send(command::UploadNow{});
  return OrderedJson{{"key_id", key_id(*key)}};
}

Result<OrderedJson> new_private_key(AppContext& ctx, const Json&) {
  auto id = make_new_private_key();
  if (!id) return fail(id.error());
  ctx.send(command::UploadNow{});
  return OrderedJson{{"key_id", *id}};
}

Result<OrderedJson> open(AppContext& ctx, const Json& body) {
  if (auto opened = open_target(ctx, text_member(body, "which").value_or("")); !opened) return fail(opened.error());
  return ok_answer();
}

// A second copy of the program hands over its link, or its wish to show the page.
Result<OrderedJson> forward(AppContext& ctx, const Json& body) {
  if (body.is_object()) {
    if (auto args = body.find("args"); args != body.end() && args->is_array()) {
      for (const auto& arg : *args)
        if (arg.is_string() && is_link(arg.get<std::string>())) ctx.send(command::OpenLink{arg.get<std::string>()});
    }
  }
  if (true_member(body, "show")) open_page(ctx, text_member(body, "page").value_or(""));
  return ok_answer();
}

// The uninstall asks its own questions and ends the process itself.
Result<OrderedJson> uninstall(AppContext& ctx, const Json&) {
  if (!ctx.start_uninstall) return fail("uninstall is not available in this build");
  ctx.start_uninstall();
  return ok_answer();
}

// Sends Quit only after answering (see dispatch_route).
Result<OrderedJson> quit(AppContext& ctx, const Json&) {
  ctx.quit_requested = true;
  return ok_answer();
}

struct Route {
  std::string_view method;
  std::string_view path;
  Result<OrderedJson> (*run)(AppContext&, const Json& body);
};

constexpr Route kRoutes[] = {
    {"GET", "/api/state", get_state},
    {"GET", "/api/log", get_log},
    {"GET", "/api/preview", get_preview},
    {"GET", "/api/pulls", get_pulls},
    {"GET", "/api/recovery", get_recovery},
    {"POST", "/api/settings", post_settings},
    {"POST", "/api/dismiss-notice", dismiss_notice},
    {"POST", "/api/pair", pair},
    {"POST", "/api/unpair", unpair},
    {"POST", "/api/upload-now", send_command<command::UploadNow>},
    {"POST", "/api/rescan", send_command<command::Rescan>},
    {"POST", "/api/check-updates", send_command<command::CheckUpdates>},
    {"POST", "/api/recovery", use_recovery_code},
    {"POST", "/api/new-private-key", new_private_key},
    {"POST", "/api/open", open},
    {"POST", "/api/forward", forward},
    {"POST", "/api/uninstall", uninstall},
    {"POST", "/api/quit", quit},
};

}  // namespace

OrderedJson state_answer(AppContext& ctx) {
  const Settings settings = ctx.settings.get();
  const Status status = ctx.status.get();
  OrderedJson answer = OrderedJson::object();
  answer["settings"] = settings_to_json(settings);
  answer["status"] = status_to_json(status);
  return answer;
}

Result<RouteAnswer> dispatch_route(AppContext& ctx, std::string_view method, std::string_view path, const Json& body) {
  for (const Route& route : kRoutes) {
    if (route.method != method || route.path != path) continue;
    auto value = route.run(ctx, body);
    if (!value) return fail(value.error());
    RouteAnswer answer{std::move(*value), {}};
    if (route.run == quit) answer.after_sending = [&ctx] { ctx.send(command::Quit{}); };
    return answer;
  }
  return fail(fmt::format("no route {} {}", method, path));
}

}  // namespace lk
