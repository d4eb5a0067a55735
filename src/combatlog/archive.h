// The log archive: once a combat log was read to its end and everything from it reached the
// website, it is compressed into Logs/Larkspur-archive, deleted, or kept, as the settings say.
// Archives and logs older than the retention time go, and records of vanished logs are
// forgotten.
//
// Archive file: "{log file name}.zst", one zstd frame (level 9) of the whole log, carrying the
// log's last-write time; "{log file name}.zst.tmp" while it is written and checked.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/progress.h"
#include "core/settings.h"
#include "core/state.h"
#include "platform/result.h"

namespace lk {

inline constexpr std::string_view kArchiveFolder = "Larkspur-archive";
inline constexpr std::int64_t kArchivePassSeconds = 3601;  // least time between two passes
inline constexpr std::int64_t kArchiveMinAgeSeconds = 3600;

// One pass over the Logs folders of the used game clients, in order. Never fails; each action
// is logged. `now` in whole seconds since 1970. `progress` hears the bytes compressed so far of
// all the logs this pass compresses.
void archive_logs(const std::vector<std::filesystem::path>& logs_dirs, LogArchive mode, std::uint32_t retention_days,
                  std::map<std::string, LogFileState>& logs, std::int64_t now, const ProgressFn& progress = {});

// Compresses `log` into `archive` through a temporary file, checks the result by
// decompressing it, and gives the archive the log's last-write time. The log is left alone.
// `before_check` lets tests spoil the temporary file before it is checked; `read` hears the
// bytes of the log compressed so far.
Result<void> compress_log(const std::filesystem::path& log, const std::filesystem::path& archive,
                          const std::function<void(const std::filesystem::path& tmp)>& before_check = {},
                          const std::function<void(std::uint64_t read)>& read = {});

}  // namespace lk
