// The upload batch: sends queued envelopes to the website one by one, oldest first, and sorts
// each into sent/ or rejected/ by the site's answer. A batch ends early when the site cannot
// be reached, refuses the key or asks for a pause; the engine's timers (UploadTimers) then
// hold the next batch back. Runs on the engine thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/locked.h"
#include "core/state.h"
#include "core/status.h"
#include "platform/result.h"
#include "site/api.h"

namespace lk {

inline constexpr std::size_t kBatchSize = 25;
inline constexpr std::uint64_t kMaxUploadBytes = 262144;  // compressed, on the wire
inline constexpr std::int64_t kFirstRetryDelay = 30;      // after an unreachable site, doubling...
inline constexpr std::int64_t kMaxRetryDelay = 1800;      // ...up to this
inline constexpr std::int64_t kKeyRefusedPause = 3600;
inline constexpr std::int64_t kMinBusyPause = 10;
inline constexpr std::int64_t kMaxBusyPause = 3600;
inline constexpr std::int64_t kOptInRefetchGap = 3601;
inline constexpr std::int64_t kTalentsRefetchGap = 301;

// How long guild-bank envelopes are held back after the site refused one with not_officer.
// Officer rights change rarely and by hand on the site, so asking again once a day is enough:
// a promoted player's bank follows within a day, while a non-officer's PC stops queueing a
// bank record the site will refuse every time the game saves.
inline constexpr std::int64_t kGuildbankHoldBack = 86400;

// The engine's back-off, kept in memory only: after a restart the first batch runs at once.
struct UploadTimers {
  std::int64_t next_attempt_at = 0;  // Unix seconds
  std::int64_t retry_delay = kFirstRetryDelay;
  // The last error a refused key put in the status, until a later batch shows the site takes
  // the key again.
  std::optional<std::string> key_refusal_shown;

  bool due(std::int64_t now) const { return now >= next_attempt_at; }
  // UploadNow and a changed key end any wait; the back-off length stays as it was.
  void retry_now() { next_attempt_at = 0; }
};

// Work that belongs to other modules and runs after a batch when its answers ask for it. Each
// returns a text for the user or the failure's text; an empty function is skipped.
struct UploadFollowUps {
  std::function<Result<std::string>()> fetch_site_settings;  // after a not_opted_in refusal
  std::function<Result<std::string>()> fetch_talent_plans;   // after a newer talents_rev
};

struct UploadBatch {
  SiteClient& client;
  std::string key;  // the upload key
  std::filesystem::path outbox;
  State& state;
  UploadTimers& timers;
  Locked<Status>& status;
  UploadFollowUps follow_ups;
};

struct BatchResult {
  std::size_t accepted = 0;  // duplicates not included
  std::size_t duplicates = 0;
  std::vector<std::string> refusals;  // "{kind} {subject}: {message or code}"
  std::optional<std::int64_t> talents_rev;  // the highest the site reported
  bool not_opted_in = false;
  std::optional<ApiError> stopped_by;
  bool state_changed = false;  // State was written; the engine saves it when due
};

// The site's answer to one upload that it took.
struct UploadReply {
  bool duplicate = false;
  std::optional<std::int64_t> talents_rev;
};

// Posts one queue file's bytes as they are (gzip of the envelope).
ApiResult<UploadReply> post_upload(SiteClient& client, std::string_view key, std::string_view kind,
                                   std::string_view idempotency_key, std::string gzip_bytes);

// One batch of at most kBatchSize queue files, then its follow-up: fetches the answers asked
// for, updates the status and the timers. The engine calls it only when uploads are not
// paused, a key is stored, `now` has reached next_attempt_at and the queue is not empty.
BatchResult run_upload_batch(const UploadBatch& batch, std::int64_t now);

}  // namespace lk
