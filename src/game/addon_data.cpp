/*
 * Reads the addon's saved file into JSON, checks its schema, and builds upload items: load_db
 * reads the bytes, load_db_from_bytes takes out the variable, check_db accepts it, and build_items
 * and addon_facts work on the accepted value.
 */
#include "game/addon_data.h"

#include <fmt/format.h>

#include "game/addon_fields.h"
#include "game/character_records.h"
#include "game/guild_bank_records.h"
#include "game/private_records.h"
#include "game/savedvars.h"
#include "game/session_records.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace lk {

Result<Json> load_db(const std::filesystem::path& path) {
  const std::string name = platform::path_to_utf8(path);
  auto bytes = platform::read_file(path);
  if (!bytes) {
    // The system's text names the file already; the message names it once.
    std::string why = bytes.error();
    // For example the error "a.lua: denied" for the file a.lua becomes "cannot read a.lua:
    // denied".
    if (why.starts_with(name + ": ")) why.erase(0, name.size() + 2);
    return fail(fmt::format("cannot read {}: {}", name, why));
  }
  return load_db_from_bytes(std::move(*bytes), name);
}

Result<Json> load_db_from_bytes(std::string bytes, std::string_view path) {
  auto read = sv::read_variable(std::move(bytes), kDbVariable);
  if (!read) return fail(read.error().text());
  std::optional<Json> value;
  // A file with no assignment leaves `value` empty, which check_db reports as not found.
  if (*read) value = sv::to_json((*read)->root());
  return check_db(std::move(value), path);
}

Result<Json> check_db(std::optional<Json> value, std::string_view path) {
  if (!value) return fail(fmt::format("{} not found in {}", kDbVariable, path));
  // A missing or non-integer schema reads as 0 and so never matches.
  const std::int64_t schema = int_value(member(*value, "schema")).value_or(0);
  if (schema != kDbSchema)
    return fail(fmt::format("LK-Stats data schema {} (this app reads {}): update the addon or the app", schema,
                            kDbSchema));
  return std::move(*value);
}

Json addon_facts(const Json& db) {
  static const Json kNoClient;
  const Json* client = member(db, "client");
  // Without a client table the client fields read from a null value and all come out null.
  const Json& c = client != nullptr ? *client : kNoClient;
  return {
      {"version", text_field(db, "addonVersion")},
      {"schema", int_field(db, "schema")},
      {"client_version", text_field(c, "version")},
      {"client_build", text_field(c, "build")},
      {"interface", int_field(c, "interface")},
      {"project_id", int_field(c, "project")},
  };
}

Result<std::vector<UploadItem>> build_items(const Json& db, const ShareLookup& share_for,
                                            const PrivateSealer* sealer, std::int64_t rev) {
  std::vector<UploadItem> items = character_items(db, share_for, rev);
  auto append = [&](std::vector<UploadItem> more) {
    for (auto& item : more) items.push_back(std::move(item));
  };
  if (sealer != nullptr) {
    auto sealed = private_items(db, share_for, *sealer, rev);
    // One private entry that cannot be sealed fails the whole build, so no items are returned at
    // all.
    if (!sealed) return fail(sealed.error());
    append(std::move(*sealed));
  }
  append(guild_bank_items(db));
  append(session_items(db));
  return items;
}

}  // namespace lk
