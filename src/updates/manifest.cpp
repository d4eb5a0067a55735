#include "updates/manifest.h"

#include <fmt/format.h>

#include <fmt/ranges.h>

#include <initializer_list>

#include "core/encoding.h"
#include "core/json_fields.h"
#include "core/release_key.h"
#include "core/text.h"
#include "platform/files.h"
#include "platform/primitives.h"

namespace lk {
namespace {

// Required members: a missing one is an error before anything is read.
void require(FieldReader& r, const Json& j, std::initializer_list<const char*> keys) {
  for (const char* key : keys)
    if (!j.contains(key)) r.fail_with(r.name(key) + " is missing");
}

// An array member whose elements are records read by `convert`.
template <class T, class Convert>
void record_list(FieldReader& r, const char* key, std::vector<T>& out, Convert convert) {
  r.member(key, [&](const Json& v) -> Result<void> {
    if (!v.is_array()) return fail(r.name(key) + " must be a list");
    std::vector<T> items;
    for (std::size_t i = 0; i < v.size(); ++i) {
      auto item = convert(v[i], fmt::format("{}[{}]", r.name(key), i));
      if (!item) return fail(item.error());
      items.push_back(std::move(*item));
    }
    out = std::move(items);
    return {};
  });
}

Result<Migrate> migrate_from_json(const Json& j, std::string where) {
  return read_record<Migrate>(j, std::move(where), [&](FieldReader& r, Migrate& m) {
    require(r, j, {"from", "per_character"});
    r.text("from", m.from);
    r.boolean("per_character", m.per_character);
  });
}

Result<AddonSpec> addon_spec_at(const Json& j, std::string where) {
  return read_record<AddonSpec>(j, std::move(where), [&](FieldReader& r, AddonSpec& a) {
    require(r, j, {"name", "version", "flavors", "sha256", "size"});
    r.text("name", a.name);
    r.text("version", a.version);
    r.text_list("flavors", a.flavors);
    r.text_or_null("file", a.file);
    r.text_or_null("url", a.url);
    r.text("sha256", a.sha256);
    r.u64("size", a.size);
    r.text_list("replaces", a.replaces);
    record_list(r, "migrate", a.migrate, migrate_from_json);
  });
}

Result<Package> package_from_json(const Json& j, std::string where) {
  return read_record<Package>(j, std::move(where), [&](FieldReader& r, Package& p) {
    require(r, j, {"url", "sha256", "size"});
    r.text("url", p.url);
    r.text("sha256", p.sha256);
    r.u64("size", p.size);
  });
}

Result<DataRelease> data_release_from_json(const Json& j, std::string where) {
  return read_record<DataRelease>(j, std::move(where), [&](FieldReader& r, DataRelease& d) {
    require(r, j, {"version", "url", "sha256", "size"});
    r.text("version", d.version);
    r.text("url", d.url);
    r.text("sha256", d.sha256);
    r.u64("size", d.size);
  });
}

Result<AppRelease> app_release_from_json(const Json& j, std::string where) {
  return read_record<AppRelease>(j, where, [&](FieldReader& r, AppRelease& a) {
    r.text("version", a.version);
    r.text("notes", a.notes);
    r.member("packages", [&](const Json& v) -> Result<void> {
      if (!v.is_object()) return fail(r.name("packages") + " must be an object");
      for (const auto& [platform, item] : v.items()) {
        auto package = package_from_json(item, fmt::format("{}.{}", r.name("packages"), platform));
        if (!package) return fail(package.error());
        a.packages.emplace(platform, std::move(*package));
      }
      return {};
    });
  });
}

bool is_sha256_text(std::string_view text) { return text.size() == 64; }

}  // namespace

Result<SignedManifest> signed_manifest_from_json(const Json& j) {
  return read_record<SignedManifest>(j, "", [&](FieldReader& r, SignedManifest& s) {
    require(r, j, {"payload", "signature", "key_id"});
    r.text("payload", s.payload);
    r.text("signature", s.signature);
    r.text("key_id", s.key_id);
  });
}

Result<AddonSpec> addon_spec_from_json(const Json& j) { return addon_spec_at(j, ""); }

Result<Manifest> manifest_from_json(const Json& j) {
  return read_record<Manifest>(j, "", [&](FieldReader& r, Manifest& m) {
    require(r, j, {"schema", "sequence", "issued_at"});
    r.u32("schema", m.schema);
    r.u64("sequence", m.sequence);
    r.text("issued_at", m.issued_at);
    record_list(r, "addons", m.addons, addon_spec_at);
    r.member("parser_data", [&](const Json& v) -> Result<void> {
      if (v.is_null()) return {};
      auto data = data_release_from_json(v, "parser_data");
      if (!data) return fail(data.error());
      m.parser_data = std::move(*data);
      return {};
    });
    r.member("app", [&](const Json& v) -> Result<void> {
      auto app = app_release_from_json(v, "app");
      if (!app) return fail(app.error());
      m.app = std::move(*app);
      return {};
    });
  });
}

OrderedJson addon_spec_to_json(const AddonSpec& spec) {
  OrderedJson j;
  j["name"] = spec.name;
  j["version"] = spec.version;
  j["flavors"] = spec.flavors;
  if (spec.file) j["file"] = *spec.file;
  if (spec.url) j["url"] = *spec.url;
  j["sha256"] = spec.sha256;
  j["size"] = spec.size;
  j["replaces"] = spec.replaces;
  j["migrate"] = OrderedJson::array();
  for (const auto& m : spec.migrate) {
    OrderedJson rule;
    rule["from"] = m.from;
    rule["per_character"] = m.per_character;
    j["migrate"].push_back(std::move(rule));
  }
  return j;
}

Result<Json> verify_manifest(const SignedManifest& signed_manifest) {
  return verify_manifest(signed_manifest, kReleasePublicKey);
}

Result<Json> verify_manifest(const SignedManifest& signed_manifest, std::span<const std::uint8_t, 32> release_key) {
  if (!platform::ed25519_public_key_loads(release_key)) return fail("the built-in release key is invalid");
  auto signature = base64_decode(trim(signed_manifest.signature));
  if (!signature) return fail("signature is not base64");
  if (signature->size() != 64) return fail("signature has the wrong length");
  if (!platform::ed25519_verify(release_key, platform::as_bytes(signed_manifest.payload), *signature))
    return fail("manifest signature does not verify");
  auto payload = parse_json_strict(signed_manifest.payload);
  if (!payload) return fail(fmt::format("manifest payload is not JSON: {}", payload.error()));
  return std::move(*payload);
}

bool is_version_text(std::string_view text) {
  if (text.empty() || text.size() > 24) return false;
  bool group_has_digit = false;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      group_has_digit = true;
    } else if (c == '.' && group_has_digit) {
      group_has_digit = false;
    } else {
      return false;
    }
  }
  return group_has_digit;
}

