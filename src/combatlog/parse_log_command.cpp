#include "combatlog/parse_log_command.h"

#include <fmt/format.h>

#include <chrono>
#include <fstream>
#include <random>

#include "combatlog/parser.h"
#include "combatlog/tailer.h"
#include "core/envelope.h"
#include "core/json_writer.h"
#include "core/state.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/shared_files.h"

namespace lk {
namespace {

namespace fs = std::filesystem;

// A temporary file of this run, removed with the object.
class ScratchFile {
 public:
  explicit ScratchFile(std::string_view role) : role_(role) {}
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  ~ScratchFile() {
    if (file_.is_open()) file_.close();
    std::error_code ec;
    if (!path_.empty()) fs::remove(path_, ec);
  }

  Result<std::ostream*> stream() {
    if (!file_.is_open()) {
      path_ = fs::temp_directory_path() /
              fmt::format("larkspur-parse-log-{}-{:016x}.json", role_, std::random_device{}() * 0x100000001ull);
      file_.open(path_, std::ios::in | std::ios::out | std::ios::trunc | std::ios::binary);
    }
    if (auto ok = written(); !ok) return fail(ok.error());
    return &file_;
  }
  Result<void> written() const {
    if (!file_) return fail(fmt::format("cannot write {}", platform::path_to_utf8(path_)));
    return {};
  }
  // Hands the whole content to `use` in pieces.
  template <class Use>
  Result<void> read(Use use) {
    if (!file_.is_open()) return {};
    file_.flush();
    if (auto ok = written(); !ok) return ok;
    file_.seekg(0);
    std::string piece(1 << 20, '\0');
    while (file_.read(piece.data(), static_cast<std::streamsize>(piece.size())) || file_.gcount() > 0)
      use(std::string_view(piece.data(), static_cast<std::size_t>(file_.gcount())));
    if (file_.bad()) return fail(fmt::format("cannot read {}", platform::path_to_utf8(path_)));
    file_.clear();
    return {};
  }

 private:
  std::string role_;
  fs::path path_;
  std::fstream file_;
};

// Prints the uploads of one file's records as they close, grouped as build_pull_payloads
// groups them: four pulls to an upload, and every trash segment with the first. The first
// upload is complete only at the end of the file, so its trash entries and the later uploads
// (compact) wait in temporary files until it is printed; memory holds the first four pulls and
// one group. The uploads are written as text straight from the records.
class UploadPrinter {
 public:
  UploadPrinter(std::string file_name, std::string parser_data_version, std::int64_t clock_skew_s)
      : file_name_(std::move(file_name)), text_(file_name_, clock_skew_s, parser_data_version) {}

  Result<void> take(std::vector<ClosedRecord> records, const LogMeta& meta) {
    for (auto& record : records) {
      if (auto* trash = std::get_if<TrashSummary>(&record)) {
        if (auto added = add_trash(*trash); !added) return added;
        continue;
      }
      auto& pull = std::get<PullSummary>(record);
      (first_.size() < kPullsPerPayload ? first_ : group_).push_back(std::move(pull));
      if (group_.size() == kPullsPerPayload) {
        if (auto written = keep_later(meta); !written) return written;
      }
    }
    return {};
  }

  Result<void> finish(const LogMeta& meta, std::ostream& out) {
    if (auto written = keep_later(meta); !written) return written;
    PrettyJson pretty(out);
    if (!first_.empty() || !first_trash_key_.empty()) {
      std::string first_pull_key;
      const std::string head = text_.head(first_, meta, first_pull_key);
      ContentKeyHasher key(kPullSummariesKind);
      key.update(head);
      if (auto read = trash_.read([&](std::string_view piece) { key.update(piece); }); !read) return read;
      key.update(PullPayloadText::kTail);
      const auto envelope =
          envelope_text(item(first_pull_key.empty() ? first_trash_key_ : first_pull_key, key.finish()), {}, now_);
      pretty.feed(envelope.before);
      pretty.feed(head);
      if (auto read = trash_.read([&](std::string_view piece) { pretty.feed(piece); }); !read) return read;
      pretty.feed(PullPayloadText::kTail);
      pretty.feed(envelope.after);
      pretty.feed("\n");
    }
    auto printed = later_.read([&](std::string_view piece) { pretty.feed(piece); });
    pretty.flush();
    return printed;
  }

