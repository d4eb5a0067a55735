#!/usr/bin/env python3
"""Writes Larkspur's built-in sample combat log: one evening in a 40-player raid zone with
exactly three boss pulls (two wipes and a kill), trash between them, a hunter pet, a warlock
imp and its minion, a feign death, a death with its last hits, potions and runes, and the
COMBATANT_INFO lines (gear and buffs) the game writes at every pull start.

The text is invented for the self-test, the unit tests, the fuzz seeds and the benchmark;
it is deterministic, so every build embeds the same bytes.

  make_sample_log.py --text FILE   the log itself
  make_sample_log.py --cpp FILE    a C++ source defining lk::sample_raid_log()
"""

import argparse
import sys

REALM = "5826"
ZONE_ID, ZONE_NAME, DIFFICULTY = 249, "Onyxia's Lair", 9
ENCOUNTER_ID, BOSS = 1084, "Onyxia"
BOSS_GUID = f"Creature-0-{REALM}-249-7120-10184-000035A1B2"
ZERO = "0000000000000000"

PLAYER, PET, GUARDIAN, HOSTILE = "0x514", "0x1114", "0x2114", "0xa48"


class Unit:
    def __init__(self, guid, name, flags, level=60, hp=5000, power=0, owner=ZERO):
        self.guid, self.name, self.flags = guid, name, flags
        self.level, self.hp, self.power, self.owner = level, hp, power, owner

    def ref(self):
        return f'{self.guid},"{self.name}",{self.flags},0x0'


def player(uid, name, hp, power):
    return Unit(f"Player-{REALM}-{uid}", f"{name}-Thornvale", PLAYER, hp=hp, power=power)


TANK = player("0A61C3F0", "Brannoc", 9800, 100)
MAGE = player("0A61C47B", "Vaerin", 3900, 7200)
HUNTER = player("0A61C4D5", "Corvane", 4700, 5800)
PRIEST = player("0A61C511", "Odalys", 4100, 8300)
LOCK = player("0A61C59A", "Kethrik", 4800, 6900)
RAID = [TANK, MAGE, HUNTER, PRIEST, LOCK]

PET_WOLF = Unit(f"Pet-0-{REALM}-249-7120-3825-0102E4A9C1", "Gristle", PET, hp=3600, owner=HUNTER.guid)
IMP = Unit(f"Pet-0-{REALM}-249-7120-416-0102E4AA07", "Zizzik", PET, hp=1800, power=2200, owner=LOCK.guid)
BOSS_UNIT = Unit(BOSS_GUID, BOSS, HOSTILE, level=63, hp=1_500_000)


class Rng:
    """A small deterministic generator, so every Python gives the same log."""

    def __init__(self, seed):
        self.state = seed

    def next(self):
        self.state = (self.state * 6364136223846793005 + 1442695040888963407) % (1 << 64)
        return self.state >> 33

    def between(self, lo, hi):
        return lo + self.next() % (hi - lo + 1)


rng = Rng(20261030)
lines = []
clock_ms = 0
pull_started = 0


def stamp():
    total = 21 * 3600 * 1000 + clock_ms
    h, rest = divmod(total, 3600 * 1000)
    m, rest = divmod(rest, 60 * 1000)
    s, ms = divmod(rest, 1000)
    return f"10/30/2026 {h:02d}:{m:02d}:{s:02d}.{ms:03d}"


def wait(ms):
    global clock_ms
    clock_ms += ms


def emit(event, *fields):
    lines.append(f"{stamp()}  {','.join([event, *map(str, fields)])}")


def advanced(unit):
    x = rng.between(-400, 400) / 100
    y = rng.between(-21500, -20800) / 100
    return (f"{unit.guid},{unit.owner},{unit.hp},{unit.hp},{rng.between(200, 1900)},{rng.between(0, 700)},"
            f"{rng.between(900, 7000)},0,{0 if unit.power > 100 else 1},{unit.power},{unit.power},0,"
            f"{x:.2f},{y:.2f},0,{rng.between(0, 628) / 100:.2f},{unit.level}")


