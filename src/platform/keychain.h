// The system's secret store (Credential Manager, Secret Service).
#pragma once

#include <string>
#include <string_view>

namespace lk::platform {

// Whether the system has a secret store at all: always on Windows; on Linux when the session
// bus has a Secret Service (running or startable). Asks the bus, so callers decide once.
bool keychain_present();

// Why keychain_present() answered no, for the activity log: "libsecret-1.so.0 is not installed"
// or "no Secret Service on the session bus" (empty on Windows, where it never does).
std::string keychain_absence();

// `Unavailable` means the store did not answer this call.
struct KeychainRead {
  enum class Kind { Found, Missing, Unavailable } kind = Kind::Missing;
  std::string value;
};
KeychainRead keychain_read(std::string_view service, std::string_view name);

struct KeychainWrite {
  enum class Kind { Saved, Failed, Unavailable } kind = Kind::Failed;
  std::string error;
};
KeychainWrite keychain_write(std::string_view service, std::string_view name, std::string_view value);

// Removes the entry: true when it is gone (or was never there), false when no store answered
// or the store could not remove it.
bool keychain_delete(std::string_view service, std::string_view name);

}  // namespace lk::platform
