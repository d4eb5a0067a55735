#include "site/secrets.h"

#include <atomic>
#include <filesystem>
#include <fmt/format.h>
#include <mutex>

#include "build_config.h"
#include "core/home.h"
#include "core/json_io.h"
#include "core/log.h"
#include "platform/files.h"
#include "platform/keychain.h"
#include "platform/paths.h"

namespace lk {
namespace {

namespace fs = std::filesystem;

// Serialises the file store's load-change-save sequences within the process.
std::mutex& file_store_mutex() {
  static std::mutex m;
  return m;
}

// What a secrets file holds. A file that is there but cannot be read as a JSON object of texts
// is damaged: its secrets read as missing, and `damage` says why.
struct LoadedStore {
  std::map<std::string, std::string> secrets;
  std::optional<std::string> damage;
};

LoadedStore read_file_store(const fs::path& file) {
  auto text = platform::read_file(file);
  if (!text) {
    std::error_code ec;
    if (!fs::exists(file, ec) && !ec) return {};
    return {{}, text.error()};
  }
  if (text->empty()) return {};  // nothing in it that could be lost
  auto parsed = parse_json_strict(*text);
  if (!parsed) return {{}, parsed.error()};
  if (!parsed->is_object()) return {{}, "not a JSON object"};
  LoadedStore out;
  for (const auto& [k, v] : parsed->items()) {
    if (!v.is_string()) return {{}, fmt::format("the member \"{}\" is not a text", k)};
    out.secrets.emplace(k, v.get<std::string>());
  }
  return out;
}

// Keeps a damaged secrets file beside it as "<name>.json.broken" before anything may write over
// it, and says so once per damaged content (a copy that already holds these bytes is kept).
Result<void> keep_damaged_copy(const fs::path& file, std::string_view why) {
  const fs::path copy = broken_copy_path(file);
  auto bytes = platform::read_file(file);
  if (bytes) {
    if (auto kept = platform::read_file(copy); kept && *kept == *bytes) return {};
  }
  log_warn("{} is unreadable ({}); starting fresh and keeping a copy", platform::path_to_utf8(file), why);
  auto copied = platform::copy_file_over(file, copy);
  if (!copied) {
    log_error("could not keep a copy of {}: {}", platform::path_to_utf8(file), copied.error());
    return fail(fmt::format("{} is unreadable ({}) and could not be copied aside ({}); it was left as it is",
                            platform::path_to_utf8(file), why, copied.error()));
  }
  return {};
}

// The secrets of the file; a damaged file is copied aside first. `kept` is the copy's result.
struct OpenedStore {
  std::map<std::string, std::string> secrets;
  Result<void> kept;
};

OpenedStore load_file_store(const fs::path& file) {
  auto loaded = read_file_store(file);
  if (!loaded.damage) return {std::move(loaded.secrets), {}};
  return {{}, keep_damaged_copy(file, *loaded.damage)};
}

Result<void> save_file_store(const fs::path& file, const std::map<std::string, std::string>& secrets) {
  std::error_code ec;
  if (file.has_parent_path()) {
    fs::create_directories(file.parent_path(), ec);
    if (ec) return fail(platform::path_to_utf8(file.parent_path()) + ": " + ec.message());
  }
  Json j = Json::object();
  for (const auto& [k, v] : secrets) j[k] = v;
  return platform::replace_file(file, dump_compact(j), platform::FileAccess::OwnerOnly);
}

struct FileStore {
  fs::path file;
};

// LK_SECRETS_FILE, read at every call, replaces the keychain completely.
std::optional<FileStore> configured_file_store() {
  if (auto file = platform::env("LK_SECRETS_FILE")) return FileStore{platform::path_from_utf8(*file)};
  return std::nullopt;
}

// Where the secrets live on a system without a keychain.
FileStore fallback_file_store() { return FileStore{home_file("secrets.json")}; }

std::optional<std::string> file_get(const FileStore& store, std::string_view name) {
  std::lock_guard lock(file_store_mutex());
  auto opened = load_file_store(store.file);
  auto it = opened.secrets.find(std::string(name));
  if (it == opened.secrets.end()) return std::nullopt;
  return it->second;
}

// A damaged file is written over only once its copy exists.
Result<void> file_set(const FileStore& store, std::string_view name, std::string_view value) {
  std::lock_guard lock(file_store_mutex());
  auto opened = load_file_store(store.file);
  if (!opened.kept) return opened.kept;
  opened.secrets[std::string(name)] = std::string(value);
  return save_file_store(store.file, opened.secrets);
}

void file_delete(const FileStore& store, std::string_view name) {
  std::lock_guard lock(file_store_mutex());
  auto opened = load_file_store(store.file);
  if (opened.secrets.erase(std::string(name)) > 0) (void)save_file_store(store.file, opened.secrets);
}

std::optional<std::string> file_damage(const FileStore& store) {
  std::lock_guard lock(file_store_mutex());
  const std::string copy = platform::path_to_utf8(broken_copy_path(store.file));
  if (auto damage = read_file_store(store.file).damage) {
    if (auto kept = keep_damaged_copy(store.file, *damage); !kept) return kept.error();
    return fmt::format("{} is unreadable ({}); a copy is kept as {}", platform::path_to_utf8(store.file), *damage,
                       copy);
  }
  std::error_code ec;
  if (fs::exists(broken_copy_path(store.file), ec))
    return fmt::format("the secrets file was damaged; a copy is kept as {}", copy);
  return std::nullopt;
}

class SystemKeychain final : public Keychain {
 public:
  bool present() override { return platform::keychain_present(); }
  platform::KeychainRead read(std::string_view name) override { return platform::keychain_read(build::kAppId, name); }
  platform::KeychainWrite write(std::string_view name, std::string_view value) override {
    return platform::keychain_write(build::kAppId, name, value);
  }
  void remove(std::string_view name) override { (void)platform::keychain_delete(build::kAppId, name); }
};

SystemKeychain system_keychain;
std::atomic<Keychain*> active_keychain{&system_keychain};
enum Presence : int { kUndecided, kPresent, kAbsent };
std::atomic<int> presence{kUndecided};

Keychain& keychain() { return *active_keychain.load(); }

// Decided once: a keychain that fails later is still the place of the secrets. Two threads
// may both ask at first; they get the same answer.
bool keychain_present() {
  int decided = presence.load();
  if (decided == kUndecided) {
    decided = keychain().present() ? kPresent : kAbsent;
    presence.store(decided);
    if (decided == kAbsent) {
      const std::string why = platform::keychain_absence();
      log_warn("no system keychain found{}; keeping secrets in an owner-only file in the home folder",
               why.empty() ? "" : " (" + why + ")");
    }
  }
  return decided == kPresent;
}

}  // namespace

void use_keychain(Keychain* replacement) {
  active_keychain.store(replacement != nullptr ? replacement : &system_keychain);
  presence.store(kUndecided);
}

std::optional<std::string> get_secret(std::string_view name) {
  if (auto store = configured_file_store()) return file_get(*store, name);
  if (!keychain_present()) return file_get(fallback_file_store(), name);
  auto read = keychain().read(name);
  if (read.kind == platform::KeychainRead::Kind::Found) return std::move(read.value);
  return std::nullopt;
}

Result<void> set_secret(std::string_view name, std::string_view value) {
  if (auto store = configured_file_store()) return file_set(*store, name, value);
  if (!keychain_present()) return file_set(fallback_file_store(), name, value);
  auto write = keychain().write(name, value);
  if (write.kind == platform::KeychainWrite::Kind::Saved) return {};
  return fail(fmt::format("could not save to the system keychain: {}",
                          write.error.empty() ? "the keychain did not answer" : write.error));
}

std::optional<std::string> secret_store_damage() {
  if (auto store = configured_file_store()) return file_damage(*store);
  if (!keychain_present()) return file_damage(fallback_file_store());
  return std::nullopt;
}

void delete_secret(std::string_view name) {
  if (auto store = configured_file_store()) return file_delete(*store, name);
  if (keychain_present()) keychain().remove(name);
  file_delete(fallback_file_store(), name);
}

}  // namespace lk
