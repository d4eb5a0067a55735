// A built-in sample combat log: an evening in one raid zone with exactly three boss pulls,
// trash between them, pets, a feign death, a death with its last hits, consumables and gear.
// Written by tools/make_sample_log.py at build time; the self-test parses it.
#pragma once

#include <string_view>

namespace lk {

std::string_view sample_raid_log();

}  // namespace lk
