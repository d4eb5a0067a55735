#include "game/talent_plans.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <initializer_list>

#include "build_config.h"
#include "core/any_case.h"
#include "core/ascii.h"
#include "core/json_fields.h"
#include "core/log.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace lk {
namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxCharacters = 60;
constexpr size_t kMaxPlansPerCharacter = 10;
constexpr size_t kMaxNameChars = 40;
constexpr size_t kMaxCode = 51;
constexpr size_t kMaxNodes = 51;
constexpr std::int64_t kMaxNode = 99'999'999;
constexpr size_t kMaxLink = 200;

// Decodes one UTF-8 sequence at `i` (the text came through the JSON parser, so it is valid).
char32_t next_code_point(std::string_view s, size_t& i) {
  auto b = static_cast<unsigned char>(s[i]);
  int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (int k = 1; k < len && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return cp;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Control characters dropped, "|" turned into "/", at most 40 characters, trimmed.
std::string clean_name(std::string_view text) {
  std::vector<std::pair<char32_t, std::string_view>> kept;
  for (size_t i = 0; i < text.size() && kept.size() < kMaxNameChars;) {
    size_t start = i;
    char32_t cp = next_code_point(text, i);
    if (cp < 32 || (cp >= 127 && cp <= 159)) continue;
    kept.emplace_back(cp, cp == '|' ? std::string_view("/") : text.substr(start, i - start));
  }
  size_t first = 0, last = kept.size();
  while (first < last && is_unicode_space(kept[first].first)) ++first;
  while (last > first && is_unicode_space(kept[last - 1].first)) --last;
  std::string out;
  for (size_t k = first; k < last; ++k) out += kept[k].second;
  return out;
}

bool valid_class(const Json& v) {
  if (!v.is_string()) return false;
  const auto& s = v.get_ref<const std::string&>();
  return s.size() >= 4 && s.size() <= 12 && std::all_of(s.begin(), s.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

bool is_alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

std::string calculator_prefix() { return fmt::format("https://{}/wow-forever/", build::kTalentCalcHost); }

std::string clean_link(const Json& v) {
  if (!v.is_string()) return {};
  const auto& s = v.get_ref<const std::string&>();
  const std::string prefix = calculator_prefix();
  if (s.size() < prefix.size() || s.size() > kMaxLink || !s.starts_with(prefix)) return {};
  constexpr std::string_view kExtra = "-:/._#~";
  for (char c : s)
    if (!is_alnum(c) && kExtra.find(c) == std::string_view::npos) return {};
  return s;
}

const Json* member(const Json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<Plan> read_plan(const Json& p) {
  if (!p.is_object()) return std::nullopt;
  Plan plan;
  auto integer = [&](const char* key) -> std::optional<std::int64_t> {
    const Json* v = member(p, key);
    return v ? json_to_i64(*v) : std::nullopt;
  };
  auto group = integer("group");
  auto id = integer("id");
  if (!group || (*group != 1 && *group != 2) || !id || *id <= 0) return std::nullopt;
  plan.group = *group;
  plan.id = *id;
  const Json* name = member(p, "name");
  plan.name = name && name->is_string() ? clean_name(name->get_ref<const std::string&>()) : "Plan";
  if (auto level = integer("level")) plan.level = std::clamp<std::int64_t>(*level, 10, 60);
  if (const Json* code = member(p, "code"); code && code->is_string()) {
    const auto& c = code->get_ref<const std::string&>();
    if (c.size() > kMaxCode || !std::all_of(c.begin(), c.end(), is_alnum)) return std::nullopt;
    plan.code = c;
  }
  const Json* nodes = member(p, "nodes");
  if (!nodes || !nodes->is_array() || nodes->size() > kMaxNodes) return std::nullopt;
  for (const auto& n : *nodes) {
    auto v = json_to_i64(n);
    if (!v || *v < 1 || *v > kMaxNode) return std::nullopt;
    plan.nodes.push_back(*v);
  }
  if (const Json* link = member(p, "link")) plan.link = clean_link(*link);
  return plan;
}

std::string lua_string(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (ch == '"') out += "\\\"";
    else if (ch == '\\') out += "\\\\";
    else if (c < 32 || c == 127) out += fmt::format("\\{:03}", c);
    else out += ch;
  }
  return out + "\"";
}

}  // namespace

Result<TalentPlans> parse_talent_plans(const Json& body) {
  const Json* rev = body.is_object() ? member(body, "rev") : nullptr;
  auto rev_value = rev ? json_to_i64(*rev) : std::nullopt;
  if (!rev_value || *rev_value < 0) return fail("the plans have no revision");
  TalentPlans plans;
  plans.rev = *rev_value;
  const Json* characters = member(body, "characters");
  if (!characters || !characters->is_array()) return plans;
  for (size_t i = 0; i < characters->size() && i < kMaxCharacters; ++i) {
    const Json& c = (*characters)[i];
    if (!c.is_object()) continue;
    const Json* name = member(c, "name");
    const Json* cls = member(c, "class");
    if (!name || !name->is_string() || !cls || !valid_class(*cls)) continue;
    CharPlans character;
    character.name = clean_name(name->get_ref<const std::string&>());
    if (character.name.empty()) continue;
    character.class_token = cls->get<std::string>();
    if (const Json* list = member(c, "plans"); list && list->is_array()) {
      for (size_t k = 0; k < list->size() && k < kMaxPlansPerCharacter; ++k) {
        auto plan = read_plan((*list)[k]);
        if (!plan) continue;
        bool group_taken = std::any_of(character.plans.begin(), character.plans.end(),
                                       [&](const Plan& p) { return p.group == plan->group; });
        if (!group_taken) character.plans.push_back(std::move(*plan));
      }
    }
    plans.characters.push_back(std::move(character));
  }
  return plans;
}

std::string plans_lua_text(const TalentPlans& plans, std::int64_t fetched_at, std::string_view site) {
  std::string out = fmt::format(
      "-- Your talent plans from {}, written by the Larkspur app. Don't edit: the app rewrites\n"
      "-- it when you press \"Send plans to the game\" on the site. /reload to load a new copy.\n"
      "local _, LK = ...\n"
      "LK.plans = {{ rev = {}, at = {}, chars = {{\n",
      site, plans.rev, fetched_at);
  for (const auto& c : plans.characters) {
    out += fmt::format("  [{}] = {{ name = {}, class = {}, plans = {{\n", lua_string(ascii_lower(c.name)),
                       lua_string(c.name), lua_string(c.class_token));
    for (const auto& p : c.plans)
      out += fmt::format(
          "    {{ group = {}, id = {}, name = {}, level = {}, code = {}, link = {}, nodes = {{ {} }} }},\n", p.group,
          p.id, lua_string(p.name), p.level, lua_string(p.code), lua_string(p.link), fmt::join(p.nodes, ", "));
    out += "  } },\n";
  }
  out += "} }\n";
  return out;
}

std::string plans_summary(const TalentPlans& plans, std::string_view site) {
  std::vector<std::string> lines;
  for (const auto& c : plans.characters)
    for (const auto& p : c.plans)
      lines.push_back(fmt::format("{}: {} (spec {}, {} points)", c.name, p.name, p.group, p.nodes.size()));
  if (lines.empty()) return fmt::format("No builds are set to In game on {}, so LK-Stats shows no plan.", site);
  return fmt::format("Talent plans now in the game:\n\n{}", fmt::join(lines, "\n"));
}

namespace {

// The file functions name the file they failed on before the system's words; the report
// already names Plans.lua, so only the words are kept.
std::string system_text(std::string_view error, std::initializer_list<fs::path> files) {
  for (const auto& f : files) {
    const std::string prefix = platform::path_to_utf8(f) + ": ";
    if (error.starts_with(prefix)) return std::string(error.substr(prefix.size()));
  }
  return std::string(error);
}

}  // namespace

std::optional<PlansWriteReport> write_plans_lua(const Json& stored_plans, std::int64_t fetched_at,
                                                std::string_view site, const std::vector<PlansTarget>& targets) {
  if (stored_plans.is_null()) return std::nullopt;
  auto plans = parse_talent_plans(stored_plans);
  if (!plans) return std::nullopt;
  const std::string text = plans_lua_text(*plans, fetched_at, site);
  PlansWriteReport report;
  for (const auto& target : targets) {
    const fs::path folder = child_any_case(target.addons_dir, "LK-Stats");
    std::error_code ec;
    if (!fs::is_regular_file(child_any_case(folder, "LK-Stats.toc"), ec)) continue;
    const fs::path file = child_any_case(folder, "Plans.lua");
    if (auto existing = platform::read_file(file); existing && *existing == text) {
      report.done.push_back(target.folder);
      continue;
    }
    const fs::path tmp = folder / "Plans.lua.lk-tmp";
    if (auto w = platform::replace_file_through(tmp, file, text); !w) {
      report.errors.push_back(
          fmt::format("{} ({}): {}", target.folder, platform::path_to_utf8(file), system_text(w.error(), {tmp, file})));
      continue;
    }
    report.done.push_back(target.folder);
    ++report.written;
  }
  if (report.written > 0) log_info("talent plans rev {} written to {}", plans->rev, fmt::join(report.done, ", "));
  for (const auto& e : report.errors) log_warn("talent plans: cannot write {}", e);
  return report;
}

}  // namespace lk