 private:
  UploadItem item(const std::string& first_key, std::string idempotency_key) const {
    UploadItem item;
    item.kind = kPullSummariesKind;
    item.subject = fmt::format("{}#{}", file_name_, first_key);
    item.idempotency_key = std::move(idempotency_key);
    return item;
  }

  Result<void> add_trash(const TrashSummary& trash) {
    auto to = trash_.stream();
    if (!to) return fail(to.error());
    std::string key;
    const std::string entry = text_.trash_entry(trash, key);
    if (first_trash_key_.empty()) first_trash_key_ = key;
    else **to << ',';
    **to << entry;
    return {};
  }

  // The group's upload as compact text and a line break, indented when it is printed.
  Result<void> keep_later(const LogMeta& meta) {
    if (group_.empty()) return {};
    auto to = later_.stream();
    if (!to) return fail(to.error());
    std::string first_key;
    std::string payload = text_.head(group_, meta, first_key);
    payload += PullPayloadText::kTail;
    const auto envelope = envelope_text(item(first_key, content_key_of_text(kPullSummariesKind, payload)), {}, now_);
    **to << envelope.before << payload << envelope.after << '\n';
    group_.clear();
    return later_.written();
  }

  std::string file_name_;
  PullPayloadText text_;
  std::int64_t now_ = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  std::vector<PullSummary> first_;  // the first pulls
  std::vector<PullSummary> group_;  // the pulls after them, until a group is full
  std::string first_trash_key_;     // empty until a trash segment came
  ScratchFile trash_{"trash"};      // the first upload's trash entries, joined by commas
  ScratchFile later_{"later"};      // the later uploads, one a line
};

// The whole file, read in pieces as the tailer reads a log (with full sharing, so a log the
// game is writing can be looked at too), each piece's closed records handed on at once.
Result<void> parse_file(LogTail& tail, const fs::path& path, UploadPrinter& printer) {
  auto reader = platform::SharedReader::open(path);
  if (!reader) return fail(reader.error());
  for (;;) {
    const std::uint64_t before = tail.read_position;
    if (auto fed = feed_from(*reader, tail, kTailReadPiece); !fed) return fed;
    if (auto taken = printer.take(tail.parser.take_closed(), tail.parser.meta()); !taken) return taken;
    if (tail.read_position - before < kTailReadPiece) break;
  }
  finish_tail(tail, tail.read_position);
  return printer.take(tail.parser.take_closed(), tail.parser.meta());
}

}  // namespace

int run_parse_log(const std::string& file, std::ostream& out, std::ostream& err) {
  const auto path = platform::path_from_utf8(file);
  const ParserData data = load_parser_data();
  const State state = load_state();
  UploadPrinter printer(platform::path_to_utf8(path.filename()), data.version, state.clock_skew_s.value_or(0));
  LogTail tail{CombatLogParser(data, system_local_offset()), 0, {}};
  // Year-less time stamps take their year from the log file's last-write time.
  tail.parser.set_file_time(platform::file_mtime_seconds(path));
  auto parsed = parse_file(tail, path, printer);
  if (parsed) parsed = printer.finish(tail.parser.meta(), out);
  if (!parsed) {
    err << fmt::format("{}: {}\n", file, parsed.error());
    return 2;
  }
  const CombatLogParser& parser = tail.parser;
  err << fmt::format("lines {} (unparsed {}, unknown events {})\n", parser.lines(), parser.unparsed(),
                     parser.unknown_events());
  return 0;
}

}  // namespace lk
