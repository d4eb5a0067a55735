#include "site/outbox.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <numeric>
#include <optional>

#include "core/disk.h"
#include "core/gzip.h"
#include "core/home.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace lk {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kSuffix = ".json.gz";
constexpr std::string_view kSideSuffix = ".subject";

std::string side_name(std::string_view name) { return fmt::format("{}{}", name, kSideSuffix); }

// The names of the regular files in `folder` that end in ".json.gz", sorted; none when the
// folder cannot be read (the preview and the trimming of sent/ and rejected/ only look).
std::vector<std::string> queue_file_names(const fs::path& folder) {
  std::vector<std::string> names;
  auto entries = platform::list_folder(folder);
  if (!entries) return names;
  for (auto& entry : *entries)
    if (entry.is_file && entry.name.ends_with(kSuffix)) names.push_back(std::move(entry.name));
  std::sort(names.begin(), names.end());
  return names;
}

// Splits "{time}_{kind}_{key}" (".json.gz" already removed) into exactly three parts.
std::optional<std::array<std::string_view, 3>> split_name(std::string_view stem) {
  std::array<std::string_view, 3> parts;
  std::size_t i = 0;
  for (;;) {
    auto cut = stem.find('_');
    if (i == 2) {
      if (cut != std::string_view::npos) return std::nullopt;
      parts[2] = stem;
      return parts;
    }
    if (cut == std::string_view::npos) return std::nullopt;
    parts[i++] = stem.substr(0, cut);
    stem.remove_prefix(cut + 1);
  }
}

// A kind or key becomes part of a file name; it must keep the name one path component that
// splits back into the same three parts.
bool usable_in_name(std::string_view part) {
  return !part.empty() && part.find_first_of("_/\\") == std::string_view::npos;
}

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

}  // namespace

fs::path outbox_dir() { return home_file("outbox"); }

void create_outbox_folders(const fs::path& outbox) {
  std::error_code ec;
  fs::create_directories(outbox / "sent", ec);
  fs::create_directories(outbox / "rejected", ec);
}

Result<std::vector<OutboxEntry>> list_outbox(const fs::path& outbox) {
  auto listed = platform::list_folder(outbox);
  if (!listed) return fail(fmt::format("the upload queue cannot be read ({})", listed.error()));
  std::vector<OutboxEntry> entries;
  for (auto& file : *listed) {
    if (!file.is_file || !file.name.ends_with(kSuffix)) continue;
    auto parts = split_name(std::string_view(file.name).substr(0, file.name.size() - kSuffix.size()));
    if (!parts) continue;
    std::string kind((*parts)[1]), key((*parts)[2]);
    entries.push_back({std::move(file.name), std::move(kind), std::move(key), file.size});
  }
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return entries;
}

std::string sent_key(std::string_view kind, std::string_view subject) { return fmt::format("{}:{}", kind, subject); }

std::uint64_t queued_bytes(const std::vector<OutboxEntry>& entries) {
  return std::accumulate(entries.begin(), entries.end(), std::uint64_t{0},
                         [](auto sum, const auto& e) { return sum + e.size; });
}

EnqueueResult enqueue(Disk& disk, const fs::path& outbox, const std::map<std::string, std::string>& sent,
                      std::string_view kind, std::string_view subject, std::string_view key, const Json& envelope,
                      std::int64_t now_us) {
  auto queue = list_outbox(outbox);
  return enqueue_listed(disk, outbox, queue, sent, kind, subject, key, envelope, now_us);
}

PreparedEnvelope prepare_envelope(const Json& envelope) {
  const std::string json = dump_compact(envelope);
  PreparedEnvelope out{json.size(), std::string()};
  if (json.size() > kMaxEnvelopeBytes) return out;  // refused before it is written
  out.compressed = gzip_compress(json);
  return out;
}

EnqueueResult enqueue_listed(Disk& disk, const fs::path& outbox, Result<std::vector<OutboxEntry>>& queue,
                             const std::map<std::string, std::string>& sent, std::string_view kind,
                             std::string_view subject, std::string_view key, const Json& envelope,
                             std::int64_t now_us) {
  return enqueue_prepared(disk, outbox, queue, sent, kind, subject, key, prepare_envelope(envelope), now_us);
}

