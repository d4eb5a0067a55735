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

// A JSON object of texts; anything else reads as empty.
std::map<std::string, std::string> load_file_store(const fs::path& file) {
  std::map<std::string, std::string> out;
  auto text = platform::read_file(file);
  if (!text) return out;
  auto parsed = parse_json_strict(*text);
  if (!parsed || !parsed->is_object()) return out;
  for (const auto& [k, v] : parsed->items()) {
    if (!v.is_string()) return {};
    out.emplace(k, v.get<std::string>());
  }
  return out;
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
  auto secrets = load_file_store(store.file);
  auto it = secrets.find(std::string(name));
  if (it == secrets.end()) return std::nullopt;
  return it->second;
}

Result<void> file_set(const FileStore& store, std::string_view name, std::string_view value) {
  std::lock_guard lock(file_store_mutex());
  auto secrets = load_file_store(store.file);
  secrets[std::string(name)] = std::string(value);
  return save_file_store(store.file, secrets);
}

void file_delete(const FileStore& store, std::string_view name) {
  std::lock_guard lock(file_store_mutex());
  auto secrets = load_file_store(store.file);
  if (secrets.erase(std::string(name)) > 0) (void)save_file_store(store.file, secrets);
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

void delete_secret(std::string_view name) {
  if (auto store = configured_file_store()) return file_delete(*store, name);
  if (keychain_present()) keychain().remove(name);
  file_delete(fallback_file_store(), name);
}

}  // namespace lk
