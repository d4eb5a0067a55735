// Talent plans from the website, cleaned and written into the game as LK-Stats' Plans.lua.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_io.h"
#include "platform/result.h"

namespace lk {

struct Plan {
  std::int64_t group = 0;
  std::int64_t id = 0;
  std::string name;
  std::int64_t level = 60;
  std::string code;
  std::vector<std::int64_t> nodes;
  std::string link;  // empty when none
  bool operator==(const Plan&) const = default;
};

struct CharPlans {
  std::string name;
  std::string class_token;  // JSON "class"
  std::vector<Plan> plans;
  bool operator==(const CharPlans&) const = default;
};

struct TalentPlans {
  std::int64_t rev = 0;
  std::vector<CharPlans> characters;
};

// Errors: "the plans have no revision". Everything else that does not fit is dropped.
Result<TalentPlans> parse_talent_plans(const Json& body);

// The whole Plans.lua text.
std::string plans_lua_text(const TalentPlans& plans, std::int64_t fetched_at, std::string_view site);

std::string plans_summary(const TalentPlans& plans, std::string_view site);

// One game client that may take the plans: its `folder` name and its AddOns folder.
struct PlansTarget {
  std::string folder;
  std::filesystem::path addons_dir;
};

struct PlansWriteReport {
  std::vector<std::string> done;    // folders whose Plans.lua now holds the plans
  std::vector<std::string> errors;  // "{folder} ({path}): {error}"
  int written = 0;                  // files actually replaced
};

// Writes the stored plans into every target that has LK-Stats installed, skipping files that
// already match byte for byte. Nothing when there are no stored plans or they do not parse.
std::optional<PlansWriteReport> write_plans_lua(const Json& stored_plans, std::int64_t fetched_at,
                                                std::string_view site, const std::vector<PlansTarget>& targets);

}  // namespace lk
