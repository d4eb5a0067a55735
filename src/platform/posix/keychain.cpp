// The Secret Service (GNOME Keyring, KWallet's bridge, KeePassXC) through libsecret, loaded
// at run time: a system without libsecret-1.so.0 has no keychain, as one without the service.
// Entries carry two attributes, the application identifier and the secret's name, the same
// pair the Windows Credential Manager form uses.
#include <fmt/format.h>
#include <gio/gio.h>
#include <libsecret/secret.h>

#include <string>
#include <string_view>

#include "platform/keychain.h"
#include "platform/paths.h"
#include "platform/posix/desktop_library.h"

namespace lk::platform {
namespace {

constexpr const char* kLibsecret = "libsecret-1.so.0";

// libsecret's functions and the GLib ones it brings (which this file calls through it).
struct Secret {
  decltype(&secret_password_lookup_sync) lookup;
  decltype(&secret_password_store_sync) store;
  decltype(&secret_password_clear_sync) clear;
  decltype(&secret_password_free) free_password;
  decltype(&g_bus_get_sync) bus_get;
  decltype(&g_dbus_connection_call_sync) call;
  decltype(&g_variant_new) variant_new;
  decltype(&g_variant_get_type_string) variant_type;
  decltype(&g_variant_get) variant_get;
  decltype(&g_variant_iter_loop) iter_loop;
  decltype(&g_variant_iter_free) iter_free;
  decltype(&g_variant_unref) variant_unref;
  decltype(&g_object_unref) object_unref;
  decltype(&g_error_free) error_free;
  decltype(&g_dbus_error_quark) dbus_error;
  decltype(&g_io_error_quark) io_error;
  decltype(&g_spawn_error_quark) spawn_error;
};

// Null when the system has no libsecret (or one without these functions). Loaded once.
const Secret* secret() {
  static const Secret* const loaded = []() -> const Secret* {
    static Secret s;
    const auto lib = posix::DesktopLibrary::open_first({kLibsecret});
    const bool ok = lib && lib.bind(s.lookup, "secret_password_lookup_sync") &&
                    lib.bind(s.store, "secret_password_store_sync") && lib.bind(s.clear, "secret_password_clear_sync") &&
                    lib.bind(s.free_password, "secret_password_free") && lib.bind(s.bus_get, "g_bus_get_sync") &&
                    lib.bind(s.call, "g_dbus_connection_call_sync") && lib.bind(s.variant_new, "g_variant_new") &&
                    lib.bind(s.variant_type, "g_variant_get_type_string") && lib.bind(s.variant_get, "g_variant_get") &&
                    lib.bind(s.iter_loop, "g_variant_iter_loop") && lib.bind(s.iter_free, "g_variant_iter_free") &&
                    lib.bind(s.variant_unref, "g_variant_unref") && lib.bind(s.object_unref, "g_object_unref") &&
                    lib.bind(s.error_free, "g_error_free") && lib.bind(s.dbus_error, "g_dbus_error_quark") &&
                    lib.bind(s.io_error, "g_io_error_quark") && lib.bind(s.spawn_error, "g_spawn_error_quark");
    return ok ? &s : nullptr;
  }();
  return loaded;
}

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
bool is_unavailable(const Secret& api, const GError* error) {
  return error->domain == api.dbus_error() || error->domain == api.io_error() || error->domain == api.spawn_error();
}

// The bus answers whether a name has an owner now or a service file that starts one.
bool bus_knows_name(const Secret& api, GDBusConnection* bus, const char* method, const char* name) {
  GError* error = nullptr;
  GVariant* reply = api.call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
                             std::string_view(method) == "NameHasOwner" ? api.variant_new("(s)", name) : nullptr,
                             nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (reply == nullptr) {
    api.error_free(error);
    return false;
  }
  bool found = false;
  const std::string_view type = api.variant_type(reply);
  if (type == "(b)") {
    gboolean owned = FALSE;
    api.variant_get(reply, "(b)", &owned);
    found = owned != FALSE;
  } else if (type == "(as)") {
    GVariantIter* names = nullptr;
    api.variant_get(reply, "(as)", &names);
    const gchar* each = nullptr;
    while (!found && api.iter_loop(names, "&s", &each)) found = std::string_view(each) == name;
    api.iter_free(names);
  }
  api.variant_unref(reply);
  return found;
}

}  // namespace

bool keychain_present() {
  const Secret* api = secret();
  if (api == nullptr || !session_bus_present()) return false;
  GError* error = nullptr;
  GDBusConnection* bus = api->bus_get(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    api->error_free(error);
    return false;
  }
  constexpr const char* kSecretService = "org.freedesktop.secrets";
  const bool present = bus_knows_name(*api, bus, "NameHasOwner", kSecretService) ||
                       bus_knows_name(*api, bus, "ListActivatableNames", kSecretService);
  api->object_unref(bus);
  return present;
}

std::string keychain_absence() {
  if (secret() == nullptr) return fmt::format("{} is not installed", kLibsecret);
  return "no Secret Service on the session bus";
}

KeychainRead keychain_read(std::string_view service, std::string_view name) {
  const Secret* api = secret();
  if (api == nullptr || !session_bus_present()) return {KeychainRead::Kind::Unavailable, {}};
  const std::string svc(service), user(name);
  GError* error = nullptr;
  gchar* value = api->lookup(schema(), nullptr, &error, "service", svc.c_str(), "user", user.c_str(), nullptr);
  if (error != nullptr) {
    bool unavailable = is_unavailable(*api, error);
    api->error_free(error);
    return {unavailable ? KeychainRead::Kind::Unavailable : KeychainRead::Kind::Missing, {}};
  }
  if (value == nullptr) return {KeychainRead::Kind::Missing, {}};
  KeychainRead out{KeychainRead::Kind::Found, value};
  api->free_password(value);
  return out;
}

KeychainWrite keychain_write(std::string_view service, std::string_view name, std::string_view value) {
  const Secret* api = secret();
  if (api == nullptr || !session_bus_present()) return {KeychainWrite::Kind::Unavailable, {}};
  const std::string svc(service), user(name), text(value);
  const std::string label = user + "." + svc;
  GError* error = nullptr;
  gboolean ok = api->store(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), text.c_str(), nullptr, &error,
                           "service", svc.c_str(), "user", user.c_str(), nullptr);
  if (error != nullptr) {
    KeychainWrite out{is_unavailable(*api, error) ? KeychainWrite::Kind::Unavailable : KeychainWrite::Kind::Failed,
                      error->message};
    api->error_free(error);
    return out;
  }
  if (!ok) return {KeychainWrite::Kind::Failed, "the Secret Service refused the entry"};
  return {KeychainWrite::Kind::Saved, {}};
}

bool keychain_delete(std::string_view service, std::string_view name) {
  const Secret* api = secret();
  if (api == nullptr || !session_bus_present()) return false;
  const std::string svc(service), user(name);
  GError* error = nullptr;
  api->clear(schema(), nullptr, &error, "service", svc.c_str(), "user", user.c_str(), nullptr);
  if (error != nullptr) {  // no service, or one that could not remove the entry
    api->error_free(error);
    return false;
  }
  return true;
}

}  // namespace lk::platform
