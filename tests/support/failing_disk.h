// A disk that fails on cue, to prove that nothing is lost when a write fails: one chosen write
// fails, or the disk runs out of space after a number of bytes and stays full until told that
// space has returned. Writes that succeed go to the real files (the test's sandbox), so the
// program reads back what it wrote. A failed write leaves what a real one leaves: a replaced
// file keeps its old bytes and no temporary file; a written or appended file holds the part
// that fitted (a short write, then "No space left on device"). Used from one thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/disk.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace lk::test {

class FailingDisk final : public Disk {
 public:
  // The nth write from now fails (1: the next one); the writes after it succeed.
  void fail_write(int n) { fail_at_ = writes_ + n; }
  // `bytes` more bytes fit; the write that goes beyond lands in part and fails, and so does
  // every later one. Bytes are counted as written; replacing a file frees nothing.
  void run_out_after(std::uint64_t bytes) { room_ = bytes; }
  // The disk fills during the nth write from now: half of it lands, and it and every later
  // write fail.
  void run_out_during_write(int n) { full_at_ = writes_ + n; }
  void space_returned() {
    room_.reset();
    fail_at_ = full_at_ = 0;
  }

  Result<void> replace_through(const std::filesystem::path& tmp, const std::filesystem::path& target,
                               std::string_view bytes, platform::FileAccess access) override {
    if (cut(bytes)) return full(target);
    return system_disk().replace_through(tmp, target, bytes, access);
  }
  Result<void> write_synced(const std::filesystem::path& file, std::string_view bytes) override {
    if (auto landed = cut(bytes)) {
      (void)system_disk().write_synced(file, bytes.substr(0, *landed));
      return full(file);
    }
    return system_disk().write_synced(file, bytes);
  }
  Result<void> append(const std::filesystem::path& file, std::string_view bytes) override {
    if (auto landed = cut(bytes)) {
      (void)system_disk().append(file, bytes.substr(0, *landed));
      return full(file);
    }
    return system_disk().append(file, bytes);
  }

 private:
  // Counts the write: nothing when it fits, else how many of its bytes land before it fails.
  std::optional<std::size_t> cut(std::string_view bytes) {
    ++writes_;
    if (writes_ == fail_at_) return 0;
    if (writes_ == full_at_) room_ = bytes.size() / 2;
    if (!room_) return std::nullopt;
    if (bytes.size() <= *room_) {
      *room_ -= bytes.size();
      return std::nullopt;
    }
    return static_cast<std::size_t>(std::exchange(*room_, 0));
  }
  static Result<void> full(const std::filesystem::path& file) {
    return fail(platform::path_to_utf8(file) + ": No space left on device");
  }

  int writes_ = 0;
  int fail_at_ = 0;                    // 0: none
  int full_at_ = 0;                    // 0: none
  std::optional<std::uint64_t> room_;  // none: unlimited
};

// The ways a write fails, for tables of cases.
struct DiskFailure {
  const char* name;
  void (*arm)(FailingDisk&);
};
inline constexpr DiskFailure kDiskFailures[] = {
    {"one write fails", [](FailingDisk& d) { d.fail_write(1); }},
    {"the disk is full", [](FailingDisk& d) { d.run_out_after(0); }},
    {"the disk fills during the write", [](FailingDisk& d) { d.run_out_during_write(1); }},
};

// The files under `folder` whose names end in "tmp": what a write left half done.
inline std::vector<std::filesystem::path> temporary_files(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> found;
  std::error_code ec;
  for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().ends_with("tmp")) found.push_back(it->path());
  return found;
}

}  // namespace lk::test
