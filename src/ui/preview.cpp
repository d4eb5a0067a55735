#include "ui/preview.h"

#include <optional>

#include "core/envelope.h"
#include "core/utc_time.h"
#include "game/addon_data.h"
#include "game/private_records.h"
#include "game/site_settings.h"
#include "game/wow.h"
#include "platform/paths.h"
#include "site/crypto.h"
#include "site/outbox.h"

namespace lk {
namespace {

void add_saved_file_items(const std::filesystem::path& file, const Settings& settings, const PrivateKey* key,
                          Json& items) {
  auto db = load_db(file);
  if (!db) return;  // a file the game is writing, or not LK-Stats data: nothing to show
  const ShareLookup share = [&](std::string_view char_key) { return share_for(settings, char_key); };
  std::optional<PrivateSealer> sealer;
  if (key) sealer = private_sealer(*key);
  const std::int64_t rev = settings.site ? settings.site->rev : 0;
  const EnvelopeClient client{addon_facts(*db), std::nullopt};
  const std::int64_t now = unix_now();
  const Json* private_table = db->contains("private") ? &(*db)["private"] : nullptr;

  auto built = build_items(*db, share, sealer ? &*sealer : nullptr, rev);
  if (!built) return;  // nothing sealed, nothing to show; the engine reports the failure
  for (const UploadItem& item : *built) {
    Json entry = {
        {"envelope", make_envelope(item, client, now)}, {"file", platform::path_to_utf8(file)}, {"state", "now"}};
    if (item.kind == "private-blob" && key && private_table && private_table->is_object()) {
      if (auto it = private_table->find(item.subject); it != private_table->end()) {
        entry["key_id"] = sealer->key_id;
        entry["your_eyes_only"] = private_body(item.subject, *it);
      }
    }
    items.push_back(std::move(entry));
  }
}

}  // namespace

OrderedJson preview_answer(const Settings& settings) {
  Json items = Json::array();
  for (const PreviewItem& queued : read_outbox_preview(outbox_dir()))
    items.push_back({{"envelope", queued.envelope}, {"file", queued.file}, {"state", queued.state}});

  auto key = load_or_create_private_key();  // without one, private items are left out
  for (const Client& client : find_clients(settings)) {
    if (client.flavor != Flavor::Forever || client.ignored) continue;
    for (const auto& file : saved_variables_files(client, "LK-Stats"))
      add_saved_file_items(file, settings, key ? &*key : nullptr, items);
  }
  OrderedJson answer = OrderedJson::object();
  answer["items"] = std::move(items);
  return answer;
}

}  // namespace lk
