// Recovery codes: the private key written so a person can copy it down and type it back.
// Form: "LK1-" and seven dash-joined groups of eight: 52 base32 characters of the key, then a
// 4-character check that catches typing mistakes.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"
#include "site/crypto.h"

namespace lk {

std::string make_recovery_code(const PrivateKey& key);

// Forgiving about case, spaces and dashes; the error texts are shown under the import field.
Result<PrivateKey> parse_recovery_code(std::string_view text);

}  // namespace lk
