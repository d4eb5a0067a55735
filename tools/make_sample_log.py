#!/usr/bin/env python3
"""Writes Larkspur's combat logs: the built-in sample (one evening in a raid zone with exactly
three boss pulls, two wipes and a kill, trash between them, a hunter pet, a warlock imp and its
minion, a feign death, a death with its last hits, potions and runes, and the COMBATANT_INFO
lines with gear and buffs the game writes at every pull start), a boss kill in every shape the
game's clients write, with what the generator dealt, and a large raid for the benchmark.

The text is invented; it is deterministic, so every build embeds the same bytes.

Shapes of the text log, by client (from public documentation of the format):
  forever       WoW Forever 1.60: COMBAT_LOG_VERSION 22, project 18; dates with the year and a
                four-digit fraction ("11/5/2026 18:19:19.2531"), sometimes an offset ("-6");
                a 19-field advanced block (two more fields after the absorb); damage with a base
                amount; spell damage ends in ST or AOE
  classic-1.15  Classic Era 1.15: dates with the year, an 18-field block, base amount, ST/AOE
  classic-1.14  Classic Era 1.14: no year ("4/10 21:40:00.880"), a 16-field block, base amount
  tbc-2.5       TBC Classic 2.5: as Classic Era 1.14
  legion        Legion 7.x: no year, a 16-field block, damage without a base amount
                (amount, overkill, school, resisted, blocked, absorbed, critical, glancing,
                crushing, off-hand)
  shadowlands   Shadowlands 9.0: no year, a 17-field block (the absorb after the armor), base
                amount
  plain         Classic Era 1.14 with advanced logging off: no block, no COMBATANT_INFO

  make_sample_log.py                      the sample on standard output
  make_sample_log.py --text FILE          the sample
  make_sample_log.py --text FILE --start 2026-12-16T21:00
                                          the sample on another evening
  make_sample_log.py --cpp FILE           a C++ source defining lk::sample_raid_log()
  make_sample_log.py --shape NAME         a boss kill in that shape on standard output
  make_sample_log.py --tests-cpp FILE     a C++ source defining lk::test::generated_logs(): the
                                          boss kill in every shape and the year logs, each with
                                          what the generator dealt (JSON)
  make_sample_log.py --bench-cpp FILE     a C++ source defining lk::classic_raid_log(): an
                                          evening of a 40-player raid in the Classic Era 1.14
                                          shape, and lk::eu_raid_log_forever() and
                                          lk::eu_raid_log_classic(): a 40-player night on an EU
                                          realm (a third of the names beyond ASCII) in the
                                          WoW Forever and Classic Era 1.14 shapes
"""

import argparse
import datetime
import json
import sys

ZERO = "0000000000000000"
PLAYER, PET, GUARDIAN, HOSTILE = "0x514", "0x1114", "0x2114", "0xa48"
NOBODY = f"{ZERO},nil,0x80000000,0x80000000"


class Shape:
    def __init__(self, name, version, build, project, block, base_amount, area_tag, year, fraction_digits,
                 offset=""):
        self.name, self.version, self.build, self.project = name, version, build, project
        self.block = block  # fields in the advanced block; None: advanced logging off
        self.base_amount = base_amount  # damage and heals carry a base amount after the amount
        self.area_tag = area_tag  # spell damage ends in ST or AOE
        self.year, self.fraction_digits, self.offset = year, fraction_digits, offset


SHAPES = {s.name: s for s in [
    Shape("forever", 22, "1.60.1", 18, 19, True, True, True, 4, offset="-6"),
    Shape("classic-1.15", 20, "1.15.7", 2, 18, True, True, True, 3),
    Shape("classic-1.14", 9, "1.14.4", 2, 16, True, False, False, 3),
    Shape("tbc-2.5", 9, "2.5.4", 5, 16, True, False, False, 3),
    Shape("legion", 4, "7.3.5", 1, 16, False, False, False, 3),
    Shape("shadowlands", 17, "9.0.2", 1, 17, True, False, False, 3),
    Shape("plain", 9, "1.14.4", 2, None, True, False, False, 3),
]}
# The sample is written as the client the program follows writes it, without the offset.
SAMPLE_SHAPE = Shape("forever", 22, "1.60.1", 18, 19, True, True, True, 4)


class Rng:
    """A small deterministic generator, so every Python gives the same log."""

    def __init__(self, seed):
        self.state = seed

    def next(self):
        self.state = (self.state * 6364136223846793005 + 1442695040888963407) % (1 << 64)
        return self.state >> 33

    def between(self, lo, hi):
        return lo + self.next() % (hi - lo + 1)


