#include "install/self_test.h"

#include <fmt/format.h>
#include <zstd.h>

#include <variant>

#include "updates/carried.h"
#include "build_config.h"
#include "combatlog/parser.h"
#include "combatlog/sample_log.h"
#include "core/gzip.h"
#include "core/release_key.h"
#include "game/savedvars.h"
#include "platform/primitives.h"
#include "site/crypto.h"
#include "site/recovery.h"

namespace lk {
namespace {

struct Outcome {
  bool passed = false;
  std::string detail;
};

Outcome release_key() {
  std::string hex;
  for (std::uint8_t b : kReleasePublicKey) hex += fmt::format("{:02x}", b);
  return {platform::ed25519_public_key_loads(kReleasePublicKey), hex.substr(0, 16)};
}

Outcome combat_log_parser(std::string_view log) {
  CombatLogParser parser(builtin_parser_data(), system_local_offset());
  std::size_t pulls = 0;
  for (const auto& record : parse_log_text(parser, log)) pulls += std::holds_alternative<PullSummary>(record);
  return {pulls == 3, fmt::format("{} pulls", pulls)};
}

Outcome saved_variables_reader() {
  auto tree = sv::parse_file(R"(X = {a = {1, 2, "x\"y"}, [16] = true})");
  if (!tree) return {false, tree.error().text()};
  const auto values = tree->root().get("X").get("a").items();
  return {values.size() >= 3 && values[2].as_string() == "x\"y", ""};
}

Outcome private_data_encryption() {
  PrivateKey key;
  if (auto drawn = platform::random_bytes(key.bytes); !drawn) return {false, drawn.error()};
  auto sealed = seal_private(key, "A-B", platform::as_bytes("secret"));
  if (!sealed) return {false, sealed.error()};
  const SealedBlob& blob = *sealed;
  auto read_back = parse_recovery_code(make_recovery_code(key));
  if (!read_back) return {false, read_back.error()};
  const std::string id = key_id(*read_back);
  if (blob.alg != "A256GCM" || blob.kid != id) return {false, id};
  auto opened = open_sealed(*read_back, blob);
  return {opened && std::string(opened->begin(), opened->end()) == "secret", id};
}

Outcome gzip_round_trip() {
  constexpr std::string_view text = "hello hello hello";
  auto packed = gzip_compress(text);
  if (!packed) return {false, packed.error()};
  auto unpacked = gzip_decompress(*packed, 100);
  if (!unpacked) return {false, unpacked.error()};
  return {*unpacked == text, ""};
}

Outcome zstd_round_trip() {
  constexpr std::string_view text = "log log log";
  std::string packed(ZSTD_compressBound(text.size()), '\0');
  const std::size_t packed_size = ZSTD_compress(packed.data(), packed.size(), text.data(), text.size(), 9);
  if (ZSTD_isError(packed_size)) return {false, ZSTD_getErrorName(packed_size)};
  std::string unpacked(text.size() + 1, '\0');
  const std::size_t unpacked_size = ZSTD_decompress(unpacked.data(), unpacked.size(), packed.data(), packed_size);
  if (ZSTD_isError(unpacked_size)) return {false, ZSTD_getErrorName(unpacked_size)};
  unpacked.resize(unpacked_size);
  return {unpacked == text, ""};
}

// Both carried addons, or none at all (a build without them); exactly one means the packing
// went wrong.
Outcome bundled_addons() {
  std::vector<std::string> entries;
  for (const auto& package : carried_packages())
    entries.push_back(fmt::format("{} {}", package.spec.name, package.spec.version));
  return {entries.size() != 1, fmt::format("{}", fmt::join(entries, ", "))};
}

}  // namespace

SelfTestInputs built_in_self_test_inputs() { return {sample_raid_log(), platform::check_system_libraries}; }

int run_self_test(std::ostream& out, const SelfTestInputs& inputs) {
  bool all_passed = true;
  auto report = [&](std::string_view name, const Outcome& outcome) {
    all_passed = all_passed && outcome.passed;
    out << fmt::format("{} {}{}\n", outcome.passed ? "ok  " : "FAIL", name,
                       outcome.detail.empty() ? "" : fmt::format(" ({})", outcome.detail));
  };
  report("release key", release_key());
  report("combat log parser", combat_log_parser(inputs.combat_log));
  report("saved variables reader", saved_variables_reader());
  report("private-data encryption", private_data_encryption());
  report("gzip", gzip_round_trip());
  report("zstd", zstd_round_trip());
  const platform::LibraryCheck libraries = inputs.libraries();
  report(libraries.name, {libraries.passed, libraries.detail});
  report("bundled addons", bundled_addons());
  out << fmt::format("self-test {} {}\n", all_passed ? "ok" : "FAILED", build::kVersion) << std::flush;
  return all_passed ? 0 : 1;
}

}  // namespace lk
