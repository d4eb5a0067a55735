// Non-throwing folder look-ups for the game search: a folder or file that cannot be read is
// simply not there.
#pragma once

#include <filesystem>
#include <vector>

namespace lk {

// True for a folder, or a link to one.
bool is_folder(const std::filesystem::path& p);

// True for a regular file, or a link to one.
bool is_file(const std::filesystem::path& p);

// The folders directly inside `dir` (links to folders count), sorted by path; empty when `dir`
// cannot be listed.
std::vector<std::filesystem::path> sorted_subfolders(const std::filesystem::path& dir);

}  // namespace lk