def damage_suffix(amount, school, overkill=-1, crit=False):
    return f"{amount},{overkill},{school},0,0,0,{1 if crit else 'nil'},nil,nil,nil"


def spell(sid, name, school):
    return f'{sid},"{name}",{school}'


def spell_damage(src, dst, sid, name, school, amount, event="SPELL_DAMAGE", overkill=-1):
    emit(event, src.ref(), dst.ref(), spell(sid, name, school), advanced(src),
         damage_suffix(amount, school, overkill, rng.between(0, 4) == 0))


def swing(src, dst, amount, overkill=-1):
    emit("SWING_DAMAGE", src.ref(), dst.ref(), advanced(src), damage_suffix(amount, 1, overkill))


def heal(src, dst, sid, name, amount, overheal, periodic=False):
    emit("SPELL_PERIODIC_HEAL" if periodic else "SPELL_HEAL", src.ref(), dst.ref(), spell(sid, name, "0x2"),
         advanced(src), f"{amount},{overheal},0,nil")


def cast(src, sid, name, school="0x1", dst=None, start_first=False):
    target = dst.ref() if dst else f'{ZERO},nil,0x80000000,0x80000000'
    if start_first:
        emit("SPELL_CAST_START", src.ref(), f'{ZERO},nil,0x80000000,0x80000000', spell(sid, name, school))
    emit("SPELL_CAST_SUCCESS", src.ref(), target, spell(sid, name, school), advanced(src))


def aura(src, dst, sid, name, kind="SPELL_AURA_APPLIED", school="0x2"):
    emit(kind, src.ref(), dst.ref(), spell(sid, name, school), "BUFF")


def died(unit, event="UNIT_DIED"):
    emit(event, f'{ZERO},nil,0x80000000,0x80000000', unit.ref(), 0)


def gear_text(base, enchanted):
    gen = Rng(base)  # the same gear at every pull
    items = []
    for slot in range(1, 20):
        if slot == 4:
            items.append("(6125,1,(),(),())")  # a plain shirt
        elif slot == 19:
            items.append("(0,0,(),(),())")  # no tabard
        else:
            items.append(f"({base + slot * 7},{gen.between(66, 83)},({enchanted.get(slot, 0)},0,0),(),())")
    return "[" + ",".join(items) + "]"


GEAR = {
    TANK: (16800, {1: 2543, 3: 2606, 5: 1892, 7: 2543, 8: 911, 9: 1886, 10: 2613, 15: 849, 16: 1900, 17: 929}),
    MAGE: (17000, {1: 2588, 3: 2605, 5: 1891, 7: 2588, 9: 2566, 10: 2617, 15: 849, 16: 2504}),
    HUNTER: (17100, {1: 2543, 3: 2606, 5: 1891, 7: 2543, 8: 911, 9: 1885, 10: 2564, 15: 849, 16: 1900}),
    PRIEST: (17200, {1: 2590, 3: 2604, 5: 1891, 7: 2590, 9: 2617, 10: 2617, 15: 849, 16: 2505}),
    LOCK: (17300, {1: 2588, 5: 1891, 7: 2588, 9: 2566, 10: 2617, 15: 849}),
}
SPECS = {TANK: 73, MAGE: 63, HUNTER: 254, PRIEST: 257, LOCK: 265}
BUFFS = [(PRIEST, 10938, "Power Word: Fortitude"), (MAGE, 10157, "Arcane Intellect")]


