#include "combatlog/raid_instances.h"

#include <algorithm>
#include <array>
#include <utility>

namespace lk {
namespace {

// The raids of Classic Era and of WoW Forever, which keeps the original world's instances
// under their map ids.
constexpr std::array<std::pair<std::int64_t, std::string_view>, 7> kRaids = {{
    {249, "Onyxia's Lair"},
    {309, "Zul'Gurub"},
    {409, "Molten Core"},
    {469, "Blackwing Lair"},
    {509, "Ruins of Ahn'Qiraj"},
    {531, "Temple of Ahn'Qiraj"},
    {533, "Naxxramas"},
}};

// Raid difficulties as the game numbers them: the fixed sizes of the original raids (9, and
// 148 for the 20-player raids of Classic Era), the sizes of later ones (3 to 6), and the four
// difficulties of the current raids, which WoW Forever's client knows.
constexpr std::array<std::pair<std::int64_t, std::string_view>, 10> kDifficulties = {{
    {3, "10 Player"},
    {4, "25 Player"},
    {5, "10 Player (Heroic)"},
    {6, "25 Player (Heroic)"},
    {9, "40 Player"},
    {14, "Normal"},
    {15, "Heroic"},
    {16, "Mythic"},
    {17, "Looking For Raid"},
    {148, "20 Player"},
}};

template <std::size_t N>
std::optional<std::string_view> find(const std::array<std::pair<std::int64_t, std::string_view>, N>& table,
                                     std::int64_t id) {
  const auto it = std::find_if(table.begin(), table.end(), [&](const auto& row) { return row.first == id; });
  if (it == table.end()) return std::nullopt;
  return it->second;
}

}  // namespace

std::optional<std::string_view> raid_instance_name(std::int64_t instance_id) { return find(kRaids, instance_id); }

std::optional<std::string_view> raid_difficulty_name(std::int64_t difficulty_id) {
  return find(kDifficulties, difficulty_id);
}

}  // namespace lk
