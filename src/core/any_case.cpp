#include "core/any_case.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "core/ascii.h"
#include "core/log.h"
#include "platform/paths.h"

namespace lk {
namespace {

namespace fs = std::filesystem;

// The entries of `dir` spelled like `name` in any letter case, sorted.
std::vector<fs::path> spellings(const fs::path& dir, std::string_view name) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (ascii_iequals(platform::path_to_utf8(it->path().filename()), name)) out.push_back(it->path());
  std::ranges::sort(out);
  return out;
}

// True the first time this process looks `used` up: only then is its folder listed for other
// spellings, so the engine's frequent look-ups stay one stat each.
bool first_look(const fs::path& used) {
  static std::mutex mutex;
  static std::set<fs::path> seen;
  std::lock_guard lock(mutex);
  return seen.insert(used).second;
}

// Says that the game does not see the other spellings in `found`. A system that ignores
// letter case itself lists the one entry under its own spelling, which is then no other.
void note_other_spellings(const fs::path& used, const std::vector<fs::path>& found) {
  if (std::ranges::find(found, used) == found.end()) return;
  const std::string name = platform::path_to_utf8(used.filename());
  for (const fs::path& other : found)
    if (other != used)
      log_warn("{} is there beside {}; the game uses {}, and so does Larkspur", platform::path_to_utf8(other), name, name);
}

}  // namespace

bool exists_here(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

fs::path child_any_case(const fs::path& dir, std::string_view name) {
  fs::path exact = dir / platform::path_from_utf8(name);
  if (exists_here(exact)) {
    if (first_look(exact)) note_other_spellings(exact, spellings(dir, name));
    return exact;
  }
  auto found = spellings(dir, name);
  if (found.empty()) return exact;
  if (found.size() > 1 && first_look(found.front())) note_other_spellings(found.front(), found);
  return found.front();
}

fs::path path_any_case(const fs::path& dir, std::initializer_list<std::string_view> parts) {
  fs::path out = dir;
  bool on_disk = true;
  for (std::string_view part : parts) {
    if (on_disk) {
      out = child_any_case(out, part);
      on_disk = exists_here(out);
    } else {
      out /= platform::path_from_utf8(part);
    }
  }
  return out;
}

}  // namespace lk
