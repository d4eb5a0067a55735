#include "app/diagnostics.h"

#include <optional>
#include <ostream>

#include "core/envelope.h"
#include "core/json_io.h"
#include "core/utc_time.h"
#include "game/addon_data.h"
#include "game/savedvars.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/primitives.h"
#include "site/crypto.h"
#include "updates/manifest.h"

namespace lk {

int dump_saved_variables(const std::string& file, const Console& console) {
  auto bytes = platform::read_file(platform::path_from_utf8(file));
  if (!bytes) {
    console.err << bytes.error() << "\n";  // names the file
    return 2;
  }
  auto tree = sv::parse_file(std::move(*bytes));
  if (!tree) {
    console.err << tree.error().text() << "\n";
    return 2;
  }
  console.out << dump_pretty(sv::to_json(tree->root())) << "\n" << std::flush;
  return 0;
}

int print_saved_data_envelopes(const std::string& file, const Console& console) {
  auto db = load_db(platform::path_from_utf8(file));
  if (!db) {
    console.err << db.error() << "\n";
    return 2;
  }
  PrivateKey throwaway;
  if (auto drawn = platform::random_bytes(throwaway.bytes); !drawn) {
    console.err << drawn.error() << "\n";
    return 2;
  }
  const PrivateSealer sealer = private_sealer(throwaway);
  const ShareChoices choices{.gold = false, .bags = false, .bank = false, .is_private = true, .levelling = false};
  const auto items = build_items(*db, [&](std::string_view) { return choices; }, &sealer, 0);
  if (!items) {
    console.err << items.error() << "\n";
    return 2;
  }
  const EnvelopeClient client{addon_facts(*db), std::nullopt};
  const std::int64_t now = unix_now();
  std::string out;
  for (const auto& item : *items) out += dump_pretty(make_envelope(item, client, now)) + "\n";
  console.out << out << std::flush;
  return 0;
}

int verify_manifest_command(const std::string& file, const Console& console) {
  auto report = verify_manifest_file(platform::path_from_utf8(file));
  console.out << report.line << std::flush;
  return report.exit_code;
}

}  // namespace lk