class Unit:
    def __init__(self, guid, name, flags, level=60, hp=5000, power=0, owner=ZERO):
        self.guid, self.name, self.flags = guid, name, flags
        self.level, self.hp, self.max_hp, self.power, self.owner = level, hp, hp, power, owner

    def ref(self):
        return f'{self.guid},"{self.name}",{self.flags},0x0'


def spell(sid, name, school):
    return f'{sid},"{name}",{school}'


class Log:
    """Lines of one log in one shape, with the clock and what was dealt so far."""

    def __init__(self, shape, start, seed, map_id=0):
        self.shape, self.start, self.rng, self.map_id = shape, start, Rng(seed), map_id
        self.lines, self.clock_ms = [], 0
        self.tenths, self.tenths_at = 0, -1
        self.dealt = None  # the open pull's figures, when one is being counted
        self.pulls = []  # the figures of the pulls counted

    # ---- time stamps ----

    def now(self):
        return self.start + datetime.timedelta(milliseconds=self.clock_ms)

    def stamp(self):
        t = self.now()
        date = f"{t.month}/{t.day}/{t.year}" if self.shape.year else f"{t.month}/{t.day}"
        ms = t.microsecond // 1000
        fraction = f"{ms:03d}"
        if self.shape.fraction_digits == 4:
            # Tenths of a millisecond: lines of one millisecond count up.
            self.tenths = self.tenths + 1 if self.clock_ms == self.tenths_at else self.clock_ms % 7
            self.tenths_at = self.clock_ms
            fraction += str(min(self.tenths, 9))
        return f"{date} {t.hour:02d}:{t.minute:02d}:{t.second:02d}.{fraction}{self.shape.offset}"

    def utc_ms(self):
        """The current time in UTC milliseconds, reading the local time as UTC unless an
        offset is written."""
        local_ms = (self.now() - datetime.datetime(1970, 1, 1)) // datetime.timedelta(milliseconds=1)
        hours = int(self.shape.offset) if self.shape.offset else 0
        return local_ms - hours * 3600 * 1000

    def wait(self, ms):
        self.clock_ms += ms

    def emit(self, event, *fields):
        self.lines.append(f"{self.stamp()}  {','.join([event, *map(str, fields)])}")

    def text(self):
        return "\n".join(self.lines) + "\n"

    # ---- the parts of a line ----

    def block(self, unit):
        """The advanced block describing `unit`, as a list of fields (empty when logging is
        plain): info GUID, owner GUID, health, maximum health, attack power, spell power,
        armor, [absorb, [one or two more]], power type, power, maximum power, power cost,
        position x and y, map id, facing, level."""
        n = self.shape.block
        if n is None:
            return []
        rng = self.rng
        fields = [unit.guid, unit.owner, unit.hp, unit.max_hp, rng.between(200, 1900), rng.between(0, 700),
                  rng.between(900, 7000)]
        if n >= 17:
            fields.append(0)  # absorb
        fields += [0] * (n - 17)
        x, y = rng.between(-40000, 40000) / 100, rng.between(-215000, -208000) / 100
        fields += [0 if unit.power > 100 else 1, unit.power, unit.power, 0, f"{x:.2f}", f"{y:.2f}", self.map_id,
                   f"{rng.between(0, 62831) / 10000:.4f}", unit.level]
        assert len(fields) == n
        return fields

    def damage_suffix(self, amount, school, overkill=-1, crit=False, resisted=0, absorbed=0, spell_damage=True):
        flag = "1" if crit else "nil"
        if self.shape.base_amount:
            fields = [amount, amount + resisted + absorbed, overkill, school, resisted, 0, absorbed, flag, "nil", "nil"]
            if self.shape.area_tag and spell_damage:
                fields.append("ST" if self.rng.between(0, 3) else "AOE")
            return fields
        return [amount, overkill, school, resisted, 0, absorbed, flag, "nil", "nil", "nil"]

    def heal_suffix(self, amount, overheal, crit=False):
        flag = "1" if crit else "nil"
        if self.shape.base_amount:
            return [amount, amount, overheal, 0, flag]
        return [amount, overheal, 0, flag]

    # ---- events, with the block where the game writes one ----

    def swing(self, src, dst, amount, overkill=-1, **kw):
        self.emit("SWING_DAMAGE", src.ref(), dst.ref(), *self.block(src),
                  *self.damage_suffix(amount, 1, overkill, spell_damage=False, **kw))
        self.count_damage(src, dst, amount, overkill)

    def spell_damage(self, src, dst, sid, name, school, amount, event="SPELL_DAMAGE", overkill=-1, **kw):
        self.hit(dst, amount, overkill)
        self.emit(event, src.ref(), dst.ref(), spell(sid, name, school), *self.block(dst),
                  *self.damage_suffix(amount, school, overkill, **kw))
        self.count_damage(src, dst, amount, overkill, hit_done=True)

    def environmental(self, dst, kind, amount):
        self.hit(dst, amount, -1)
        self.emit("ENVIRONMENTAL_DAMAGE", NOBODY, dst.ref(), *self.block(dst), kind,
                  *self.damage_suffix(amount, 4, spell_damage=False))
        self.count_damage(None, dst, amount, -1, hit_done=True)

    def heal(self, src, dst, sid, name, amount, overheal, periodic=False):
        dst.hp = min(dst.max_hp, dst.hp + amount - overheal)
        self.emit("SPELL_PERIODIC_HEAL" if periodic else "SPELL_HEAL", src.ref(), dst.ref(), spell(sid, name, "0x2"),
                  *self.block(dst), *self.heal_suffix(amount, overheal))
        if self.dealt is not None:
            self.dealt["healing"][src.name] = self.dealt["healing"].get(src.name, 0) + amount - overheal

    def cast(self, src, sid, name, school="0x1", dst=None, start_first=False):
        target = dst.ref() if dst else NOBODY
        if start_first:
            self.emit("SPELL_CAST_START", src.ref(), NOBODY, spell(sid, name, school))
        self.emit("SPELL_CAST_SUCCESS", src.ref(), target, spell(sid, name, school), *self.block(src))
        if self.dealt is not None and src.flags == PLAYER:
            self.dealt["casts"][src.name] = self.dealt["casts"].get(src.name, 0) + 1

    def aura(self, src, dst, sid, name, kind="SPELL_AURA_APPLIED", school="0x2"):
        self.emit(kind, src.ref(), dst.ref(), spell(sid, name, school), "BUFF")

    def died(self, unit, event="UNIT_DIED"):
        self.emit(event, NOBODY, unit.ref(), 0)

    # ---- what was dealt ----

    def hit(self, dst, amount, overkill):
        dst.hp = max(dst.hp - (amount - max(overkill, 0)), 0)

    def count_damage(self, src, dst, amount, overkill, hit_done=False):
        if not hit_done:
            self.hit(dst, amount, overkill)
        if self.dealt is None:
            return
        if dst.flags == HOSTILE and src is not None:
            credited = src.owner_name if src.flags == PET else src.name
            self.dealt["damage"][credited] = self.dealt["damage"].get(credited, 0) + amount - max(overkill, 0)
        elif dst.flags == PLAYER:
            self.dealt["damage_taken"][dst.name] = self.dealt["damage_taken"].get(dst.name, 0) + amount


