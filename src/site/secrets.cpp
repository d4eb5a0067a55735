#include "site/secrets.h"

#include <atomic>
#include <filesystem>
#include <fmt/format.h>
#include <mutex>

#include "build_config.h"
#include "core/home.h"
#include "core/json_io.h"
#include "core/log.h"
#include "platform/platform.h"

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

// Used when no system keychain answers at all.
FileStore fallback_file_store() {
  static std::atomic<bool> warned{false};
  if (!warned.exchange(true))
    log_warn("no system keychain answered; keeping secrets in an owner-only file in the home folder");
  return FileStore{home_file("secrets.json")};
}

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

}  // namespace

std::optional<std::string> get_secret(std::string_view name) {
  if (auto store = configured_file_store()) return file_get(*store, name);
  auto read = platform::keychain_read(build::kAppId, name);
  switch (read.kind) {
    case platform::KeychainRead::Kind::Found: return std::move(read.value);
    case platform::KeychainRead::Kind::Missing: return std::nullopt;
    case platform::KeychainRead::Kind::Unavailable: return file_get(fallback_file_store(), name);
  }
  return std::nullopt;
}

Result<void> set_secret(std::string_view name, std::string_view value) {
  if (auto store = configured_file_store()) return file_set(*store, name, value);
  auto write = platform::keychain_write(build::kAppId, name, value);
  switch (write.kind) {
    case platform::KeychainWrite::Kind::Saved: return {};
    case platform::KeychainWrite::Kind::Failed:
      return fail(fmt::format("could not save to the system keychain: {}", write.error));
    case platform::KeychainWrite::Kind::Unavailable: return file_set(fallback_file_store(), name, value);
  }
  return {};
}

void delete_secret(std::string_view name) {
  if (auto store = configured_file_store()) return file_delete(*store, name);
  if (!platform::keychain_delete(build::kAppId, name)) file_delete(fallback_file_store(), name);
}

}  // namespace lk
