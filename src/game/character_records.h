// Character records: one "character" item per entry of the addon's `chars` table, carrying
// the openly shared parts of the character's private data as the owner chose.
//
// Payload: char_key, name, realm, class, race, faction, guild, guild_rank, guild_rank_index,
// sex, level, item_level {average, equipped}, gear [{slot, item, item_id, enchant?}],
// talents {spec_index, spec_id, spec_name, trees, tree_id?, active_group?, groups?},
// professions, attunements, updated_at, server_updated_at, visibility {gold, bags, bank},
// look? {race_id, sex, appearance, hidden, customisation}, shared {gold?, bags?, bank?}.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/envelope.h"
#include "core/json_io.h"
#include "game/site_settings.h"

namespace lk {

// A slot-to-item-string table as [{slot, item, item_id, enchant?}], slots ascending; entries
// that are not texts are skipped.
Json gear_array(const Json* gear);

// The talents table as uploaded; null when it is not a table.
Json talents_object(const Json* talents);

// "id:rank,id:rank" as {"id": rank}: ids above 0, ranks 1 to 9, the later of a repeated id.
Json talent_nodes(std::string_view text);
// "id,id,id" as [id, ...] without pieces that do not read or are 0.
Json talent_order(std::string_view text);

Json character_payload(std::string_view char_key, const Json& character, const Json* private_entry,
                       const ShareChoices& share);

// In key order of `chars`; the content key follows the site settings revision.
std::vector<UploadItem> character_items(const Json& db, const ShareLookup& share_for, std::int64_t rev);

}  // namespace lk
