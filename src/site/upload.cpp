#include "site/upload.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <ctime>

#include "core/json_fields.h"
#include "core/log.h"
#include "core/utc_time.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "site/outbox.h"

namespace lk {
namespace {

std::string local_hhmm(std::int64_t unix_seconds) {
  return fmt::format("{:%H:%M}", local_tm(unix_seconds));
}

// What happened to one queue file.
struct Outcome {
  enum class Kind { Accepted, Duplicate, Refused, Stop, Unreadable } kind;
  UploadReply reply;
  ApiError::Refused refusal;
  std::optional<ApiError> stop;
};

Outcome upload_entry(const UploadBatch& batch, const OutboxEntry& entry) {
  auto bytes = platform::read_file(batch.outbox / platform::path_from_utf8(entry.name));
  if (!bytes) return {Outcome::Kind::Unreadable, {}, {}, {}};
  if (bytes->size() > kMaxUploadBytes)
    return {Outcome::Kind::Refused, {}, {413, "too_large", fmt::format("{} bytes compressed", bytes->size())}, {}};

  auto reply = post_upload(batch.client, batch.key, entry.kind, entry.key, std::move(*bytes));
  if (reply) return {reply->duplicate ? Outcome::Kind::Duplicate : Outcome::Kind::Accepted, *reply, {}, {}};
  if (const auto* refused = reply.error().as<ApiError::Refused>())
    return {Outcome::Kind::Refused, {}, *refused, {}};
  return {Outcome::Kind::Stop, {}, {}, reply.error()};
}

void follow_up_fetches(const UploadBatch& batch, const BatchResult& result, std::int64_t now, bool& state_changed) {
  State& state = batch.state;
  if (result.not_opted_in && batch.follow_ups.fetch_site_settings && now - state.opt_in_refetch_at >= kOptInRefetchGap) {
    state.opt_in_refetch_at = now;
    state_changed = true;
    if (auto fetched = batch.follow_ups.fetch_site_settings(); !fetched) log_info("settings: {}", fetched.error());
  }
  if (result.talents_rev && *result.talents_rev > state.talents_rev_seen && batch.follow_ups.fetch_talent_plans &&
      now - state.talents_fetched_at >= kTalentsRefetchGap) {
    if (auto fetched = batch.follow_ups.fetch_talent_plans()) {
      log_info("talent plans rev {} written (upload reply)", *result.talents_rev);
    } else {
      state.talents_fetched_at = now;
      state_changed = true;
      log_info("talent plans: {}", fetched.error());
    }
  }
}

void mark_finished_logs_uploaded(State& state, bool& state_changed) {
  for (auto& [path, log] : state.logs) {
    if (log.finished && !log.uploaded) {
      log.uploaded = true;
      state_changed = true;
    }
  }
}

}  // namespace

ApiResult<UploadReply> post_upload(SiteClient& client, std::string_view key, std::string_view kind,
                                   std::string_view idempotency_key, std::string gzip_bytes) {
  auto answer = client.send({.method = "POST",
                             .path = "/api/upload",
                             .key = std::string(key),
                             .headers = {{"Content-Type", "application/json"},
                                         {"Content-Encoding", "gzip"},
                                         {"Idempotency-Key", std::string(idempotency_key)},
                                         {"X-LK-Kind", std::string(kind)}},
                             .body = std::move(gzip_bytes)});
  if (!answer) return std::unexpected(answer.error());
  const Json& body = answer->body;
  if (answer->status >= 200 && answer->status <= 202) {
    UploadReply reply;
    if (body.is_object()) {
      if (auto d = body.find("duplicate"); d != body.end() && d->is_boolean()) reply.duplicate = d->get<bool>();
      if (auto rev = body.find("talents_rev"); rev != body.end()) reply.talents_rev = json_to_i64(*rev);
    }
    return reply;
  }
  ApiError error = error_from_answer(answer->status, body);
  if (const auto* refused = error.as<ApiError::Refused>(); refused && refused->status == 409 && refused->code == "duplicate")
    return UploadReply{.duplicate = true, .talents_rev = std::nullopt};
  return std::unexpected(std::move(error));
}

BatchResult run_upload_batch(const UploadBatch& batch, std::int64_t now) {
  BatchResult result;
  // The engine shows a queue that cannot be read; a batch then has nothing to send.
  auto entries = list_outbox(batch.outbox).value_or(std::vector<OutboxEntry>{});
  if (entries.size() > kBatchSize) entries.resize(kBatchSize);

  for (const auto& entry : entries) {
    Outcome outcome = upload_entry(batch, entry);
    if (outcome.kind == Outcome::Kind::Unreadable) continue;
    if (outcome.kind == Outcome::Kind::Stop) {
      result.stopped_by = std::move(outcome.stop);
      break;
    }
    const std::string subject = read_subject(batch.outbox, entry.name);
    if (outcome.kind == Outcome::Kind::Refused) {
      const auto& r = outcome.refusal;
      log_warn("upload {} {} refused: {} {} {}", entry.kind, subject, r.status, r.code, r.message);
      result.refusals.push_back(fmt::format("{} {}: {}", entry.kind, subject, r.message.empty() ? r.code : r.message));
      if (r.code == "not_opted_in") result.not_opted_in = true;
      if (r.code == "not_officer" && entry.kind == "guildbank")
        batch.state.guildbank_denied_until = now + kGuildbankHoldBack;
      move_to_folder(batch.outbox, entry.name, "rejected");
      continue;
    }
    if (outcome.kind == Outcome::Kind::Duplicate) ++result.duplicates;
    else ++result.accepted;
    if (outcome.reply.talents_rev)
      result.talents_rev = std::max(result.talents_rev.value_or(*outcome.reply.talents_rev), *outcome.reply.talents_rev);
    if (!subject.empty()) batch.state.sent[sent_key(entry.kind, subject)] = entry.key;
    move_to_folder(batch.outbox, entry.name, "sent");
  }

  bool state_changed = result.accepted + result.duplicates + result.refusals.size() > 0;
  follow_up_fetches(batch, result, now, state_changed);

  const std::string hhmm = local_hhmm(now);
  UploadTimers& timers = batch.timers;
  // Any answer but a stop means the site took the key: a refusal shown for it earlier is no
  // longer true, even when the answers were only duplicates or refusals of the content.
  const bool key_taken_again = !result.stopped_by && state_changed && timers.key_refusal_shown;
  batch.status.with([&](Status& s) {
    s.sent_this_run += result.accepted;
    if (result.accepted > 0) {
      s.last_upload_at = hhmm;
      s.last_error.reset();
    } else if (key_taken_again && s.last_error == timers.key_refusal_shown) {
      s.last_error.reset();
    }
    s.rejected.insert(s.rejected.end(), result.refusals.begin(), result.refusals.end());
    if (s.rejected.size() > kMaxRejectedLines)
      s.rejected.erase(s.rejected.begin(), s.rejected.end() - static_cast<std::ptrdiff_t>(kMaxRejectedLines));
  });

  if (!result.stopped_by) {
    timers.retry_delay = kFirstRetryDelay;
    if (state_changed) timers.key_refusal_shown.reset();
    if (const auto left = list_outbox(batch.outbox); left && left->empty())
      mark_finished_logs_uploaded(batch.state, state_changed);
  } else if (const auto* refused = result.stopped_by->as<ApiError::KeyRefused>()) {
    timers.next_attempt_at = now + kKeyRefusedPause;
    timers.key_refusal_shown =
        fmt::format("Your upload key was refused ({}). Pair again from {}/me/app.", refused->text, batch.client.site());
    set_last_error(batch.status, *timers.key_refusal_shown);
  } else if (const auto* busy = result.stopped_by->as<ApiError::Busy>()) {
    const auto pause = static_cast<std::int64_t>(
        std::clamp<std::uint64_t>(busy->retry_after_s, kMinBusyPause, kMaxBusyPause));
    timers.next_attempt_at = now + pause;
    log_info("site busy, retrying in {}s {}", busy->retry_after_s, busy->message);
  } else {
    timers.next_attempt_at = now + timers.retry_delay;
    timers.retry_delay = std::min(timers.retry_delay * 2, kMaxRetryDelay);
    const std::string text = result.stopped_by->display();
    batch.status.with([&](Status& s) { s.last_error = text; });
  }
  result.state_changed = state_changed;
  return result;
}

}  // namespace lk
