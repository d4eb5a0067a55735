// The program's two secrets, kept outside its ordinary files: the upload key and the local
// private key. Where they live:
//  - LK_SECRETS_FILE set (read at every call): that JSON file, and nothing else;
//  - otherwise the system keychain (Credential Manager, Secret Service);
//  - on a system without a Secret Service at all: an owner-only secrets.json in the home
//    folder. Whether there is one is decided once, at the first call; a keychain that exists
//    but fails a call never sends a secret to the file.
// A secrets file that is there but damaged is copied aside as "<name>.json.broken" (with a WARN
// line) before anything writes over it; its secrets read as missing. Values are never logged.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/keychain.h"
#include "platform/result.h"

namespace lk {

// The system keychain as the secret store uses it: the platform's own, or a test's stand-in.
class Keychain {
 public:
  virtual ~Keychain() = default;
  virtual bool present() = 0;
  virtual platform::KeychainRead read(std::string_view name) = 0;
  virtual platform::KeychainWrite write(std::string_view name, std::string_view value) = 0;
  virtual void remove(std::string_view name) = 0;
};

// Puts `keychain` in the system keychain's place (nullptr: the system's again) and forgets
// the decision about its presence. For tests; the keychain must outlive its use.
void use_keychain(Keychain* keychain);

inline constexpr std::string_view kUploadKeySecret = "upload-key";
inline constexpr std::string_view kPrivateKeySecret = "private-key";

// The text, or nothing: a missing entry and every failure read alike.
std::optional<std::string> get_secret(std::string_view name);
Result<void> set_secret(std::string_view name, std::string_view value);
// When the secrets live in a file that is damaged, or that was damaged and is kept as a copy
// beside it: what happened, in a sentence. Secrets that read as missing may then still be in
// that copy, so nothing is to be made afresh in their place without the user's word.
std::optional<std::string> secret_store_damage();
// Removes the secret from every store that may hold it: the keychain and the home folder's
// file, which an earlier run without a keychain may have written. Failures are ignored.
void delete_secret(std::string_view name);

}  // namespace lk
