// Addon packages at hand: the ones the program carries and the ones downloaded into the
// package cache ("addons" in the home folder), and which manifest entries are newer.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "updates/download.h"
#include "updates/manifest.h"
#include "core/settings.h"
#include "platform/result.h"

namespace lk {

struct AddonPackage {
  AddonSpec spec;
  std::string zip;  // the ZIP file's bytes
};

// True when version text `a` is newer than `b`: groups compared as numbers (leading digits;
// none, or beyond 64 bits, count as 0), a missing group as 0. 1.2 and 1.2.0 are equal.
bool version_newer(std::string_view a, std::string_view b);

// LK-Stats and LK-Speed follow their install settings; every other addon counts as on.
bool addon_switched_on(const Settings& settings, std::string_view name);

std::filesystem::path package_cache_dir();  // "addons" in the home folder

// Checks a downloaded package against its entry and keeps it as the only cached package of
// its name: "{name}-{version}.zip" and "{name}-{version}.json".
Result<void> cache_package(const AddonSpec& spec, std::string_view zip,
                           const std::filesystem::path& cache = package_cache_dir());

// Downloads the entry's package (its url, size and checksum) and caches it; `progress` hears
// the bytes received.
Result<void> fetch_addon_package(const Downloader& from, const AddonSpec& spec,
                                 const std::filesystem::path& cache = package_cache_dir(), const ProgressFn& progress = {});

// One package per name: the carried ones in their order, each replaced by a cached one only
// when that is newer. Cached files that cannot be read or do not match their entry are
// skipped. Never fails.
std::vector<AddonPackage> available_packages(const std::vector<AddonPackage>& carried,
                                             const std::filesystem::path& cache = package_cache_dir());
std::vector<AddonPackage> available_packages();  // with the carried packages

struct UpdatePlan {
  bool app_update = false;        // a newer program with a package for this system
  std::vector<AddonSpec> addons;  // manifest entries newer than the package at hand
};

UpdatePlan update_plan(const Manifest& manifest, const std::vector<AddonPackage>& at_hand);

// The running program's version, as the update checks compare it.
std::string_view running_version();

}  // namespace lk
