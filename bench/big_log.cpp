#include "big_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "combatlog/timestamp.h"

namespace lk::bench {
namespace {

// "10/30/2026 21:00:00.0000" or "4/10 21:40:00.880" moved forward by `shift_ms`, in the same
// shape (a date without a year is taken in 2026 and written without one; fraction digits past
// the milliseconds and an offset are kept).
std::string shifted_stamp(std::string_view stamp, std::int64_t shift_ms) {
  int mo = 0, d = 0, y = 2026, h = 0, mi = 0, s = 0, used = 0;
  const std::string text(stamp);
  const bool has_year = std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(text.find(' ')), '/') == 2;
  if (has_year) std::sscanf(text.c_str(), "%d/%d/%d %d:%d:%d.%n", &mo, &d, &y, &h, &mi, &s, &used);
  else std::sscanf(text.c_str(), "%d/%d %d:%d:%d.%n", &mo, &d, &h, &mi, &s, &used);
  const int ms = std::atoi(text.substr(static_cast<std::size_t>(used), 3).c_str());
  const std::string rest = text.substr(static_cast<std::size_t>(used) + 3);  // more digits, an offset
  std::int64_t t = (lk::days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s) * 1000 + ms + shift_ms;
  std::int64_t days = t / 86400000, of_day = t % 86400000;
  // Civil date from days since 1970.
  days += 719468;
  const std::int64_t era = days / 146097, doe = days - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1), month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  const int year = static_cast<int>(yoe + era * 400 + (month <= 2));
  char date[24];
  if (has_year) std::snprintf(date, sizeof date, "%d/%d/%d", month, day, year);
  else std::snprintf(date, sizeof date, "%d/%d", month, day);
  char out[64];
  std::snprintf(out, sizeof out, "%s %02d:%02d:%02d.%03d%s", date, static_cast<int>(of_day / 3600000),
                static_cast<int>(of_day / 60000 % 60), static_cast<int>(of_day / 1000 % 60),
                static_cast<int>(of_day % 1000), rest.c_str());
  return out;
}

// Renumbers the spawn part (the last 10 hex digits) of every creature GUID in the line.
void renumber_creatures(std::string& line, unsigned round) {
  for (std::size_t at = line.find("Creature-"); at != std::string::npos; at = line.find("Creature-", at + 1)) {
    std::size_t dash = at;
    for (int i = 0; i < 6 && dash != std::string::npos; ++i) dash = line.find('-', dash + 1);
    if (dash == std::string::npos || dash + 11 > line.size()) continue;
    char hex[11];
    const auto spawn = static_cast<unsigned>(std::stoul(line.substr(dash + 1, 10), nullptr, 16));
    std::snprintf(hex, sizeof hex, "%010X", spawn + round * 0x1000u);
    line.replace(dash + 1, 10, hex);
  }
}

}  // namespace

std::filesystem::path make_big_log(std::string_view source, const char* name, std::int64_t span_ms,
                                   std::uint64_t target) {
  auto path = std::filesystem::temp_directory_path() /
              ("lk-bench-combatlog-" + std::string(name) + "-" + std::to_string(::getpid()) + ".txt");
  std::ofstream out(path, std::ios::binary);
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start < source.size();) {
    const std::size_t nl = source.find('\n', start);
    lines.push_back(source.substr(start, nl - start));
    start = nl + 1;
  }
  std::uint64_t written = 0;
  std::string line;
  for (unsigned round = 0; written < target; ++round) {
    for (std::string_view l : lines) {
      const std::size_t gap = l.find("  ");
      line = shifted_stamp(l.substr(0, gap), round * span_ms);
      line.append(l.substr(gap));
      if (round > 0) renumber_creatures(line, round);
      line.push_back('\n');
      out.write(line.data(), static_cast<std::streamsize>(line.size()));
      written += line.size();
    }
  }
  out.close();
  // Written back to disk before any timing, so the kernel's writeback does not share the
  // timed passes.
  const int fd = ::open(path.c_str(), O_RDONLY);
  ::fsync(fd);
  ::close(fd);
  return path;
}

}  // namespace lk::bench