def combatant_info(unit):
    stats = ",".join(str(rng.between(40, 300)) for _ in range(5))
    buffs = ",".join(f"{caster.guid},{sid}" for caster, sid, _ in BUFFS)
    own = Rng(SPECS[unit])  # talents stay the same all evening
    talents = "(" + ",".join(str(own.between(0, 5)) for _ in range(10)) + ")"
    emit("COMBATANT_INFO", unit.guid, 1, stats, "0,0,0,11,11,0,0,0,0,0,0,0,0,0,0,0",
         rng.between(2500, 7200), SPECS[unit], talents, "(0,0,0,0)", gear_text(*GEAR[unit]), f"[{buffs}]")


def trash_mob(npc_id, name, spawn):
    mob = Unit(f"Creature-0-{REALM}-249-7120-{npc_id}-0000{spawn:06X}", name, HOSTILE, level=62, hp=12000)
    swing(mob, TANK, rng.between(400, 900))
    wait(rng.between(300, 700))
    spell_damage(MAGE, mob, 10207, "Scorch", 4, rng.between(600, 900))
    wait(rng.between(400, 900))
    spell_damage(IMP, mob, 11763, "Firebolt", 4, rng.between(180, 260))
    wait(rng.between(300, 800))
    died(mob)
    wait(rng.between(2000, 4000))


def pull_start():
    global pull_started
    pull_started = clock_ms
    emit("ENCOUNTER_START", ENCOUNTER_ID, f'"{BOSS}"', DIFFICULTY, 40, ZONE_ID)
    for unit in RAID:
        combatant_info(unit)


def boss_phase(rounds):
    """A few seconds of fighting per round: melee on the tank, the raid on the boss, heals, a
    cleave into a shield or a breath into the raid."""
    for i in range(rounds):
        swing(BOSS_UNIT, TANK, rng.between(1100, 1900))
        if i % 2 == 0:
            cast(MAGE, 25306, "Fireball", "0x4", BOSS_UNIT, start_first=True)
            spell_damage(MAGE, BOSS_UNIT, 25306, "Fireball", 4, rng.between(1800, 2900))
        else:
            swing(PET_WOLF, BOSS_UNIT, rng.between(140, 260))
            spell_damage(LOCK, BOSS_UNIT, 25311, "Corruption", 32, rng.between(180, 260), event="SPELL_PERIODIC_DAMAGE")
            heal(PRIEST, TANK, 10965, "Greater Heal", rng.between(1900, 2600), rng.between(0, 900))
        if i % 3 == 1:
            emit("SPELL_ABSORBED", BOSS_UNIT.ref(), TANK.ref(), PRIEST.ref(), spell(10901, "Power Word: Shield", 2),
                 rng.between(400, 900), 0)
        if i % 3 == 2:
            emit("SPELL_DAMAGE", BOSS_UNIT.ref(), LOCK.ref(), spell(18435, "Flame Breath", 4), advanced(BOSS_UNIT),
                 damage_suffix(rng.between(1200, 1900), 4))
        wait(rng.between(6000, 9000))


def buffs_up(buffs):
    for caster, sid, name in buffs:
        for unit in RAID:
            aura(caster, unit, sid, name)
        wait(rng.between(900, 1600))


# ---- the evening --------------------------------------------------------------------------

emit("COMBAT_LOG_VERSION", 20, "ADVANCED_LOG_ENABLED", 1, "BUILD_VERSION", "1.15.7", "PROJECT_ID", 2)
emit("ZONE_CHANGE", ZONE_ID, f'"{ZONE_NAME}"', DIFFICULTY)
emit("MAP_CHANGE", 248, '"Onyxia\'s Lair"', "-1850.0,-1650.0,-1050.0,-900.0")
wait(2400)
buffs_up(BUFFS)
trash_mob(12129, "Onyxian Warder", 0x3A10)
wait(14000)

# Pull 1: a wipe. The hunter feigns death before a breath; the mage dies to it.
pull_start()
wait(900)
emit("SPELL_SUMMON", LOCK.ref(), f'Creature-0-{REALM}-249-7120-12922-0000A1B2C3,"Imp Minion",{GUARDIAN},0x0',
     spell(12740, "Summon Imp Minion", 32))
