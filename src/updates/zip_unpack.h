// Unpacking an addon package (a ZIP holding one top folder named like the addon) into a
// folder, with the limits that keep a damaged or hostile package from writing anywhere else
// or filling the disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "platform/result.h"

namespace lk {

inline constexpr std::size_t kMaxPackageEntries = 4096;
inline constexpr std::uint64_t kMaxUnpackedBytes = 67108864;

// True when an entry name holds a NUL, is absolute (a root, a network prefix), names a drive
// in any of its parts, uses ".." to leave the package's top folder, or has a part that
// Windows would not keep as written: a trailing dot or space, a "name:stream", or a device
// name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, with or without an extension). "\" counts as
// "/", "." is ignored.
bool zip_entry_escapes(std::string_view name);

// Unpacks every entry, in archive order, below `dest` (which it creates). Entries must be
// stored or deflated, lie under "{name}/", number at most 4,096 and unpack to at most 64 MiB
// together. On failure `dest` may hold part of the package; the caller removes it.
Result<void> unpack_package(std::string_view zip_bytes, std::string_view name, const std::filesystem::path& dest);

}  // namespace lk
