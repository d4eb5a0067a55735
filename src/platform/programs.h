// This program's own files and the programs it starts: the name of its release package, its
// file name, writing a new copy of it, starting it detached, and the access-rights reset
// that addon folders get after unpacking. Error texts are the system's message alone.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace lk::platform {

namespace fs = std::filesystem;

// The manifest's package name for this system: "windows-x86_64" or "linux-x86_64".
std::string_view release_package_name();

// The installed program's file name: "Larkspur.exe" on Windows, "larkspur" elsewhere.
std::string_view program_file_name();

// Creates or truncates `file` and writes a program into it that its owner may run.
Result<void> write_program_file(const fs::path& file, std::string_view bytes);

// Starts a program (argv[0] is its path) in a process group of its own, with no console and
// no standard streams, and does not wait for it.
Result<void> start_detached(const std::vector<std::string>& argv);

// Gives a folder and everything in it the access rights it inherits from its parent (the
// Windows tool icacls with /reset /T /C /Q, no console, outcome ignored). Files unpacked
// here already carry the user's default rights, so other systems do nothing.
void reset_inherited_permissions(const fs::path& folder);

std::uint32_t current_process_id();

}  // namespace lk::platform
