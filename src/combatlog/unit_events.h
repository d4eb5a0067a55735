// Unit events: every combat log line that is not a structural event is one unit acting on
// another. They update the tallies of the parser's open pull and trash segment, and its
// parser-wide names, pet owners and buffs.
//
// Fields 0-7: source GUID, name, flags, raid flags; destination GUID, name, flags, raid flags.
// Then the prefix fields (spell id, name, school for spells; the type for environmental
// damage), then for damage, heals and successful casts an optional advanced block (info GUID,
// owner GUID, health, ... position x and y, map id, facing, level; 16 to 19 fields by client),
// then the suffix fields of the event. Environmental damage has the block before its type.
//
// Damage suffixes come in two layouts of at least ten fields:
//   with a base amount:    amount, base amount, overkill, school, resisted, blocked, absorbed,
//                          critical, glancing, crushing [, "ST" or "AOE" in newer clients]
//   without one (older):   amount, overkill, school, resisted, blocked, absorbed, critical,
//                          glancing, crushing, off-hand
// The school (1-127) is the fourth field with a base amount and the third without. When both
// could be a school (an overkill of 1-127 with a base amount, a partial resist of 1-127
// without), the seventh field tells them apart: an absorbed amount with a base amount, the
// critical flag (nil or 1) without.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace lk {

class CombatLogParser;
struct PlayerTally;

// Reads the unit event on the parser's current line into the parser's own figures and facts,
// as its friend. Made for one line and dropped after it; it holds nothing of its own.
class UnitEvents {
 public:
  explicit UnitEvents(CombatLogParser& parser) : p_(parser) {}
  // `name` is the line's event, which is not a structural one. Hands the line to the handler
  // of its kind.
  void read(std::string_view name);

  // What an event does, from the suffix of its name.
  enum class Kind : std::uint8_t {
    Damage,
    Missed,
    Heal,
    CastStart,
    CastSuccess,
    Interrupt,
    Dispel,
    AuraApplied,
    AuraRemoved,
    Summon,
    Absorbed,
    Death,
    Ignored,
  };
  // The prefix of its name, which says what the fields after the first eight are.
  enum class Prefix : std::uint8_t { None, Swing, Spell, Periodic, Environmental };

 private:
  // What the handlers read of every line, taken from its fields once; read() sets every member
  // before a handler runs.
  struct Event {
    std::string_view name;
    Kind kind;
    Prefix prefix;
    std::string_view src_guid, src_name, dst_guid, dst_name;
    std::uint32_t src_flags, dst_flags;
    std::int64_t t;  // the line's local milliseconds
    std::optional<std::uint32_t> spell_id;
    std::string_view spell_name;  // for environmental damage, its type
    std::size_t suffix;           // the field where the suffix starts
    // The owner GUID of an advanced block that describes the source.
    std::optional<std::string_view> owner_hint;
  };
  // The player to whom a unit's action is credited.
  struct Actor {
    std::string_view name;
    bool via_pet = false;
  };

  // One handler per kind; Missed and Ignored events have none.
  void on_damage(const Event& e);
  void on_heal(const Event& e);
  void on_absorbed(const Event& e);
  void on_cast_start(const Event& e);
  void on_cast_success(const Event& e);
  void on_interrupt_or_dispel(const Event& e);
  void on_aura(const Event& e);
  void on_summon(const Event& e);
  void on_death(const Event& e);
  // The two sides of damage: done by the group to others, and taken by a player of the group.
  void damage_done(const Event& e, std::int64_t effective);
  void damage_taken(const Event& e, std::int64_t amount, std::int64_t overkill);

  // Remembers the name of a player's GUID (the source's or the destination's).
  void learn_name(std::string_view guid, std::string_view unit, std::uint32_t flags);
  // The spell of the prefix and, where the kind has one, the advanced block with the pet
  // owner it names; sets where the suffix starts.
  void read_prefix_and_block(Event& e, std::uint8_t prefix_fields);

  std::size_t field_count() const;
  std::string_view field(std::size_t i) const;
  std::string_view field_or_empty(std::size_t i) const;
  std::optional<Actor> actor(std::string_view guid, std::uint32_t flags, std::string_view name,
                             std::optional<std::string_view> owner_hint) const;
  // The open pull's tally of `name`, created on first use.
  PlayerTally& tally(std::string_view name);
  bool trash_applies() const;
  void tick(PlayerTally& p, std::uint32_t spell, std::int64_t t);
  // Where the suffix of a line whose advanced block starts at field `at` begins.
  std::size_t after_advanced_block(std::size_t at, bool cast_success);
  bool closes_block(std::size_t end, bool decimal_points) const;

  CombatLogParser& p_;
};

}  // namespace lk
