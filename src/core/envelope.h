// The unit of upload. A record kind builds an UploadItem (what it is about, its content key
// and its body); make_envelope wraps it with the program's identity for the upload queue.
//
// Envelope (keys in ascending order, as every object the program builds):
//   v                 1
//   kind, subject     from the item
//   idempotency_key   the item's content key
//   created_at        "%Y-%m-%dT%H:%M:%SZ", UTC, when the envelope was made
//   client            {app: "larkspur", version, addon: facts or null, installed: report}
//                     (installed is left out until an installed-addons report exists)
//   characters        the character keys the record concerns, possibly none
//   payload           the record body
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_io.h"
#include "platform/primitives.h"

namespace lk {

struct UploadItem {
  std::string kind;
  std::string subject;
  std::string idempotency_key;  // content_key of the payload
  std::vector<std::string> characters;
  Json payload;
};

// The first 32 lower-case hex digits of SHA-256 over `prefix`, one zero byte and the compact
// JSON text of the payload. The same content always gives the same key, so resending is
// harmless and the queue can drop what was already sent.
std::string content_key(std::string_view prefix, const Json& payload);
// The same over a payload already written as compact JSON.
std::string content_key_of_text(std::string_view prefix, std::string_view compact_payload);

// The same over a payload's compact text given in pieces.
class ContentKeyHasher {
 public:
  explicit ContentKeyHasher(std::string_view prefix);
  void update(std::string_view compact_piece) { hash_.update(platform::as_bytes(compact_piece)); }
  std::string finish();

 private:
  platform::Sha256 hash_;
};

struct EnvelopeClient {
  Json addon;                     // the addon facts, or null for records not from LK-Stats data
  std::optional<Json> installed;  // the latest installed-addons report, while there is one
};

// The latest installed-addons report, one for the whole process behind its own lock: the
// engine replaces it every turn; whoever builds envelopes copies it into `installed`.
void set_latest_installed(Json report);
std::optional<Json> latest_installed();

// `now` in whole seconds since 1970. An item passed as an rvalue gives up its payload instead
// of having it copied.
Json make_envelope(UploadItem item, const EnvelopeClient& client, std::int64_t now);

// The compact text of make_envelope's envelope for a payload written elsewhere (item.payload
// is not used): the text before the payload and the text after it.
struct EnvelopeText {
  std::string before, after;
};
EnvelopeText envelope_text(const UploadItem& item, const EnvelopeClient& client, std::int64_t now);

}  // namespace lk
