#include "combatlog/parse_log_command.h"

#include <fmt/format.h>

#include <chrono>

#include "combatlog/parser.h"
#include "core/envelope.h"
#include "core/state.h"
#include "platform/platform.h"
#include "platform/shared_files.h"

namespace lk {
namespace {

// The whole file, read with full sharing so a log the game is writing can be looked at too.
Result<std::string> read_whole(const std::filesystem::path& path) {
  auto reader = platform::SharedReader::open(path);
  if (!reader) return fail(reader.error());
  std::string text;
  constexpr std::size_t kPiece = 1 << 20;
  for (;;) {
    const std::size_t kept = text.size();
    text.resize(kept + kPiece);
    auto got = reader->read_at(kept, {text.data() + kept, kPiece});
    if (!got) return fail(got.error());
    text.resize(kept + *got);
    if (*got < kPiece) return text;
  }
}

}  // namespace

int run_parse_log(const std::string& file, std::ostream& out, std::ostream& err) {
  const auto path = platform::path_from_utf8(file);
  auto text = read_whole(path);
  if (!text) {
    err << fmt::format("{}: {}\n", file, text.error());
    return 2;
  }
  const ParserData data = load_parser_data();
  const State state = load_state();
  CombatLogParser parser(data, system_local_offset());
  parser.set_file_time(platform::file_mtime_seconds(path));
  const auto records = parse_log_text(parser, *text);
  const auto uploads = build_pull_payloads(platform::path_to_utf8(path.filename()), parser.meta(), records, {},
                                           state.clock_skew_s.value_or(0), data.version);
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  for (const auto& item : uploads) out << dump_pretty(make_envelope(item, EnvelopeClient{nullptr, std::nullopt}, now)) << '\n';
  err << fmt::format("lines {} (unparsed {}, unknown events {})\n", parser.lines(), parser.unparsed(),
                     parser.unknown_events());
  return 0;
}

}  // namespace lk
