#include "core/envelope.h"

#include "core/locked.h"

#include "build_config.h"
#include "core/encoding.h"
#include "core/json_writer.h"
#include "core/utc_time.h"
#include "platform/primitives.h"

namespace lk {

ContentKeyHasher::ContentKeyHasher(std::string_view prefix) {
  hash_.update(platform::as_bytes(prefix));
  const std::uint8_t zero = 0;
  hash_.update({&zero, 1});
}

std::string ContentKeyHasher::finish() { return hex_lower(hash_.finish()).substr(0, 32); }

std::string content_key_of_text(std::string_view prefix, std::string_view compact_payload) {
  ContentKeyHasher h(prefix);
  h.update(compact_payload);
  return h.finish();
}

std::string content_key(std::string_view prefix, const Json& payload) {
  return content_key_of_text(prefix, dump_compact(payload));
}

namespace {

// The envelope around the payload that `payload` writes.
template <class W, class Payload>
void write_envelope(W& w, const UploadItem& item, const EnvelopeClient& client, std::int64_t now, Payload payload) {
  w.begin_object();
  write_member(w, "characters", item.characters);
  w.key("client");
  w.begin_object();
  write_member(w, "addon", client.addon);
  write_member(w, "app", "larkspur");
  write_optional(w, "installed", client.installed);
  write_member(w, "version", build::kVersion);
  w.end_object();
  write_member(w, "created_at", utc_time_text(now));
  write_member(w, "idempotency_key", item.idempotency_key);
  write_member(w, "kind", item.kind);
  w.key("payload");
  payload(w);
  write_member(w, "subject", item.subject);
  write_member(w, "v", 1);
  w.end_object();
}

}  // namespace

Json make_envelope(UploadItem item, const EnvelopeClient& client, std::int64_t now) {
  JsonTree w;
  write_envelope(w, item, client, now, [&](JsonTree& tree) { tree.value(std::move(item.payload)); });
  return w.take();
}

EnvelopeText envelope_text(const UploadItem& item, const EnvelopeClient& client, std::int64_t now) {
  JsonText w;
  std::size_t at = 0;
  write_envelope(w, item, client, now, [&](JsonText& text) {
    text.raw("");
    at = text.text().size();
  });
  std::string all = w.take();
  return {all.substr(0, at), all.substr(at)};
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