# ---- the sample raid evening -----------------------------------------------------------------

REALM = "5826"
ZONE_ID, ZONE_NAME, DIFFICULTY = 249, "Onyxia's Lair", 9
ENCOUNTER_ID, BOSS = 1084, "Onyxia"
BOSS_GUID = f"Creature-0-{REALM}-249-7120-10184-000035A1B2"


def player(uid, name, hp, power, realm="Thornvale"):
    return Unit(f"Player-{REALM}-{uid}", f"{name}-{realm}", PLAYER, hp=hp, power=power)


def pet(guid, name, owner, hp=3600, power=0, flags=PET):
    unit = Unit(guid, name, flags, hp=hp, power=power, owner=owner.guid)
    unit.owner_name = owner.name
    return unit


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


class Evening:
    """The sample raid evening in one shape, with `extra` more raiders who fight beside the five."""

    def __init__(self, shape, extra=0, start=datetime.datetime(2026, 10, 30, 21, 0, 0), eu=False):
        self.log = Log(shape, start, 20261030)
        self.rng = self.log.rng
        self.tank = player("0A61C3F0", "Brannoc", 9800, 100)
        # The mage is the character the stand-in game plays, so the sample's pulls have one of
        # this PC's characters in them.
        self.mage = player("0A61C47B", "Lyrandel", 3900, 7200, realm="Dragon'sCall")
        self.hunter = player("0A61C4D5", "Corvane", 4700, 5800)
        self.priest = player("0A61C511", "Odalys", 4100, 8300)
        self.lock = player("0A61C59A", "Kethrik", 4800, 6900)
        self.raid = [self.tank, self.mage, self.hunter, self.priest, self.lock]
        self.wolf = pet(f"Pet-0-{REALM}-249-7120-3825-0102E4A9C1", "Gristle", self.hunter)
        self.imp = pet(f"Pet-0-{REALM}-249-7120-416-0102E4AA07", "Zizzik", self.lock, hp=1800, power=2200)
        self.boss = Unit(BOSS_GUID, BOSS, HOSTILE, level=63, hp=1_500_000)
        self.gear = {
            self.tank: (16800, {1: 2543, 3: 2606, 5: 1892, 7: 2543, 8: 911, 9: 1886, 10: 2613, 15: 849, 16: 1900,
                                17: 929}),
            self.mage: (17000, {1: 2588, 3: 2605, 5: 1891, 7: 2588, 9: 2566, 10: 2617, 15: 849, 16: 2504}),
            self.hunter: (17100, {1: 2543, 3: 2606, 5: 1891, 7: 2543, 8: 911, 9: 1885, 10: 2564, 15: 849, 16: 1900}),
            self.priest: (17200, {1: 2590, 3: 2604, 5: 1891, 7: 2590, 9: 2617, 10: 2617, 15: 849, 16: 2505}),
            self.lock: (17300, {1: 2588, 5: 1891, 7: 2588, 9: 2566, 10: 2617, 15: 849}),
        }
        self.specs = {self.tank: 73, self.mage: 63, self.hunter: 254, self.priest: 257, self.lock: 265}
        names = ["Aldric", "Bryn", "Caelum", "Dorna", "Edrin", "Faela", "Garrick", "Hesta", "Ivor", "Jorunn"]
        self.extra = []
        for i in range(extra):
            name, realm = f"{names[i % len(names)]}{chr(ord('a') + i // len(names))}", "Thornvale"
            if eu and i % 3 == 0:
                # An EU realm night: every third raider has accents, Nordic or Cyrillic letters.
                name, realm = EU_NAMES[i // 3 % len(EU_NAMES)]
                name += chr(ord('a') + i // (3 * len(EU_NAMES)))
            unit = player(f"0A62{i:04X}", name, 4500, 6000, realm=realm)
            self.extra.append(unit)
            self.gear[unit] = (18000 + 100 * i, {1: 2588, 5: 1891, 7: 2588, 15: 849})
            self.specs[unit] = [71, 62, 253, 256, 265, 259, 103, 262][i % 8]
        self.buffs = [(self.priest, 10938, "Power Word: Fortitude"), (self.mage, 10157, "Arcane Intellect")]
        self.pull_started = 0

    def everyone(self):
        return self.raid + self.extra

    def combatant_info(self, unit):
        if self.log.shape.block is None:
            return  # the game writes it only with advanced logging
        rng = self.rng
        stats = ",".join(str(rng.between(40, 300)) for _ in range(5))
        buffs = ",".join(f"{caster.guid},{sid}" for caster, sid, _ in self.buffs)
        own = Rng(self.specs[unit])  # talents stay the same all evening
        talents = "(" + ",".join(str(own.between(0, 5)) for _ in range(10)) + ")"
        self.log.emit("COMBATANT_INFO", unit.guid, 1, stats, "0,0,0,11,11,0,0,0,0,0,0,0,0,0,0,0",
                      rng.between(2500, 7200), self.specs[unit], talents, "(0,0,0,0)", gear_text(*self.gear[unit]),
                      f"[{buffs}]")

    def trash_mob(self, npc_id, name, spawn):
        log, rng = self.log, self.rng
        mob = Unit(f"Creature-0-{REALM}-249-7120-{npc_id}-0000{spawn:06X}", name, HOSTILE, level=62, hp=12000)
        log.swing(mob, self.tank, rng.between(400, 900))
        log.wait(rng.between(300, 700))
        log.spell_damage(self.mage, mob, 10207, "Scorch", 4, rng.between(600, 900))
        log.wait(rng.between(400, 900))
        log.cast(self.imp, 11763, "Firebolt", "0x4", mob)
        log.spell_damage(self.imp, mob, 11763, "Firebolt", 4, rng.between(180, 260))
        for unit in self.extra:
            log.spell_damage(unit, mob, 25306, "Fireball", 4, rng.between(300, 500))
        log.wait(rng.between(300, 800))
        log.died(mob)
        log.wait(rng.between(2000, 4000))

    def pull_start(self):
        self.pull_started = self.log.clock_ms
        self.log.emit("ENCOUNTER_START", ENCOUNTER_ID, f'"{BOSS}"', DIFFICULTY, 40, ZONE_ID)
        for unit in self.everyone():
            self.combatant_info(unit)

    def pull_end(self, success, short_by):
        self.log.emit("ENCOUNTER_END", ENCOUNTER_ID, f'"{BOSS}"', DIFFICULTY, 40, success,
                      self.log.clock_ms - self.pull_started - short_by)

    def boss_phase(self, rounds):
        """A few seconds of fighting per round: melee on the tank, the raid on the boss, heals,
        a cleave into a shield or a breath into the raid."""
        log, rng, boss = self.log, self.rng, self.boss
        for i in range(rounds):
            log.swing(boss, self.tank, rng.between(1100, 1900))
            if i % 2 == 0:
                log.cast(self.mage, 25306, "Fireball", "0x4", boss, start_first=True)
                log.spell_damage(self.mage, boss, 25306, "Fireball", 4, rng.between(1800, 2900),
                                 crit=rng.between(0, 4) == 0)
            else:
                log.swing(self.wolf, boss, rng.between(140, 260))
                log.spell_damage(self.lock, boss, 25311, "Corruption", 32, rng.between(180, 260),
                                 event="SPELL_PERIODIC_DAMAGE")
                log.heal(self.priest, self.tank, 10965, "Greater Heal", rng.between(1900, 2600), rng.between(0, 900))
            # The rest of the raid: a few seconds of casters, melee and healers at work.
            for beat in range(4 if self.extra else 0):
                for k, unit in enumerate(self.extra):
                    if (beat + k) % 3 == 0:
                        log.cast(unit, 25306, "Fireball", "0x4", boss)
                    if k % 2:
                        log.swing(unit, boss, rng.between(300, 700), crit=rng.between(0, 4) == 0)
                    else:
                        log.spell_damage(unit, boss, 25306, "Fireball", 4, rng.between(900, 1900),
                                         crit=rng.between(0, 4) == 0)
                        log.spell_damage(unit, boss, 25311, "Corruption", 32, rng.between(180, 260),
                                         event="SPELL_PERIODIC_DAMAGE")
                    if k % 5 == 4:
                        log.heal(unit, self.raid[(k + beat) % 5], 10965, "Greater Heal", rng.between(1900, 2600),
                                 rng.between(0, 900))
                log.wait(rng.between(1500, 2000))
            if i % 3 == 1:
                log.emit("SPELL_ABSORBED", boss.ref(), self.tank.ref(), self.priest.ref(),
                         spell(10901, "Power Word: Shield", 2), rng.between(400, 900), 0)
            if i % 3 == 2:
                log.spell_damage(boss, self.lock, 18435, "Flame Breath", 4, rng.between(1200, 1900))
            log.wait(rng.between(6000, 9000))

    def buffs_up(self, buffs):
        for caster, sid, name in buffs:
            for unit in self.raid:
                self.log.aura(caster, unit, sid, name)
            self.log.wait(self.rng.between(900, 1600))

    def write(self):
        log, rng = self.log, self.rng
        tank, mage, hunter, priest, lock, boss = self.tank, self.mage, self.hunter, self.priest, self.lock, self.boss
        shape = log.shape
        log.emit("COMBAT_LOG_VERSION", shape.version, "ADVANCED_LOG_ENABLED", 1 if shape.block else 0,
                 "BUILD_VERSION", shape.build, "PROJECT_ID", shape.project)
        log.emit("ZONE_CHANGE", ZONE_ID, f'"{ZONE_NAME}"', DIFFICULTY)
        log.emit("MAP_CHANGE", 248, '"Onyxia\'s Lair"', "-1850.0,-1650.0,-1050.0,-900.0")
        log.wait(2400)
        self.buffs_up(self.buffs)
        self.trash_mob(12129, "Onyxian Warder", 0x3A10)
        log.wait(14000)

        # Pull 1: a wipe. The hunter feigns death before a breath; the mage dies to it.
        self.pull_start()
        log.wait(900)
        minion = f'Creature-0-{REALM}-249-7120-12922-0000A1B2C3,"Imp Minion",{GUARDIAN},0x0'
        log.emit("SPELL_SUMMON", lock.ref(), minion, spell(12740, "Summon Imp Minion", 32))
        self.boss_phase(3)
        log.cast(hunter, 5384, "Feign Death")
        log.wait(1200)
        log.died(hunter)
        for hit in (1600, 1750):
            log.spell_damage(boss, mage, 18435, "Flame Breath", 4, hit)
            log.wait(800)
        log.swing(boss, mage, 1450, overkill=420)
        log.wait(300)
        log.died(mage)
        self.boss_phase(1)
        for unit in (tank, priest, lock, hunter):
            log.wait(rng.between(300, 900))
            log.died(unit)
        log.died(Unit(f"Creature-0-{REALM}-249-7120-12922-0000A1B2C3", "Imp Minion", GUARDIAN), "UNIT_DESTROYED")
        self.pull_end(0, 400)
        log.wait(45000)

        # Back in, and a whelp on the way.
        self.buffs_up(self.buffs[:1])
        self.trash_mob(11262, "Onyxian Whelp", 0x3B20)
        log.wait(20000)

        # Pull 2: the second wipe, shorter.
        self.pull_start()
        log.wait(700)
        self.boss_phase(2)
        for unit in self.raid:
            log.wait(rng.between(200, 700))
            log.died(unit)
        self.pull_end(0, 300)
        log.wait(50000)

        self.buffs_up(self.buffs[:1])
        self.trash_mob(11262, "Onyxian Whelp", 0x3C30)
        log.wait(18000)

        # Pull 3: the kill, with potions and a rune.
        self.pull_start()
        log.wait(600)
        log.cast(lock, 16666, "Demonic Rune")
        log.cast(tank, 17543, "Fire Protection", "0x4")
        log.aura(tank, tank, 17543, "Fire Protection", school="0x4")
        self.boss_phase(2)
        log.cast(mage, 17531, "Restore Mana")
        log.cast(tank, 17534, "Healing Potion")
        self.boss_phase(2)
        log.spell_damage(mage, boss, 25306, "Fireball", 4, 2650, overkill=1210)
        log.died(boss)
        self.pull_end(1, 250)
        log.wait(4000)
        log.aura(tank, tank, 17543, "Fire Protection", kind="SPELL_AURA_REMOVED", school="0x4")
        log.emit("ZONE_CHANGE", 1454, '"Orgrimmar"', 0)
        return log.text()


# Names of EU realms' players: accented Latin, Nordic and Cyrillic letters, some realms Cyrillic.
EU_NAMES = [("Sigurðr", "Firemaw"), ("Ærendîl", "Gehennas"), ("Ødegård", "Mograine"), ("Ярослава", "Пламегор"),
            ("Zoë", "Lakeshire"), ("Gaëlle", "Sulfuron"), ("Björnstål", "Firemaw"), ("Мракобес", "Хроми"),
            ("Šárka", "Everlook"), ("Ñandú", "Auberdine"), ("Þórunn", "Gehennas"), ("Élodie", "Sulfuron")]


def sample_text(start=None):
    return (Evening(SAMPLE_SHAPE, start=start) if start else Evening(SAMPLE_SHAPE)).write()


def classic_raid_text():
    return Evening(SHAPES["classic-1.14"], extra=35).write()


def eu_raid_text(shape):
    """A 40-player raid night on an EU realm: a third of the raid with names beyond ASCII."""
    return Evening(SHAPES[shape], extra=35, eu=True).write()


# ---- a boss kill in each shape, with what was dealt --------------------------------------------

KILL_REALM = "Thornvale"


def kill(log, boss_health, encounter=(1107, "Grulgar the Unbroken"), final_overkill=40, resists=False):
    """One boss pull from the first hit to the kill: three players, a pet and a healer bring
    the boss from `boss_health` to exactly 0. The first hits come before any cast, so the
    block's length is not yet known from one. Appends what was dealt to the log's pulls."""
    rng = log.rng
    tank = player("0B11A001", "Éloïse", 12000, 100)
    mage = Unit(f"Player-{REALM}-0B11A002", "Ярослава-Гордунни", PLAYER, hp=5200, power=9000)
    hunter = player("0B11A003", "Ñandú", 6100, 7000)
    priest = player("0B11A004", "Odalys", 5600, 9500)
    wolf = pet(f"Pet-0-{REALM}-533-7120-3825-0103F0A1B2", "Gristle", hunter)
    boss = Unit(f"Creature-0-{REALM}-533-7120-15932-0000B1C2D3", encounter[1], HOSTILE, level=63, hp=boss_health)
    raid = [tank, mage, hunter, priest]

    log.dealt = {"boss": boss.name, "health": boss_health, "damage": {}, "healing": {}, "damage_taken": {},
                 "casts": {}, "environmental": {}}
    if log.shape.block is None:
        # Without the block, the pet is known from its summoning.
        log.emit("SPELL_SUMMON", hunter.ref(), wolf.ref(), spell(883, "Call Pet", 1))
    log.dealt["started_ms"] = log.utc_ms()
    started = log.clock_ms
    log.emit("ENCOUNTER_START", encounter[0], f'"{encounter[1]}"', 3, 25, 533)
    if log.shape.block is not None:
        for unit in raid:
            log.emit("COMBATANT_INFO", unit.guid, 1, 80, 90, 100, 110, 120, 0, 0, 0, 250, 0,
                     "(1,2,3)", "(0,0,0,0)", gear_text(20000 + raid.index(unit) * 100, {1: 2588}), "[]")

    hit_size = max(boss_health // 60, 150)

    def amount():
        return rng.between(hit_size * 2 // 3, hit_size * 4 // 3)

    # Before any cast: the boss on the tank, the hunter's shot and the pet, a spell, a heal,
    # lava under the mage. (A pet's owner is named by the owner's own lines.)
    log.swing(boss, tank, rng.between(800, 1400))
    log.wait(400)
    log.spell_damage(hunter, boss, 75, "Auto Shot", 1, amount(), event="RANGE_DAMAGE")
    log.wait(100)
    log.swing(wolf, boss, amount())
    log.wait(300)
    log.spell_damage(mage, boss, 10181, "Frostbolt", 16, amount(), resisted=rng.between(1, 127) if resists else 0)
    log.wait(300)
    log.heal(priest, tank, 10965, "Greater Heal", 2100, 350)
    lava = rng.between(300, 700)
    log.environmental(mage, "Lava", lava)
    log.dealt["environmental"] = {"player": mage.name, "type": "Lava", "amount": lava}
    log.wait(900)

    attacks = [
        lambda: log.swing(tank, boss, amount()),
        lambda: log.spell_damage(mage, boss, 10181, "Frostbolt", 16, amount(), crit=rng.between(0, 3) == 0,
                                 resisted=rng.between(1, 127) if resists and rng.between(0, 1) else 0),
        lambda: log.spell_damage(hunter, boss, 75, "Auto Shot", 1, amount(), event="RANGE_DAMAGE"),
        lambda: log.swing(wolf, boss, amount(), crit=rng.between(0, 4) == 0),
        lambda: log.spell_damage(mage, boss, 12654, "Ignite", 4, amount() // 3 + 1, event="SPELL_PERIODIC_DAMAGE"),
        lambda: log.spell_damage(tank, boss, 26992, "Thorns", 8, rng.between(20, 60), event="DAMAGE_SHIELD"),
    ]
    # Rounds of every attack while no hit can kill, with casts and heals between them.
    round_no = 0
    while boss.hp > 3 * hit_size:
        round_no += 1
        for attack in attacks:
            if boss.hp <= 3 * hit_size:
                break
            attack()
            log.wait(rng.between(150, 500))
        log.cast(mage, 10181, "Frostbolt", "0x10", boss, start_first=True)
        log.cast(hunter, 14290, "Multi-Shot", "0x1", boss)
        log.swing(boss, tank, rng.between(800, 1400))
        log.heal(priest, tank, 10965, "Greater Heal", rng.between(1900, 2600), rng.between(0, 900))
        if round_no % 3 == 0:
            log.heal(priest, tank, 10929, "Renew", rng.between(150, 300), rng.between(0, 100), periodic=True)
        log.wait(rng.between(1200, 2000))
    # The tank brings it within one blow, and the mage's last bolt kills it with an overkill.
    while boss.hp > hit_size:
        log.swing(tank, boss, min(amount(), boss.hp - hit_size // 2))
        log.wait(rng.between(150, 500))
    log.cast(mage, 10181, "Frostbolt", "0x10", boss, start_first=True)
    log.spell_damage(mage, boss, 10181, "Frostbolt", 16, boss.hp + final_overkill, overkill=final_overkill)

    assert boss.hp == 0
    log.died(boss)
    log.wait(200)
    log.emit("ENCOUNTER_END", encounter[0], f'"{encounter[1]}"', 3, 25, 1, log.clock_ms - started)
    log.dealt["ended_ms"] = log.utc_ms()
    log.pulls.append(log.dealt)
    log.dealt = None


def header(log):
    shape = log.shape
    log.emit("COMBAT_LOG_VERSION", shape.version, "ADVANCED_LOG_ENABLED", 1 if shape.block else 0,
             "BUILD_VERSION", shape.build, "PROJECT_ID", shape.project)
    log.emit("ZONE_CHANGE", 533, '"Naxxramas"', 3)


# The boss's health per shape: the real figures of such fights, in the game's own ranges.
KILLS = {
    "forever": dict(boss_health=30000, final_overkill=87),
    "classic-1.15": dict(boss_health=999300, final_overkill=1210),
    "classic-1.14": dict(boss_health=999300, final_overkill=55),
    "tbc-2.5": dict(boss_health=1_200_000, final_overkill=3000),
    "legion": dict(boss_health=420_000, final_overkill=12, resists=True),
    "shadowlands": dict(boss_health=2_750_000, final_overkill=120),
    "plain": dict(boss_health=250_000, final_overkill=99),
}


def kill_log(name, start=datetime.datetime(2026, 11, 5, 18, 19, 19, 253000), pulls=1, gap_ms=0):
    shape = SHAPES[name]
    log = Log(shape, start, 1107 + sum(map(ord, name)), map_id=162)
    header(log)
    log.wait(5000)
    for i in range(pulls):
        if i:
            log.wait(gap_ms)
        kill(log, **KILLS[name])
    return log


def generated_logs():
    """(name, text, what was dealt) for each shape and for the year logs."""
    out = []
    def dealt(log):
        return {"shape": log.shape.name, "advanced_fields": log.shape.block, "pulls": log.pulls}

    for name in SHAPES:
        log = kill_log(name)
        out.append((name, log.text(), dealt(log)))
    # Year-less logs: one in January 2027, and one whose first pull runs into New Year and whose
    # second is in the new year.
    january = kill_log("classic-1.14", start=datetime.datetime(2027, 1, 5, 20, 0, 0))
    out.append(("january", january.text(), dealt(january)))
    new_year = kill_log("classic-1.14", start=datetime.datetime(2026, 12, 31, 23, 59, 30), pulls=2,
                        gap_ms=10 * 60 * 1000)
    out.append(("new-year", new_year.text(), dealt(new_year)))
    return out


# ---- C++ sources -------------------------------------------------------------------------------

def byte_rows(data):
    return "\n".join("  " + ",".join(f"0x{b:02x}" for b in data[i:i + 16]) + "," for i in range(0, len(data), 16))


def cpp_text_function(name, text, what):
    data = text.encode("utf-8")
    return (f"// {what}\n"
            f"constexpr unsigned char k_{name}[{len(data)}] = {{\n{byte_rows(data)}\n}};\n")


def cpp_source(text):
    return ("// Generated by tools/make_sample_log.py; not edited by hand.\n"
            "#include \"combatlog/sample_log.h\"\n\n"
            "namespace lk {\nnamespace {\n" + cpp_text_function("sample", text, "The sample raid evening.") +
            "}  // namespace\n\n"
            "std::string_view sample_raid_log() {\n"
            "  return {reinterpret_cast<const char*>(k_sample), sizeof k_sample};\n}\n\n"
            "}  // namespace lk\n")


def bench_cpp_source():
    logs = [("classic_raid_log", classic_raid_text(), "A 40-player raid evening in the Classic Era 1.14 shape."),
            ("eu_raid_log_forever", eu_raid_text("forever"), "A 40-player EU raid night, WoW Forever shape."),
            ("eu_raid_log_classic", eu_raid_text("classic-1.14"), "A 40-player EU raid night, Classic Era 1.14 shape.")]
    return ("// Generated by tools/make_sample_log.py; not edited by hand.\n"
            "#include <string_view>\n\n"
            "namespace lk {\nnamespace {\n" +
            "".join(cpp_text_function(name, text, what) for name, text, what in logs) +
            "}  // namespace\n\n" +
            "".join(f"std::string_view {name}() {{\n"
                    f"  return {{reinterpret_cast<const char*>(k_{name}), sizeof k_{name}}};\n}}\n\n"
                    for name, _, _ in logs) +
            "}  // namespace lk\n")


def tests_cpp_source(logs):
    parts, entries = [], []
    for i, (name, text, dealt) in enumerate(logs):
        parts.append(cpp_text_function(f"log{i}", text, f"{name}: the log."))
        parts.append(cpp_text_function(f"dealt{i}", json.dumps(dealt, ensure_ascii=False, sort_keys=True),
                                       f"{name}: what was dealt."))
        entries.append(f'    {{"{name}", view(k_log{i}, sizeof k_log{i}), view(k_dealt{i}, sizeof k_dealt{i})}},')
    return ("// Generated by tools/make_sample_log.py; not edited by hand.\n"
            "#include \"support/generated_logs.h\"\n\n"
            "namespace lk::test {\nnamespace {\n" + "".join(parts) +
            "std::string_view view(const unsigned char* data, std::size_t size) {\n"
            "  return {reinterpret_cast<const char*>(data), size};\n}\n"
            "}  // namespace\n\n"
            "const std::vector<GeneratedLog>& generated_logs() {\n"
            "  static const std::vector<GeneratedLog> logs = {\n" + "\n".join(entries) + "\n  };\n"
            "  return logs;\n}\n\n"
            "}  // namespace lk::test\n")


def write(path, text):
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--text")
    parser.add_argument("--start", type=datetime.datetime.fromisoformat,
                        help="with --text: when the evening starts, local time (default 2026-10-30T21:00)")
    parser.add_argument("--cpp")
    parser.add_argument("--shape", choices=sorted(SHAPES))
    parser.add_argument("--tests-cpp")
    parser.add_argument("--bench-cpp")
    args = parser.parse_args()
    if args.shape:
        sys.stdout.write(kill_log(args.shape).text())
    elif not (args.text or args.cpp or args.tests_cpp or args.bench_cpp):
        sys.stdout.write(sample_text())
    if args.text:
        write(args.text, sample_text(args.start))
    if args.cpp:
        write(args.cpp, cpp_source(sample_text()))
    if args.tests_cpp:
        write(args.tests_cpp, tests_cpp_source(generated_logs()))
    if args.bench_cpp:
        write(args.bench_cpp, bench_cpp_source())


if __name__ == "__main__":
    main()
