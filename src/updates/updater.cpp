#include "updates/updater.h"

#include <fmt/format.h>

#include <chrono>
#include <system_error>

#include "updates/addon_folder.h"
#include "updates/packages.h"
#include "core/json_io.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/programs.h"

namespace lk {
namespace {

namespace fs = std::filesystem;

// The self-test of a sound build takes a second or two; a hung one must not hang the engine.
constexpr std::chrono::minutes kSelfTestTimeout{5};

// "Larkspur.exe" -> "Larkspur.new.exe"; "larkspur" -> "larkspur.new".
fs::path sibling(const fs::path& install_dir, std::string_view tag) {
  fs::path name = platform::path_from_utf8(platform::program_file_name());
  fs::path out = name.stem();
  out += fmt::format(".{}", tag);
  out += name.extension();
  return install_dir / out;
}

// The last line of a program's output, without its line break; invalid UTF-8 replaced.
std::string last_line(std::string_view out) {
  if (out.ends_with('\n')) out.remove_suffix(1);
  if (out.ends_with('\r')) out.remove_suffix(1);
  auto start = out.rfind('\n');
  std::string line(start == std::string_view::npos ? out : out.substr(start + 1));
  // A round trip through the JSON writer's replacing mode mends invalid sequences.
  return Json::parse(dump_compact(Json(line))).get<std::string>();
}

// The self-test's summary line, "self-test ok {version}", is its last; its last word must be
// the promised version itself ("1.5.10" does not pass for "1.5.1").
bool proves_version(std::string_view out, std::string_view version) {
  std::string line = last_line(out);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
  const auto space = line.find_last_of(" \t");
  return space != std::string::npos && std::string_view(line).substr(space + 1) == version;
}

Result<void> swap_and_start(std::string_view program, std::string_view version, const fs::path& install_dir) {
  std::error_code ec;
  fs::create_directories(install_dir, ec);
  if (ec) return fail(ec.message());

  const fs::path installed = installed_program(install_dir), fresh = new_program(install_dir),
                 old = old_program(install_dir);
  if (auto written = platform::write_program_file(fresh, program); !written)
    return fail(fmt::format("cannot write the update: {}", written.error()));

  auto run = platform::run_and_capture({platform::path_to_utf8(fresh), "--self-test"}, {}, kSelfTestTimeout);
  if (!run) return fail(fmt::format("the update did not start: {}", run.error()));
  if (run->exit_code != 0 || !proves_version(run->out, version)) {
    fs::remove(fresh, ec);
    return fail(fmt::format("the update failed its self-test: {}", last_line(run->out)));
  }

  fs::remove(old, ec);
  const bool had_installed = fs::exists(fs::symlink_status(installed, ec));
  if (had_installed) {
    // The running program's file may be renamed.
    if (auto aside = platform::rename_path(installed, old); !aside)
      return fail(fmt::format("cannot move the running app aside: {}", aside.error()));
  }
  fs::rename(fresh, installed, ec);
  if (ec) {
    const std::string why = ec.message();
    std::error_code ignored;
    if (had_installed) fs::rename(old, installed, ignored);
    return fail(fmt::format("cannot put the update in place: {}", why));
  }
  return platform::start_detached({platform::path_to_utf8(installed), "--updated-from", std::string(running_version())});
}

}  // namespace

fs::path installed_program(const fs::path& install_dir) {
  return install_dir / platform::path_from_utf8(platform::program_file_name());
}
fs::path new_program(const fs::path& install_dir) { return sibling(install_dir, "new"); }
fs::path old_program(const fs::path& install_dir) { return sibling(install_dir, "old"); }

Result<void> hand_over_update(std::string_view program, std::string_view version, const UpdatePlaces& places) {
  Result<void> result = swap_and_start(program, version, places.install_dir);
  remove_folder(places.work_dir);
  return result;
}

}  // namespace lk
