#include "core/status.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/log.h"

namespace lk {
namespace {

template <class T>
OrderedJson or_null(const std::optional<T>& v) {
  return v ? OrderedJson(*v) : OrderedJson(nullptr);
}

OrderedJson client_to_json(const StatusClient& c) {
  OrderedJson addons = OrderedJson::object();
  for (const auto& [name, version] : c.addons) addons[name] = version;
  OrderedJson accounts = OrderedJson::array();
  for (const auto& a : c.accounts) accounts.push_back({{"name", a.name}, {"used", a.used}, {"seen", a.seen}});
  return OrderedJson{{"folder", c.folder},   {"dir", c.dir},         {"root", c.root},
                     {"flavor", c.flavor},   {"flavor_source", c.flavor_source},
                     {"running", c.running}, {"ignored", c.ignored}, {"addons", std::move(addons)},
                     {"accounts", std::move(accounts)}};
}

// The last component of a folder path written with either kind of separator.
std::string_view last_component(std::string_view path) {
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  auto cut = path.find_last_of("/\\");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

}  // namespace

OrderedJson status_to_json(const Status& s) {
  OrderedJson clients = OrderedJson::array();
  for (const auto& c : s.clients) clients.push_back(client_to_json(c));
  return OrderedJson{{"version", s.version},
                     {"phase", s.phase},
                     {"detail", s.detail},
                     {"paired", s.paired},
                     {"whoami", s.whoami ? whoami_to_json(*s.whoami) : OrderedJson(nullptr)},
                     {"wow_running", s.wow_running},
                     {"queued", s.queued},
                     {"sent_this_run", s.sent_this_run},
                     {"last_upload_at", or_null(s.last_upload_at)},
                     {"last_error", or_null(s.last_error)},
                     {"rejected", s.rejected},
                     {"notes", s.notes},
                     {"clients", std::move(clients)},
                     {"busy", or_null(s.busy)},
                     {"progress", s.progress ? OrderedJson{{"name", s.progress->name},
                                                           {"done", s.progress->done},
                                                           {"total", s.progress->total},
                                                           {"seconds", s.progress->seconds}}
                                             : OrderedJson(nullptr)},
                     {"key_id", or_null(s.key_id)},
                     {"auto_next", or_null(s.auto_next)},
                     {"auto_last", or_null(s.auto_last)},
                     {"crash_report", or_null(s.crash_report)}};
}

void publish_status(Locked<Status>& status, const Status& fresh) {
  status.with([&](Status& s) {
    s.version = fresh.version;
    s.phase = fresh.phase;
    s.detail = fresh.detail;
    s.paired = fresh.paired;
    s.whoami = fresh.whoami;
    s.wow_running = fresh.wow_running;
    s.queued = fresh.queued;
    s.notes = fresh.notes;
    s.clients = fresh.clients;
    s.key_id = fresh.key_id;
    s.auto_next = fresh.auto_next;
    s.auto_last = fresh.auto_last;
  });
}

void set_last_error(Locked<Status>& status, std::string text) {
  log_warn("{}", text);
  status.with([&](Status& s) { s.last_error = std::move(text); });
}

void set_busy(Locked<Status>& status, std::optional<std::string> text) {
  status.with([&](Status& s) { s.busy = std::move(text); });
}

Phase status_phase(const PhaseFacts& f, std::string_view site) {
  if (!f.paired) return {"Not paired", fmt::format("Make an upload key on {}/me/app and press Open in Larkspur", site)};
  if (f.paused) return {"Paused", "Uploads are paused"};
  if (f.queue_unreadable) return {"Stopped", "The upload queue cannot be read"};
  if (f.queued > 0 && f.backoff_over) return {"Uploading", fmt::format("{} upload(s) to send", f.queued)};
  if (f.queued > 0) return {"Waiting", fmt::format("{} upload(s) waiting for the site", f.queued)};
  if (f.wow_running) return {"Watching", "WoW is running; uploads follow each pull and logout"};
  return {"Up to date", "Sleeping until WoW starts"};
}

std::vector<std::string> status_notes(const std::map<std::string, std::vector<std::string>>& pending_addon_updates,
                                      bool any_forever_client) {
  std::vector<std::string> notes;
  for (const auto& [folder, addons] : pending_addon_updates) {
    if (addons.empty()) continue;
    notes.push_back(fmt::format("{} update ready for {}: it installs when that WoW closes, then restart WoW to load it.",
                                fmt::join(addons, " and "), last_component(folder)));
  }
  if (!any_forever_client)
    notes.emplace_back(
        "No WoW: Forever folder found yet. Add your WoW folder in Settings if it lives somewhere unusual.");
  return notes;
}

}  // namespace lk
