// Writing a crash report's text without the heap, locale or stdio: fixed buffers and plain
// digit arithmetic, so both backends' handlers can use it in a process that has faulted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace lk::platform::crash_text {

// Appends to a fixed buffer, silently cutting what does not fit.
class Line {
 public:
  Line(char* buffer, std::size_t capacity) : buf_(buffer), cap_(capacity) {}

  Line& text(std::string_view s) {
    for (char c : s) put(c);
    return *this;
  }
  Line& decimal(std::uint64_t v, int min_digits = 1) {
    char digits[20];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0 && n < 20);
    for (int i = n; i < min_digits; ++i) put('0');
    while (n > 0) put(digits[--n]);
    return *this;
  }
  Line& hex(std::uint64_t v) {
    text("0x");
    bool started = false;
    for (int shift = 60; shift >= 0; shift -= 4) {
      const int d = static_cast<int>((v >> shift) & 0xF);
      if (d != 0 || started || shift == 0) {
        put("0123456789abcdef"[d]);
        started = true;
      }
    }
    return *this;
  }
  std::string_view view() const { return {buf_, len_}; }
  std::size_t size() const { return len_; }

 private:
  void put(char c) {
    if (len_ < cap_) buf_[len_++] = c;
  }
  char* buf_;
  std::size_t cap_;
  std::size_t len_ = 0;
};

struct CivilTime {
  std::int64_t year;
  unsigned month, day, hour, minute, second;
};

// UTC calendar time of seconds since 1970 (Howard Hinnant's days-to-civil).
constexpr CivilTime civil_from_unix(std::int64_t seconds) {
  std::int64_t days = seconds / 86400;
  std::int64_t rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0);
  return {y, m, d, static_cast<unsigned>(rest / 3600), static_cast<unsigned>(rest / 60 % 60),
          static_cast<unsigned>(rest % 60)};
}

// "crash-YYYYMMDD-HHMMSS-PID" for a fault at `seconds` (UTC), without the extension.
inline void report_stem(Line& out, std::int64_t seconds, std::uint64_t pid) {
  const CivilTime t = civil_from_unix(seconds);
  out.text("crash-").decimal(static_cast<std::uint64_t>(t.year), 4).decimal(t.month, 2).decimal(t.day, 2);
  out.text("-").decimal(t.hour, 2).decimal(t.minute, 2).decimal(t.second, 2).text("-").decimal(pid);
}

// The report's first two lines, each ending in "\n".
inline void report_head(Line& out, std::string_view version, std::int64_t seconds) {
  const CivilTime t = civil_from_unix(seconds);
  out.text("Larkspur ").text(version).text(" stopped unexpectedly\n");
  out.text("time: ").decimal(static_cast<std::uint64_t>(seconds)).text(" (");
  out.decimal(static_cast<std::uint64_t>(t.year), 4).text("-").decimal(t.month, 2).text("-").decimal(t.day, 2);
  out.text(" ").decimal(t.hour, 2).text(":").decimal(t.minute, 2).text(":").decimal(t.second, 2).text(" UTC)\n");
}

// Where the last `lines` lines of `tail` begin; a tail cut in the middle of a line (`cut`)
// loses its first, partial line.
constexpr std::size_t last_lines_start(std::string_view tail, std::size_t lines, bool cut) {
  std::size_t end = tail.size();
  if (end > 0 && tail[end - 1] == '\n') --end;
  std::size_t seen = 0;
  for (std::size_t i = end; i > 0; --i) {
    if (tail[i - 1] == '\n' && ++seen == lines) return i;
  }
  if (!cut) return 0;
  const std::size_t first_break = tail.find('\n');
  return first_break == std::string_view::npos ? tail.size() : first_break + 1;
}

}  // namespace lk::platform::crash_text
