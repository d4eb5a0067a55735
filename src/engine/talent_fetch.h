// The talent plans the player set to "In game" on the website, fetched on request (the
// website's "Send plans to the game" link, or a newer revision reported after an upload) and
// written into every game client with LK-Stats.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/state.h"
#include "game/talent_plans.h"
#include "game/wow.h"
#include "platform/result.h"
#include "site/api.h"

namespace lk {

struct TalentFetch {
  SiteClient& client;
  const std::optional<std::string>& key;  // the upload key; nothing when not paired
  State& state;
  std::function<void()> mark_state_changed;
  // The game clients that may take the plans; the engine searches for them when it knows none.
  std::function<std::vector<PlansTarget>()> targets;
  std::int64_t now = 0;
};

// The success text or the failure text; both are for the user.
Result<std::string> fetch_talent_plans(const TalentFetch& fetch);

// Clients that take plans: not ignored and not classic_era, in list order.
std::vector<PlansTarget> plans_targets(const std::vector<Client>& clients);

}  // namespace lk
