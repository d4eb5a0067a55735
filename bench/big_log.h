// Large combat logs for the benchmarks: a log's text repeated with its times moved on and its
// creature GUIDs renumbered each round, written to a temporary file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace lk::bench {

// `source` repeated with its times moved on by `span_ms` each round, to at least `target`
// bytes, in the temporary folder under a name made of `name` and the process id; written back
// to disk before it is returned, so the kernel's writeback does not share timed passes.
std::filesystem::path make_big_log(std::string_view source, const char* name, std::int64_t span_ms,
                                   std::uint64_t target);

}  // namespace lk::bench
