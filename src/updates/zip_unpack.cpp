#include "updates/zip_unpack.h"

#include <fmt/format.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>
#include <memory>
#include <string>
#include <vector>
#include <system_error>

#include "core/ascii.h"
#include "platform/paths.h"

namespace lk {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kCopyBuffer = 8192;

struct ArchiveCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct EntryCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

std::string slashes_forward(std::string_view name) {
  std::string out(name);
  std::ranges::replace(out, '\\', '/');
  return out;
}

std::string system_error_text() { return std::generic_category().message(errno); }

// The parts of a "/"-separated name, leaving out empty ones and ".".
std::vector<std::string_view> name_parts(std::string_view name) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= name.size()) {
    auto end = std::min(name.find('/', start), name.size());
    auto part = name.substr(start, end - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
  }
  return parts;
}

// The entry's place below `dest`; the name has passed zip_entry_escapes.
fs::path target_of(const fs::path& dest, std::string_view forward_name) {
  fs::path out = dest;
  for (auto part : name_parts(forward_name)) out /= platform::path_from_utf8(part);
  return out;
}

Result<void> copy_entry(zip_t* archive, zip_uint64_t index, const fs::path& target, std::uint64_t& total) {
  std::unique_ptr<zip_file_t, EntryCloser> entry(zip_fopen_index(archive, index, 0));
  if (!entry) return fail(fmt::format("bad zip entry: {}", zip_strerror(archive)));
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  if (!out) return fail(fmt::format("{}: {}", platform::path_to_utf8(target), system_error_text()));

  const std::uint64_t room = kMaxUnpackedBytes - total;
  std::uint64_t budget = room + 1;  // one byte more tells a file that does not fit
  std::uint64_t written = 0;
  std::array<char, kCopyBuffer> buffer;
  while (budget > 0) {
    const auto want = static_cast<zip_uint64_t>(std::min<std::uint64_t>(budget, buffer.size()));
    zip_int64_t got = zip_fread(entry.get(), buffer.data(), want);
    if (got < 0) return fail(fmt::format("bad zip entry: {}", zip_file_strerror(entry.get())));
    if (got == 0) break;
    budget -= static_cast<std::uint64_t>(got);
    written += static_cast<std::uint64_t>(got);
    if (written > room) return fail("addon package is unreasonably large");
    if (!out.write(buffer.data(), got))
      return fail(fmt::format("{}: {}", platform::path_to_utf8(target), system_error_text()));
  }
  out.close();
  if (!out) return fail(fmt::format("{}: {}", platform::path_to_utf8(target), system_error_text()));
  total += written;
  return {};
}

// A part that Windows reads as a drive ("C:" or "C:x"): joined onto a folder, it replaces the
// folder, wherever in the name it stands.
bool names_a_drive(std::string_view part) {
  return part.size() >= 2 && part[1] == ':' &&
         ((part[0] >= 'A' && part[0] <= 'Z') || (part[0] >= 'a' && part[0] <= 'z'));
}

// A part that Windows would not keep as written: a trailing dot or space is dropped (".. " is
// ".."), "name:stream" writes into another file's stream, and a reserved device name, with any
// extension, opens the device. The package is the same file on every system, so all are
// refused everywhere.
bool windows_rewrites(std::string_view part) {
  if (part.ends_with('.') || part.ends_with(' ') || part.find(':') != std::string_view::npos) return true;
  std::string_view base = part.substr(0, part.find('.'));
  while (base.ends_with(' ')) base.remove_suffix(1);
  for (std::string_view device : {"CON", "PRN", "AUX", "NUL"})
    if (ascii_iequals(base, device)) return true;
  return base.size() == 4 && (ascii_iequals(base.substr(0, 3), "COM") || ascii_iequals(base.substr(0, 3), "LPT")) &&
         base[3] >= '1' && base[3] <= '9';
}

}  // namespace

bool zip_entry_escapes(std::string_view raw) {
  if (raw.find('\0') != std::string_view::npos) return true;
  const std::string name = slashes_forward(raw);
  if (name.starts_with('/')) return true;  // a root, or a network prefix such as \\server
  // The first folder is the package's top; ".." may climb back to it but not above it.
  int depth = 0;
  for (auto part : name_parts(name)) {
    if (names_a_drive(part)) return true;
    if (part != ".." && windows_rewrites(part)) return true;
    if (part != "..") {
      ++depth;
    } else if (--depth < 1) {
      return true;
    }
  }
  return false;
}

Result<void> unpack_package(std::string_view zip_bytes, std::string_view name, const fs::path& dest) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(zip_bytes.data(), zip_bytes.size(), 0, &error);
  if (source == nullptr) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return fail(fmt::format("bad zip: {}", text));
  }
  std::unique_ptr<zip_t, ArchiveCloser> archive(zip_open_from_source(source, ZIP_RDONLY, &error));
  if (!archive) {
    zip_source_free(source);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return fail(fmt::format("bad zip: {}", text));
  }
  zip_error_fini(&error);

  std::error_code ec;
  auto create = [&](const fs::path& folder) -> Result<void> {
    fs::create_directories(folder, ec);
    if (ec) return fail(fmt::format("cannot create {}: {}", platform::path_to_utf8(folder), ec.message()));
    return {};
  };
  if (auto made = create(dest); !made) return made;

  const std::string top_folder = std::string(name) + "/";
  std::uint64_t total = 0;
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive.get(), index, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME))
      return fail(fmt::format("bad zip entry: {}", zip_strerror(archive.get())));
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
      return fail(fmt::format("bad zip entry: {} is encrypted", st.name));
    if ((st.valid & ZIP_STAT_COMP_METHOD) && st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE)
      return fail(fmt::format("bad zip entry: {} uses compression method {}", st.name, st.comp_method));

    const std::string_view entry_name = st.name;
    if (zip_entry_escapes(entry_name)) return fail("zip entry escapes its folder");
    const std::string forward = slashes_forward(entry_name);
    if (forward != name && !forward.starts_with(top_folder))
      return fail(fmt::format("zip entry {} is outside {}/", entry_name, name));
    if (index == kMaxPackageEntries) return fail("addon package has too many files");

    const fs::path target = target_of(dest, forward);
    if (auto made = create(forward.ends_with('/') ? target : target.parent_path()); !made) return made;
    if (forward.ends_with('/')) continue;
    if (auto copied = copy_entry(archive.get(), index, target, total); !copied) return copied;
  }
  return {};
}

}  // namespace lk