boss_phase(3)
cast(HUNTER, 5384, "Feign Death")
wait(1200)
died(HUNTER)
for hit in (1600, 1750):
    emit("SPELL_DAMAGE", BOSS_UNIT.ref(), MAGE.ref(), spell(18435, "Flame Breath", 4), advanced(BOSS_UNIT),
         damage_suffix(hit, 4))
    wait(800)
swing(BOSS_UNIT, MAGE, 1450, overkill=420)
wait(300)
died(MAGE)
boss_phase(1)
for unit in (TANK, PRIEST, LOCK, HUNTER):
    wait(rng.between(300, 900))
    died(unit)
died(Unit(f"Creature-0-{REALM}-249-7120-12922-0000A1B2C3", "Imp Minion", GUARDIAN), "UNIT_DESTROYED")
emit("ENCOUNTER_END", ENCOUNTER_ID, f'"{BOSS}"', DIFFICULTY, 40, 0, clock_ms - pull_started - 400)
wait(45000)

# Back in, and a whelp on the way.
buffs_up(BUFFS[:1])
trash_mob(11262, "Onyxian Whelp", 0x3B20)
wait(20000)

# Pull 2: the second wipe, shorter.
pull_start()
wait(700)
boss_phase(2)
for unit in RAID:
    wait(rng.between(200, 700))
    died(unit)
emit("ENCOUNTER_END", ENCOUNTER_ID, f'"{BOSS}"', DIFFICULTY, 40, 0, clock_ms - pull_started - 300)
wait(50000)

buffs_up(BUFFS[:1])
trash_mob(11262, "Onyxian Whelp", 0x3C30)
wait(18000)

# Pull 3: the kill, with potions and a rune.
pull_start()
wait(600)
cast(LOCK, 16666, "Demonic Rune")
cast(TANK, 17543, "Fire Protection", "0x4")
aura(TANK, TANK, 17543, "Fire Protection", school="0x4")
boss_phase(2)
cast(MAGE, 17531, "Restore Mana")
cast(TANK, 17534, "Healing Potion")
boss_phase(2)
spell_damage(MAGE, BOSS_UNIT, 25306, "Fireball", 4, 2650, overkill=1210)
died(BOSS_UNIT)
emit("ENCOUNTER_END", ENCOUNTER_ID, f'"{BOSS}"', DIFFICULTY, 40, 1, clock_ms - pull_started - 250)
wait(4000)
aura(TANK, TANK, 17543, "Fire Protection", kind="SPELL_AURA_REMOVED", school="0x4")
emit("ZONE_CHANGE", 1454, '"Orgrimmar"', 0)

TEXT = "\n".join(lines) + "\n"


def cpp_source(text):
    data = text.encode("utf-8")
    rows = []
    for i in range(0, len(data), 16):
        rows.append("  " + ",".join(f"0x{b:02x}" for b in data[i:i + 16]) + ",")
    return ("// Generated by tools/make_sample_log.py; not edited by hand.\n"
            "#include \"combatlog/sample_log.h\"\n\n"
            "namespace lk {\nnamespace {\n"
            f"constexpr unsigned char kSample[{len(data)}] = {{\n" + "\n".join(rows) + "\n};\n}  // namespace\n\n"
            "std::string_view sample_raid_log() {\n"
            "  return {reinterpret_cast<const char*>(kSample), sizeof kSample};\n}\n\n"
            "}  // namespace lk\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--text")
    parser.add_argument("--cpp")
    args = parser.parse_args()
    if not args.text and not args.cpp:
        sys.stdout.write(TEXT)
    if args.text:
        with open(args.text, "w", encoding="utf-8", newline="\n") as f:
            f.write(TEXT)
    if args.cpp:
        with open(args.cpp, "w", encoding="utf-8", newline="\n") as f:
            f.write(cpp_source(TEXT))


if __name__ == "__main__":
    main()
