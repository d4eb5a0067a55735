#include "combatlog/parse_log_command.h"

#include <fmt/format.h>

#include <chrono>
#include <fstream>
#include <random>

#include "combatlog/parser.h"
#include "combatlog/tailer.h"
#include "core/envelope.h"
#include "core/state.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/shared_files.h"

namespace lk {
namespace {

namespace fs = std::filesystem;

// Prints the uploads of one file's records as they close, grouped as build_pull_payloads
// groups them: four pulls to an upload, and every trash segment with the first. The first
// upload is complete only at the end of the file, so the later ones wait in a temporary file
// until it is printed; memory holds at most the first upload's records and one group.
class UploadPrinter {
 public:
  UploadPrinter(std::string file_name, std::string parser_data_version, std::int64_t clock_skew_s)
      : file_name_(std::move(file_name)), parser_data_version_(std::move(parser_data_version)), clock_skew_s_(clock_skew_s) {}
  UploadPrinter(const UploadPrinter&) = delete;
  UploadPrinter& operator=(const UploadPrinter&) = delete;
  ~UploadPrinter() {
    if (later_.is_open()) later_.close();
    std::error_code ec;
    if (!later_path_.empty()) fs::remove(later_path_, ec);
  }

  Result<void> take(std::vector<ClosedRecord> records, const LogMeta& meta) {
    for (auto& record : records) {
      const bool pull = std::holds_alternative<PullSummary>(record);
      (!pull || pulls_ < kPullsPerPayload ? first_ : group_).push_back(std::move(record));
      if (pull) ++pulls_;
      if (group_.size() == kPullsPerPayload) {
        if (auto written = print_later(meta); !written) return written;
      }
    }
    return {};
  }

  Result<void> finish(const LogMeta& meta, std::ostream& out) {
    if (auto written = print_later(meta); !written) return written;
    print(first_, meta, out);
    if (later_.is_open()) {
      later_.seekg(0);
      out << later_.rdbuf();
    }
    return {};
  }

 private:
  void print(const std::vector<ClosedRecord>& records, const LogMeta& meta, std::ostream& to) const {
    for (const auto& item : build_pull_payloads(file_name_, meta, records, {}, clock_skew_s_, parser_data_version_))
      to << dump_pretty(make_envelope(item, EnvelopeClient{nullptr, std::nullopt}, now_)) << '\n';
  }

  Result<void> print_later(const LogMeta& meta) {
    if (group_.empty()) return {};
    if (!later_.is_open()) {
      later_path_ = fs::temp_directory_path() / fmt::format("larkspur-parse-log-{:016x}.json", std::random_device{}() *
                                                                                                 0x100000001ull);
      later_.open(later_path_, std::ios::in | std::ios::out | std::ios::trunc | std::ios::binary);
      if (!later_) return fail(fmt::format("cannot write {}", platform::path_to_utf8(later_path_)));
    }
    print(group_, meta, later_);
    group_.clear();
    if (!later_) return fail(fmt::format("cannot write {}", platform::path_to_utf8(later_path_)));
    return {};
  }

  std::string file_name_;
  std::string parser_data_version_;
  std::int64_t clock_skew_s_ = 0;
  std::int64_t now_ = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  std::vector<ClosedRecord> first_;  // the first pulls and every trash segment
  std::vector<ClosedRecord> group_;  // the pulls after them, until a group is full
  std::size_t pulls_ = 0;
  fs::path later_path_;
  std::fstream later_;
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
