// The Ed25519 public key that signs release manifests. The program links the production key
// (src/release_key/); test programs link a test key whose private half is in tests/fixtures/.
#pragma once

#include <array>
#include <cstdint>

namespace lk {
extern const std::array<std::uint8_t, 32> kReleasePublicKey;
}
