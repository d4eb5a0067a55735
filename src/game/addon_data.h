// LK-Stats saved data: the addon keeps everything in one account-wide variable, LarkspurDB,
// which the game writes to LK-Stats.lua at logout and /reload. This module checks that value
// and turns it into upload items, one per thing the website stores:
//   character     one per entry of `chars` (character_records.h)
//   private-blob  one per entry of `private`, sealed on this PC (private_records.h)
//   guildbank     one per entry of `guildBank`, with its roster (guild_bank_records.h)
//   session       one per entry of `sessions`, or its parts (session_records.h)
// The addon writes camelCase names; uploads use snake_case. Conversion never fails: a field
// of the wrong type counts as absent, a malformed entry is skipped.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/envelope.h"
#include "core/json_io.h"
#include "core/sealer.h"
#include "game/site_settings.h"
#include "platform/result.h"

namespace lk {

inline constexpr std::string_view kDbVariable = "LarkspurDB";
inline constexpr std::int64_t kDbSchema = 2;

// Reads the saved file and takes out the LarkspurDB value, as JSON. The errors, as shown to
// people: "cannot read {path}: {why}", "SavedVariables line {}: {}", "LarkspurDB not found in
// {path}", or the schema message of check_db.
Result<Json> load_db(const std::filesystem::path& path);

// The same over the file's bytes; `path` names the file in messages.
Result<Json> load_db_from_bytes(std::string bytes, std::string_view path);

// Accepts the LarkspurDB value read from the file `path` when its schema is the one this
// program reads. `value` is nothing when the file has no LarkspurDB assignment.
Result<Json> check_db(std::optional<Json> value, std::string_view path);

// {version, schema, client_version, client_build, interface, project_id}: which addon and
// game client wrote the data, for every envelope made from it.
Json addon_facts(const Json& db);

// Every upload item of the data, in this order: characters, private blobs (only with a
// sealer), guild banks, sessions. `rev` is the site settings revision (0 without any). An
// error only when private data could not be sealed.
Result<std::vector<UploadItem>> build_items(const Json& db, const ShareLookup& share_for,
                                            const PrivateSealer* sealer, std::int64_t rev);

}  // namespace lk
