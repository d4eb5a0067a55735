// The two addons the program carries inside itself, so a fresh install puts them into the
// game folders without a download: their ZIPs and a small manifest of them, packed from
// addons/ at build time (tools/pack-addons).
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "updates/packages.h"

namespace lk {

struct CarriedFile {
  std::string_view name;
  std::string_view bytes;
};

// Built into the program: {"addons": [AddonSpec...]} and the ZIPs it names by `file`.
std::string_view carried_manifest_text();
std::span<const CarriedFile> carried_files();

// The carried packages in the manifest's order. An entry without a file at hand is left out;
// one whose bytes fail their checksum is left out with an ERROR line. Never fails.
std::vector<AddonPackage> carried_packages_from(std::string_view manifest, std::span<const CarriedFile> files);
std::vector<AddonPackage> carried_packages();

}  // namespace lk
