#include "core/envelope.h"

#include "core/locked.h"

#include "build_config.h"
#include "core/encoding.h"
#include "core/utc_time.h"
#include "platform/primitives.h"

namespace lk {

std::string content_key_of_text(std::string_view prefix, std::string_view compact_payload) {
  platform::Sha256 h;
  h.update(platform::as_bytes(prefix));
  const std::uint8_t zero = 0;
  h.update({&zero, 1});
  h.update(platform::as_bytes(compact_payload));
  return hex_lower(h.finish()).substr(0, 32);
}

std::string content_key(std::string_view prefix, const Json& payload) {
  return content_key_of_text(prefix, dump_compact(payload));
}

Json make_envelope(UploadItem item, const EnvelopeClient& client, std::int64_t now) {
  Json who = {{"app", "larkspur"}, {"version", build::kVersion}, {"addon", client.addon}};
  if (client.installed) who["installed"] = *client.installed;
  auto created = utc_time_text(now);
  return Json{
      {"v", 1},
      {"kind", item.kind},
      {"subject", item.subject},
      {"idempotency_key", item.idempotency_key},
      {"created_at", created ? Json(*created) : Json(nullptr)},
      {"client", std::move(who)},
      {"characters", std::move(item.characters)},
      {"payload", std::move(item.payload)},
  };
}

namespace {
Locked<std::optional<Json>>& installed_report() {
  static Locked<std::optional<Json>> report;
  return report;
}
}  // namespace

void set_latest_installed(Json report) { installed_report().set(std::move(report)); }
std::optional<Json> latest_installed() { return installed_report().get(); }

}  // namespace lk
