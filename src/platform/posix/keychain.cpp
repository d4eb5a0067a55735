// The Secret Service (GNOME Keyring, KWallet's bridge, KeePassXC) through libsecret.
// Entries carry two attributes, the application identifier and the secret's name, the same
// pair the Windows Credential Manager form uses.
#include <libsecret/secret.h>

#include "platform/platform.h"

namespace lk::platform {
namespace {

const SecretSchema* schema() {
  static const SecretSchema kSchema = {
      "org.freedesktop.Secret.Generic",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"user", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &kSchema;
}

// Without a session bus libsecret would try to start one through X11; a desktop session
// always publishes one of these, so their absence means there is no Secret Service.
bool session_bus_present() {
  if (auto addr = env("DBUS_SESSION_BUS_ADDRESS"); addr && !addr->empty()) return true;
  if (auto runtime = env("XDG_RUNTIME_DIR"); runtime && !runtime->empty()) {
    std::error_code ec;
    return fs::exists(fs::path(*runtime) / "bus", ec);
  }
  return false;
}

// Errors that mean "nobody is there" rather than "the store said no".
bool is_unavailable(const GError* error) {
  return error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR ||
         (error->domain == G_SPAWN_ERROR);
}

}  // namespace

KeychainRead keychain_read(std::string_view service, std::string_view name) {
  if (!session_bus_present()) return {KeychainRead::Kind::Unavailable, {}};
  const std::string svc(service), user(name);
  GError* error = nullptr;
  gchar* value = secret_password_lookup_sync(schema(), nullptr, &error, "service", svc.c_str(), "user", user.c_str(), nullptr);
  if (error != nullptr) {
    bool unavailable = is_unavailable(error);
    g_error_free(error);
    return {unavailable ? KeychainRead::Kind::Unavailable : KeychainRead::Kind::Missing, {}};
  }
  if (value == nullptr) return {KeychainRead::Kind::Missing, {}};
  KeychainRead out{KeychainRead::Kind::Found, value};
  secret_password_free(value);
  return out;
}

KeychainWrite keychain_write(std::string_view service, std::string_view name, std::string_view value) {
  if (!session_bus_present()) return {KeychainWrite::Kind::Unavailable, {}};
  const std::string svc(service), user(name), text(value);
  const std::string label = user + "." + svc;
  GError* error = nullptr;
  gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), text.c_str(), nullptr,
                                           &error, "service", svc.c_str(), "user", user.c_str(), nullptr);
  if (error != nullptr) {
    KeychainWrite out{is_unavailable(error) ? KeychainWrite::Kind::Unavailable : KeychainWrite::Kind::Failed,
                      error->message};
    g_error_free(error);
    return out;
  }
  if (!ok) return {KeychainWrite::Kind::Failed, "the Secret Service refused the entry"};
  return {KeychainWrite::Kind::Saved, {}};
}

bool keychain_delete(std::string_view service, std::string_view name) {
  if (!session_bus_present()) return false;
  const std::string svc(service), user(name);
  GError* error = nullptr;
  secret_password_clear_sync(schema(), nullptr, &error, "service", svc.c_str(), "user", user.c_str(), nullptr);
  if (error != nullptr) {  // no service, or one that could not remove the entry
    g_error_free(error);
    return false;
  }
  return true;
}

}  // namespace lk::platform
