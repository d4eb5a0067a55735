// Private data: each character's bags, bank, mailbox and gold from the addon's `private`
// table. It leaves the PC only sealed, as a "private-blob" item; the parts a player shares
// openly travel in the character record, built from the same container rules.
//
// Private body (the plaintext that is sealed):
//   {v: 1, char_key, money, money_at, bags: container set, bank: container set,
//    mail: {at, mails: [{from, subject, money, cod, days_left, items: [{count, item...}]}]}}
// Container set: {at, containers: [{bag, size, items: [{slot, count, item, item_id, enchant?}]}]}
// Private-blob payload: {char_key, taken_at, plaintext_bytes, blob: {v, alg, kid, aad, nonce, ct}}
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/envelope.h"
#include "core/json_io.h"
#include "core/sealer.h"
#include "game/site_settings.h"

namespace lk {

// A container set value as its upload object; null when it is absent or not a table.
Json container_set(const Json* value);

// Slot texts ("slot:count:item string") as slot entries; malformed texts are skipped.
Json slot_entries(const Json* items);

// The readable private body of one character. Never put into an envelope.
Json private_body(std::string_view char_key, const Json& entry);

// One sealed item per entry of `private` that is a table and whose owner sends private
// data, in key order; the sealer's error when one could not be sealed.
Result<std::vector<UploadItem>> private_items(const Json& db, const ShareLookup& share_for,
                                              const PrivateSealer& sealer, std::int64_t rev);

}  // namespace lk
