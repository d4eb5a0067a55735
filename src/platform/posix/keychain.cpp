// The Secret Service (GNOME Keyring, KWallet's bridge, KeePassXC) through libsecret.
// Entries carry two attributes, the application identifier and the secret's name, the same
// pair the Windows Credential Manager form uses.
#include <gio/gio.h>
#include <libsecret/secret.h>

#include <string>
#include <string_view>

#include "platform/keychain.h"
#include "platform/paths.h"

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

// The bus answers whether a name has an owner now or a service file that starts one.
bool bus_knows_name(GDBusConnection* bus, const char* method, const char* name) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", method,
                                                std::string_view(method) == "NameHasOwner" ? g_variant_new("(s)", name)
                                                                                           : nullptr,
                                                nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (reply == nullptr) {
    g_error_free(error);
    return false;
  }
  bool found = false;
  if (g_variant_is_of_type(reply, G_VARIANT_TYPE("(b)"))) {
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    found = owned != FALSE;
  } else if (g_variant_is_of_type(reply, G_VARIANT_TYPE("(as)"))) {
    GVariantIter* names = nullptr;
    g_variant_get(reply, "(as)", &names);
    const gchar* each = nullptr;
    while (!found && g_variant_iter_loop(names, "&s", &each)) found = std::string_view(each) == name;
    g_variant_iter_free(names);
  }
  g_variant_unref(reply);
  return found;
}

}  // namespace

bool keychain_present() {
  if (!session_bus_present()) return false;
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    g_error_free(error);
    return false;
  }
  constexpr const char* kSecretService = "org.freedesktop.secrets";
  const bool present = bus_knows_name(bus, "NameHasOwner", kSecretService) ||
                       bus_knows_name(bus, "ListActivatableNames", kSecretService);
  g_object_unref(bus);
  return present;
}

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
