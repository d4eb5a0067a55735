// The upload queue: envelopes waiting for the website, one gzip file each in the `outbox`
// folder of the home folder, so nothing is lost while the site is away, the PC sleeps or the
// program restarts. The folder is the queue; there is no index beside it.
//
// Layout:
//   outbox/{time:020}_{kind}_{key}.json.gz    queued envelope (compact JSON, gzip)
//   outbox/{name}.subject                     the envelope's subject, UTF-8, no line end
//   outbox/sent/...      the last 30 uploads the site accepted, same names
//   outbox/rejected/...  the last 30 uploads the site refused
// The time is microseconds since 1970 (UTC), so ordering by name is ordering by age. A name
// that does not split at "_" into exactly three parts is not a queue entry.
//
// Only the engine thread writes these folders; the page's preview reads them from another
// thread and skips files that vanish under it.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/disk.h"
#include "core/json_io.h"
#include "platform/result.h"

namespace lk {

struct OutboxEntry {
  std::string name;  // with ".json.gz"
  std::string kind;
  std::string key;  // the idempotency key
  std::uint64_t size = 0;
  bool operator==(const OutboxEntry&) const = default;
};

inline constexpr std::size_t kMaxEnvelopeBytes = 524288;   // one envelope's JSON text
inline constexpr std::uint64_t kMaxQueueBytes = 67108864;  // all queue files, compressed
inline constexpr std::size_t kKeptPerFolder = 30;          // in sent/ and rejected/
inline constexpr std::size_t kPreviewPerFolder = 12;

inline std::int64_t unix_micros_now() {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

std::filesystem::path outbox_dir();  // "outbox" in the home folder

// Creates the queue folder with sent/ and rejected/; failures are ignored.
void create_outbox_folders(const std::filesystem::path& outbox);

// The queue entries sorted by name (oldest first). A missing folder holds none; a folder that
// cannot be read is an error, never an empty queue, so waiting uploads are not taken for none.
Result<std::vector<OutboxEntry>> list_outbox(const std::filesystem::path& outbox);

// The key of State::sent for an envelope: "{kind}:{subject}".
std::string sent_key(std::string_view kind, std::string_view subject);

// The compressed size of all queue files listed.
std::uint64_t queued_bytes(const std::vector<OutboxEntry>& entries);

enum class Enqueued { Queued, Skipped };

// Why an envelope was not queued, with a text for the user.
struct EnqueueError {
  enum class Kind {
    Refused,    // it never will be: too large, or its kind or key cannot name a file
    QueueFull,  // it may be once uploads make room
    Failed,     // the disk said no; it may pass
  } kind;
  std::string text;
};
using EnqueueResult = std::expected<Enqueued, EnqueueError>;

// Queues an envelope, written on `disk`, unless the same content was accepted before (`sent`
// holds this key for its kind and subject) or is already waiting. A failing disk leaves nothing
// half-written: the envelope is not queued (Failed), or it is queued without its subject file.
EnqueueResult enqueue(Disk& disk, const std::filesystem::path& outbox, const std::map<std::string, std::string>& sent,
                      std::string_view kind, std::string_view subject, std::string_view key, const Json& envelope,
                      std::int64_t now_us = unix_micros_now());

// The same with `queue`, a listing of the queue (or why it could not be read) that the call
// keeps current, so a batch of envelopes lists the folder once. Only the engine thread writes
// the queue, so the listing stays true between calls of one batch.
EnqueueResult enqueue_listed(Disk& disk, const std::filesystem::path& outbox, Result<std::vector<OutboxEntry>>& queue,
                             const std::map<std::string, std::string>& sent, std::string_view kind,
                             std::string_view subject, std::string_view key, const Json& envelope,
                             std::int64_t now_us = unix_micros_now());

// An envelope's compact JSON, compressed for the queue when it is within kMaxEnvelopeBytes.
// Making one needs nothing else, so a batch can be made ready on several threads at once and
// then queued in order.
struct PreparedEnvelope {
  std::size_t json_bytes = 0;
  Result<std::string> compressed;  // empty for an envelope over the limit
};
PreparedEnvelope prepare_envelope(const Json& envelope);

// enqueue_listed with the envelope made ready beforehand; the same checks, in the same order.
EnqueueResult enqueue_prepared(Disk& disk, const std::filesystem::path& outbox, Result<std::vector<OutboxEntry>>& queue,
                               const std::map<std::string, std::string>& sent, std::string_view kind,
                               std::string_view subject, std::string_view key, const PreparedEnvelope& prepared,
                               std::int64_t now_us = unix_micros_now());

// Moves a queue file and its subject file into `subfolder` ("sent" or "rejected"), then
// deletes the oldest there beyond kKeptPerFolder. Never fails: a file that does not move
// stays queued and is sent again, which its idempotency key makes harmless.
void move_to_folder(const std::filesystem::path& outbox, std::string_view name, std::string_view subfolder);

// The subject of a queue file in `folder`; empty when its subject file is missing.
std::string read_subject(const std::filesystem::path& folder, std::string_view name);

struct PreviewItem {
  std::string state;  // "queued", "sent" or "rejected"
  std::string file;
  Json envelope;
};

// Up to 12 envelopes of one folder: queued ones oldest first, the others newest first. Files
// that cannot be read, decompressed within the envelope limit or parsed are left out.
std::vector<PreviewItem> read_preview(const std::filesystem::path& folder, std::string_view state);

// Every envelope of one kind in a queue folder that reads, oldest first.
std::vector<Json> read_envelopes_of_kind(const std::filesystem::path& folder, std::string_view kind);

// The queue, then sent/, then rejected/.
std::vector<PreviewItem> read_outbox_preview(const std::filesystem::path& outbox);

}  // namespace lk
