#include "updates/packages.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <system_error>

#include "updates/carried.h"
#include "build_config.h"
#include "core/home.h"
#include "core/json_io.h"
#include "core/text.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/programs.h"

namespace lk {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint64_t> version_groups(std::string_view text) {
  text = trim(text);
  std::vector<std::uint64_t> groups;
  std::size_t start = 0;
  while (true) {
    auto end = text.find('.', start);
    auto group = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // The leading digits; none, or too many for 64 bits, count as 0.
    std::uint64_t n = 0;
    const bool read = std::from_chars(group.data(), group.data() + group.size(), n).ec == std::errc();
    groups.push_back(read ? n : 0);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return groups;
}

std::string cache_stem(const AddonSpec& spec) { return fmt::format("{}-{}", spec.name, spec.version); }

}  // namespace

bool version_newer(std::string_view a, std::string_view b) {
  const auto ga = version_groups(a), gb = version_groups(b);
  for (std::size_t i = 0; i < std::max(ga.size(), gb.size()); ++i) {
    const std::uint64_t x = i < ga.size() ? ga[i] : 0, y = i < gb.size() ? gb[i] : 0;
    if (x != y) return x > y;
  }
  return false;
}

std::string_view running_version() { return build::kVersion; }

bool addon_switched_on(const Settings& settings, std::string_view name) {
  if (name == "LK-Stats") return settings.install_lk_stats;
  if (name == "LK-Speed") return settings.install_lk_speed;
  return true;
}

fs::path package_cache_dir() { return home_file("addons"); }

Result<void> cache_package(const AddonSpec& spec, std::string_view zip, const fs::path& cache) {
  if (auto ok = check_addon_entry(spec); !ok) return ok;
  if (sha256_hex(zip) != spec.sha256) return fail(fmt::format("{} {} failed its checksum", spec.name, spec.version));
  std::error_code ec;
  fs::create_directories(cache, ec);
  if (ec) return fail(ec.message());
  // Collected first: a folder changing under its own listing may skip entries.
  const std::string older = spec.name + "-";
  std::vector<fs::path> stale;
  for (fs::directory_iterator it(cache, ec), end; !ec && it != end; it.increment(ec))
    if (platform::path_to_utf8(it->path().filename()).starts_with(older)) stale.push_back(it->path());
  for (const auto& file : stale) fs::remove(file, ec);
  const std::string stem = cache_stem(spec);
  if (auto written = platform::replace_file(cache / platform::path_from_utf8(stem + ".zip"), zip); !written)
    return written;
  return platform::replace_file(cache / platform::path_from_utf8(stem + ".json"),
                                dump_pretty(addon_spec_to_json(spec)) + "\n");
}

Result<void> fetch_addon_package(const Downloader& from, const AddonSpec& spec, const fs::path& cache,
                                 const ProgressFn& progress) {
  auto zip = download_verified(from, spec.url.value_or(""), spec.size, spec.sha256, progress);
  if (!zip) return fail(zip.error());
  return cache_package(spec, *zip, cache);
}

std::vector<AddonPackage> available_packages(const std::vector<AddonPackage>& carried, const fs::path& cache) {
  std::vector<AddonPackage> out = carried;
  std::error_code ec;
  for (fs::directory_iterator it(cache, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& json_file = it->path();
    if (json_file.extension() != ".json") continue;
    auto text = platform::read_file(json_file);
    if (!text) continue;
    auto json = parse_json_strict(*text);
    if (!json) continue;
    auto spec = addon_spec_from_json(*json);
    if (!spec) continue;
    fs::path zip_file = json_file;
    zip_file.replace_extension(".zip");
    auto zip = platform::read_file(zip_file);
    if (!zip || sha256_hex(*zip) != spec->sha256 || !check_addon_entry(*spec)) continue;

    auto kept = std::find_if(out.begin(), out.end(), [&](const AddonPackage& p) { return p.spec.name == spec->name; });
    if (kept == out.end()) out.push_back({std::move(*spec), std::move(*zip)});
    else if (version_newer(spec->version, kept->spec.version)) *kept = {std::move(*spec), std::move(*zip)};
  }
  return out;
}

std::vector<AddonPackage> available_packages() { return available_packages(carried_packages()); }

UpdatePlan update_plan(const Manifest& manifest, const std::vector<AddonPackage>& at_hand) {
  UpdatePlan plan;
  plan.app_update = version_newer(manifest.app.version, running_version()) &&
                    manifest.app.packages.contains(std::string(platform::release_package_name()));
  for (const auto& entry : manifest.addons) {
    auto have = std::find_if(at_hand.begin(), at_hand.end(), [&](const AddonPackage& p) { return p.spec.name == entry.name; });
    if (have == at_hand.end() || version_newer(entry.version, have->spec.version)) plan.addons.push_back(entry);
  }
  return plan;
}

}  // namespace lk
