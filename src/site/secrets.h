// The program's two secrets, kept outside its ordinary files: the upload key and the local
// private key. Where they live, checked at every call:
//  - LK_SECRETS_FILE set: that JSON file, and nothing else;
//  - otherwise the system keychain (Credential Manager, Secret Service);
//  - on a desktop without a Secret Service: an owner-only secrets.json in the home folder.
// Values are never logged.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace lk {

inline constexpr std::string_view kUploadKeySecret = "upload-key";
inline constexpr std::string_view kPrivateKeySecret = "private-key";

// The text, or nothing: a missing entry and every failure read alike.
std::optional<std::string> get_secret(std::string_view name);
Result<void> set_secret(std::string_view name, std::string_view value);
// Failures are ignored.
void delete_secret(std::string_view name);

}  // namespace lk
