// Guild bank records: one "guildbank" item per entry of the addon's `guildBank` table, with
// the same guild's roster from `guildRoster`. The website takes these only from officers.
//
// Payload: guild_key, guild, realm, money, num_tabs, updated_at, server_updated_at,
// updated_by, tabs [{tab, name, icon, at, by, items}], log [{tab, kind, who, count, tab1,
// tab2, age_hours, approx_at, item?, item_id?}], money_log [{kind, who, amount, age_hours,
// approx_at}], roster {at, by, members [{name, rank_index, rank, level, class}]} or null.
//
// The game gives each log row's age (years, months, days, hours), not its time: age_hours
// counts a year as 8760 hours and a month as 720, and approx_at is the bank's updatedAt
// minus that age.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/envelope.h"
#include "core/json_io.h"

namespace lk {

// The age in hours of a log row, or nothing when the row has no `ago`.
std::optional<std::int64_t> log_age_hours(const Json& row);

// "name|rank index|rank|level|class" as a member object; a rank may hold "|" itself.
std::optional<Json> roster_member(std::string_view text);

std::vector<UploadItem> guild_bank_items(const Json& db);

}  // namespace lk
