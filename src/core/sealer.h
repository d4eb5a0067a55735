// How record builders seal data only the player may read, without knowing the key or the
// cipher: the website side (site/crypto.h) makes one from the private key.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/json_io.h"
#include "platform/result.h"

namespace lk {

struct PrivateSealer {
  std::string key_id;  // names the key; part of the content key of sealed records
  // The sealed record {v, alg, kid, aad, nonce, ct} of `plaintext`, bound to `label` (the
  // character key) so it cannot be moved to another character; an error when sealing failed.
  std::function<Result<Json>(std::string_view label, std::string_view plaintext)> seal;
};

}  // namespace lk
