// The website's "Update" button: a larkspur://update link makes the program install, after
// asking, what the signed manifest offers that is newer than what this PC has.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "updates/update_host.h"

namespace lk {

struct UpdateRequest {
  std::optional<std::string> manifest;  // the manifest's address; default: the site's own
  std::optional<std::string> addon;     // "LK-Stats" or "LK-Speed", the addon the user asked for
  bool addons_only = false;             // never offer the program
};

// From the link's parameters: `manifest`, `addon` (other names count as absent; a named
// addon also means addons only), `addons` ("1": addons only). `v` is not used.
UpdateRequest update_request_from(const std::map<std::string, std::string>& params);

// The whole action, with its questions and messages; clears busy at the end. Runs on the
// engine thread between turns.
UpdateOutcome act_on_update_link(const UpdateRequest& request, UpdateHost& host);

}  // namespace lk
