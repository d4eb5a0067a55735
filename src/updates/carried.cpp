#include "updates/carried.h"

#include "core/json_io.h"
#include "core/log.h"

namespace lk {

std::vector<AddonPackage> carried_packages_from(std::string_view manifest, std::span<const CarriedFile> files) {
  std::vector<AddonPackage> out;
  auto json = parse_json_strict(manifest);
  if (!json || !json->is_object() || !json->contains("addons") || !(*json)["addons"].is_array()) return out;
  for (const auto& entry : (*json)["addons"]) {
    auto spec = addon_spec_from_json(entry);
    if (!spec || !spec->file) continue;
    const CarriedFile* file = nullptr;
    for (const auto& f : files)
      if (f.name == *spec->file) file = &f;
    if (file == nullptr) continue;
    // The program vouches for its own entries, so the manifest's name and size rules are
    // not applied; the checksum still catches damaged data.
    if (sha256_hex(file->bytes) != spec->sha256) {
      log_error("bundled {} does not match its checksum; skipped", *spec->file);
      continue;
    }
    out.push_back({std::move(*spec), std::string(file->bytes)});
  }
  return out;
}

std::vector<AddonPackage> carried_packages() { return carried_packages_from(carried_manifest_text(), carried_files()); }

}  // namespace lk
