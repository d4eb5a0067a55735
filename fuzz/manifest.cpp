// Feeds arbitrary bytes to the manifest reader twice: as the signed manifest the website
// serves (through the whole fetch, which must refuse it without touching the state unless it
// verifies), and as a payload that passed its signature (the shape and content checks and
// the update plan over it).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "updates/manifest.h"
#include "updates/packages.h"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    fmt::print(stderr, "broken: {}\n", what);
    std::abort();
  }
}

constexpr const char* kBase = "https://larkspur.example";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  lk::Downloader from{kBase, [&](const std::string&, std::size_t max,
                                const lk::BodyProgress&) -> lk::Result<std::optional<std::string>> {
                        if (text.size() > max) return text.substr(0, max);
                        return std::optional<std::string>(text);
                      }};
  lk::State state;
  state.manifest_sequence = 10;
  auto fetched = lk::fetch_manifest(from, std::string(kBase) + "/downloads/manifest.json", state);
  check(fetched ? state.manifest_sequence == fetched->sequence && fetched->sequence >= 10 : state.manifest_sequence == 10,
        "sequence bookkeeping");

  auto json = lk::parse_json_strict(text);
  if (!json) return 0;
  if (auto signed_manifest = lk::signed_manifest_from_json(*json)) (void)lk::verify_manifest(*signed_manifest);
  auto manifest = lk::manifest_from_json(*json);
  if (!manifest) return 0;
  if (lk::validate_manifest(*manifest, kBase)) {
    for (const auto& addon : manifest->addons) {
      check(lk::is_name_text(addon.name) && lk::is_version_text(addon.version), "addon entry passed unchecked");
      check(addon.url && lk::check_download_url(*addon.url, kBase).has_value(), "addon address passed unchecked");
    }
  }
  auto plan = lk::update_plan(*manifest, {});
  check(plan.addons.size() == manifest->addons.size(), "nothing at hand: every addon is offered");
  return 0;
}
