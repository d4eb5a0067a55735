// Feeds arbitrary SavedVariables text through the LK-Stats loader, the record builders and
// the envelopes. Whatever LarkspurDB holds, conversion must not crash or throw, every item
// must carry a well-formed content key, the kinds must come in their order, and every
// envelope must write out as JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "core/envelope.h"
#include "game/addon_data.h"
#include "game/savedvars.h"
#include "site/crypto.h"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    fmt::print(stderr, "broken: {}\n", what);
    std::abort();
  }
}

int kind_rank(const std::string& kind) {
  if (kind == "character") return 0;
  if (kind == "private-blob") return 1;
  if (kind == "guildbank") return 2;
  if (kind == "session") return 3;
  return 4;
}

// Different choices for different characters, so every sharing branch is reached.
lk::ShareChoices choices_for(std::string_view key) {
  const std::size_t h = std::hash<std::string_view>{}(key);
  return {.gold = (h & 1) != 0, .bags = (h & 2) != 0, .bank = (h & 4) != 0, .is_private = (h & 8) == 0,
          .levelling = false};
}

const lk::PrivateSealer& sealer() {
  static const lk::PrivateSealer s = lk::private_sealer(lk::PrivateKey{{1, 2, 3, 4, 5, 6, 7, 8}});
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto read = lk::sv::read_variable(std::string(reinterpret_cast<const char*>(data), size), lk::kDbVariable);
  if (!read || !*read) return 0;
  // Conversion is fuzzed whatever the schema says; the check itself runs too.
  const lk::Json db = lk::sv::to_json((*read)->root());
  (void)lk::check_db(db, "LK-Stats.lua");

  const auto built = lk::build_items(db, choices_for, &sealer(), static_cast<std::int64_t>(size % 3));
  if (!built) return 0;
  const auto& items = *built;
  const lk::EnvelopeClient client{lk::addon_facts(db), std::nullopt};
  int previous = 0;
  for (const auto& item : items) {
    check(item.idempotency_key.size() == 32 &&
              item.idempotency_key.find_first_not_of("0123456789abcdef") == std::string::npos,
          "a malformed content key");
    check(kind_rank(item.kind) >= previous && kind_rank(item.kind) < 4, "kinds out of order");
    previous = kind_rank(item.kind);
    check(item.payload.is_object(), "a payload that is not an object");
    (void)lk::dump_compact(lk::make_envelope(item, client, 1717000000));
  }
  return 0;
}
