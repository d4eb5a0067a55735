// The release manifest: what the website publishes as installable (addon packages, the
// program, parser data), signed with the project's release key. A manifest is acted on only
// after its signature, schema, sequence number and every address and checksum in it passed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "updates/download.h"
#include "core/json_io.h"
#include "core/state.h"
#include "platform/result.h"

namespace lk {

// As published: the manifest's JSON text exactly as signed, the base64 Ed25519 signature over
// its UTF-8 bytes, and the signing key's name (read, not used).
struct SignedManifest {
  std::string payload;
  std::string signature;
  std::string key_id;
};

// Copy saved data from an older addon: per character (true) or account-wide files (false).
struct Migrate {
  std::string from;
  bool per_character = false;
  bool operator==(const Migrate&) const = default;
};

struct AddonSpec {
  std::string name;                  // folder under Interface/AddOns and the ZIP's top folder
  std::string version;
  std::vector<std::string> flavors;  // "forever", "classic_era"
  std::optional<std::string> file;   // carried packages: the ZIP's name inside the program
  std::optional<std::string> url;    // downloaded packages
  std::string sha256;                // of the ZIP, lower-case hexadecimal
  std::uint64_t size = 0;            // of the ZIP
  std::vector<std::string> replaces;  // older addon folders this one takes the place of
  std::vector<Migrate> migrate;
  bool operator==(const AddonSpec&) const = default;
};

struct Package {
  std::string url;
  std::string sha256;
  std::uint64_t size = 0;
};

struct AppRelease {
  std::string version;                      // empty: no program release
  std::string notes;                        // shown under the update question
  std::map<std::string, Package> packages;  // by platform name, such as "windows-x86_64"
};

struct DataRelease {
  std::string version;
  std::string url;
  std::string sha256;
  std::uint64_t size = 0;
};

struct Manifest {
  std::uint32_t schema = 0;
  std::uint64_t sequence = 0;
  std::string issued_at;
  std::vector<AddonSpec> addons;
  std::optional<DataRelease> parser_data;
  AppRelease app;
};

inline constexpr std::uint32_t kManifestSchema = 1;
inline constexpr std::size_t kMaxManifestBytes = 524288;
inline constexpr std::uint64_t kMaxAppPackageBytes = 268435456;
inline constexpr std::uint64_t kMaxAddonPackageBytes = 67108864;
inline constexpr std::uint64_t kMaxParserDataBytes = 67108864;

// Conversions. Errors are the reader's bare messages ("addons[0].size must be ...").
Result<SignedManifest> signed_manifest_from_json(const Json& j);
Result<Manifest> manifest_from_json(const Json& j);
Result<AddonSpec> addon_spec_from_json(const Json& j);
// Keys in the order name, version, flavors, file, url (each only when present), sha256, size,
// replaces, migrate.
OrderedJson addon_spec_to_json(const AddonSpec& spec);

// Checks the signature with the built-in release key and parses the payload. Touches no state.
Result<Json> verify_manifest(const SignedManifest& signed_manifest);
// The same with a given release key: a key that is not an Ed25519 public key is refused first.
Result<Json> verify_manifest(const SignedManifest& signed_manifest, std::span<const std::uint8_t, 32> release_key);

// One or more groups of digits joined by single dots, 1 to 24 characters ("1.4.1").
bool is_version_text(std::string_view text);
// 1 to 64 of A-Z a-z 0-9 - _.
bool is_name_text(std::string_view text);

// The name, version, old names, size and checksum of one addon entry.
Result<void> check_addon_entry(const AddonSpec& spec);

// Every address, size, checksum and name in an accepted manifest; the first failure.
Result<void> validate_manifest(const Manifest& manifest, std::string_view base);

// Downloads the signed manifest at `url` and accepts it: address, signature, shape, schema,
// sequence (never below the last accepted one, nor below 9), content. On success the
// sequence goes into `state` (the caller saves it); a refused manifest leaves `state` alone.
Result<Manifest> fetch_manifest(const Downloader& from, const std::string& url, State& state);

// The diagnostic `--verify-manifest FILE`: its one line of output and its exit code.
struct ManifestReport {
  int exit_code = 1;
  std::string line;
};
ManifestReport verify_manifest_file(const std::filesystem::path& file);

}  // namespace lk