EnqueueResult enqueue_prepared(Disk& disk, const fs::path& outbox, Result<std::vector<OutboxEntry>>& queue,
                               const std::map<std::string, std::string>& sent, std::string_view kind,
                               std::string_view subject, std::string_view key, const PreparedEnvelope& prepared,
                               std::int64_t now_us) {
  using Kind = EnqueueError::Kind;
  auto error = [](Kind why, std::string text) { return std::unexpected(EnqueueError{why, std::move(text)}); };
  if (auto it = sent.find(sent_key(kind, subject)); it != sent.end() && it->second == key) return Enqueued::Skipped;
  if (!queue) return error(Kind::Failed, queue.error());
  std::vector<OutboxEntry>& waiting = *queue;
  if (std::any_of(waiting.begin(), waiting.end(), [&](const auto& e) { return e.key == key; }))
    return Enqueued::Skipped;
  if (!usable_in_name(kind) || !usable_in_name(key))
    return error(Kind::Refused, fmt::format("{} {} cannot be queued: its kind or key is empty or holds \"_\", \"/\" or \"\\\"",
                                            kind, subject));

  if (prepared.json_bytes > kMaxEnvelopeBytes)
    return error(Kind::Refused, fmt::format("{} {} is {} bytes, over the {} limit", kind, subject, prepared.json_bytes,
                                            kMaxEnvelopeBytes));
  if (!prepared.compressed) return error(Kind::Failed, prepared.compressed.error());
  const std::string& compressed = *prepared.compressed;

  if (queued_bytes(waiting) + compressed.size() > kMaxQueueBytes)
    return error(Kind::QueueFull, "the upload queue is full (the site has been unreachable for a long time)");

  const std::string name = fmt::format("{:020}_{}_{}{}", now_us, kind, key, kSuffix);
  const fs::path target = outbox / platform::path_from_utf8(name);
  const fs::path tmp = outbox / platform::path_from_utf8(fmt::format(".{}.tmp", name));
  // What a failed write left (a full disk takes part of the bytes) goes, so nothing half-written
  // stays behind.
  if (auto written = disk.write_synced(tmp, compressed); !written) {
    remove_quietly(tmp);
    return error(Kind::Failed, written.error());
  }
  if (auto renamed = platform::rename_path(tmp, target); !renamed) {
    remove_quietly(tmp);
    return error(Kind::Failed, fmt::format("{}: {}", platform::path_to_utf8(target), renamed.error()));
  }
  const fs::path side = outbox / platform::path_from_utf8(side_name(name));
  if (!disk.write_synced(side, subject)) remove_quietly(side);
  const auto at = std::upper_bound(waiting.begin(), waiting.end(), name,
                                   [](const std::string& n, const OutboxEntry& e) { return n < e.name; });
  waiting.insert(at, OutboxEntry{name, std::string(kind), std::string(key), compressed.size()});
  return Enqueued::Queued;
}

void move_to_folder(const fs::path& outbox, std::string_view name, std::string_view subfolder) {
  const fs::path into = outbox / platform::path_from_utf8(subfolder);
  std::error_code ec;
  fs::create_directories(into, ec);
  for (const std::string& file : {std::string(name), side_name(name)}) {
    fs::rename(outbox / platform::path_from_utf8(file), into / platform::path_from_utf8(file), ec);
  }

  auto names = queue_file_names(into);
  for (std::size_t i = 0; i + kKeptPerFolder < names.size(); ++i) {
    remove_quietly(into / platform::path_from_utf8(names[i]));
    remove_quietly(into / platform::path_from_utf8(side_name(names[i])));
  }
}

std::string read_subject(const fs::path& folder, std::string_view name) {
  auto text = platform::read_file(folder / platform::path_from_utf8(side_name(name)));
  return text ? *text : std::string();
}

namespace {

std::optional<Json> read_envelope(const fs::path& folder, const std::string& name) {
  auto bytes = platform::read_file(folder / platform::path_from_utf8(name));
  if (!bytes) return std::nullopt;
  auto json = gzip_decompress(*bytes, kMaxEnvelopeBytes);
  if (!json) return std::nullopt;
  auto envelope = parse_json_strict(*json);
  if (!envelope) return std::nullopt;
  return std::move(*envelope);
}

}  // namespace

std::vector<PreviewItem> read_preview(const fs::path& folder, std::string_view state) {
  auto names = queue_file_names(folder);
  if (state != "queued") std::reverse(names.begin(), names.end());
  if (names.size() > kPreviewPerFolder) names.resize(kPreviewPerFolder);

  std::vector<PreviewItem> items;
  for (const auto& name : names)
    if (auto envelope = read_envelope(folder, name)) items.push_back({std::string(state), name, std::move(*envelope)});
  return items;
}

std::vector<Json> read_envelopes_of_kind(const fs::path& folder, std::string_view kind) {
  std::vector<Json> out;
  auto entries = list_outbox(folder);
  if (!entries) return out;
  for (const OutboxEntry& entry : *entries)
    if (entry.kind == kind)
      if (auto envelope = read_envelope(folder, entry.name)) out.push_back(std::move(*envelope));
  return out;
}

std::vector<PreviewItem> read_outbox_preview(const fs::path& outbox) {
  std::vector<PreviewItem> items = read_preview(outbox, "queued");
  for (auto [sub, state] : {std::pair{"sent", "sent"}, std::pair{"rejected", "rejected"}}) {
    auto more = read_preview(outbox / sub, state);
    std::move(more.begin(), more.end(), std::back_inserter(items));
  }
  return items;
}

}  // namespace lk