bool is_name_text(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  for (char c : text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

Result<void> check_addon_entry(const AddonSpec& spec) {
  if (!is_name_text(spec.name) || !is_version_text(spec.version))
    return fail(fmt::format("refusing addon entry {} {}", spec.name, spec.version));
  for (const auto& old : spec.replaces)
    if (!is_name_text(old)) return fail(fmt::format("refusing addon {}: bad old name {}", spec.name, old));
  for (const auto& rule : spec.migrate)
    if (!is_name_text(rule.from)) return fail(fmt::format("refusing addon {}: bad old name {}", spec.name, rule.from));
  if (spec.size < 1 || spec.size > kMaxAddonPackageBytes || !is_sha256_text(spec.sha256))
    return fail(fmt::format("refusing addon {}: bad size or checksum", spec.name));
  return {};
}

Result<void> validate_manifest(const Manifest& manifest, std::string_view base) {
  for (const auto& [platform, package] : manifest.app.packages) {
    if (auto ok = check_download_url(package.url, base); !ok) return ok;
    if (package.size < 1 || package.size > kMaxAppPackageBytes || !is_sha256_text(package.sha256))
      return fail("refusing an app package with a bad size or checksum");
  }
  if (!manifest.app.version.empty() && !is_version_text(manifest.app.version))
    return fail(fmt::format("refusing app version {}", manifest.app.version));
  for (const auto& addon : manifest.addons) {
    if (auto ok = check_download_url(addon.url.value_or(""), base); !ok) return ok;
    if (auto ok = check_addon_entry(addon); !ok) return ok;
  }
  if (const auto& data = manifest.parser_data) {
    if (auto ok = check_download_url(data->url, base); !ok) return ok;
    if (data->size < 1 || data->size > kMaxParserDataBytes || !is_sha256_text(data->sha256))
      return fail("refusing parser data with a bad size or checksum");
  }
  return {};
}

Result<Manifest> fetch_manifest(const Downloader& from, const std::string& url, State& state) {
  if (auto allowed = check_download_url(url, from.base); !allowed) return fail(allowed.error());
  auto body = from.get(url, kMaxManifestBytes, nullptr);
  if (!body) return fail(body.error());
  if (!*body) return fail("the manifest download broke off");
  // A manifest longer than the limit is read only that far, and so fails as JSON.

  auto json = parse_json_strict(**body);
  if (!json) return fail(fmt::format("manifest is not valid JSON: {}", json.error()));
  auto signed_manifest = signed_manifest_from_json(*json);
  if (!signed_manifest) return fail(fmt::format("manifest is not valid JSON: {}", signed_manifest.error()));
  auto payload = verify_manifest(*signed_manifest);
  if (!payload) return fail(payload.error());
  auto manifest = manifest_from_json(*payload);
  if (!manifest) return fail(fmt::format("manifest has an unexpected shape: {}", manifest.error()));

  if (manifest->schema != kManifestSchema)
    return fail(fmt::format("manifest schema {} (this app reads {}): download the new version from the website",
                            manifest->schema, kManifestSchema));
  const std::uint64_t floor = state.manifest_sequence >= 10 ? state.manifest_sequence : 9;
  if (manifest->sequence < floor)
    return fail(fmt::format("refusing an older manifest (sequence {} < {})", manifest->sequence, floor));
  if (auto ok = validate_manifest(*manifest, from.base); !ok) return fail(ok.error());

  state.manifest_sequence = manifest->sequence;
  return std::move(*manifest);
}

ManifestReport verify_manifest_file(const std::filesystem::path& file) {
  auto refused = [](const std::string& why) { return ManifestReport{1, fmt::format("manifest REFUSED: {}\n", why)}; };
  auto text = platform::read_file(file);
  if (!text) return refused(text.error());
  auto json = parse_json_strict(*text);
  if (!json) return refused(json.error());
  auto signed_manifest = signed_manifest_from_json(*json);
  if (!signed_manifest) return refused(signed_manifest.error());
  auto payload = verify_manifest(*signed_manifest);
  if (!payload) return refused(payload.error());
  auto manifest = manifest_from_json(*payload);
  if (!manifest) return refused(manifest.error());

  std::vector<std::string> addons;
  for (const auto& a : manifest->addons) addons.push_back(fmt::format("{} {}", a.name, a.version));
  return {0, fmt::format("manifest ok: sequence {}, app {:?}, addons {}\n", manifest->sequence, manifest->app.version,
                         addons)};
}

}  // namespace lk
