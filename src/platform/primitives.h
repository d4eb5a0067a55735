// Cryptographic primitives from the system's library (OpenSSL here, CNG and libgcrypt on
// Windows). Callers build their formats on top; nothing here knows about keys' meanings.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/result.h"

namespace lk::platform {

using Bytes = std::vector<std::uint8_t>;
using Sha256Digest = std::array<std::uint8_t, 32>;

// Fills `out` from the operating system's generator. A failing generator is not expected on a
// working system; callers then fail what they were doing rather than go on with weak randomness.
[[nodiscard]] Result<void> random_bytes(std::span<std::uint8_t> out);

// Tests only: while on, random_bytes fails as a broken generator would.
void simulate_random_failure(bool on);

Sha256Digest sha256(std::span<const std::uint8_t> data);

// Incremental SHA-256 for data that arrives in pieces.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::span<const std::uint8_t> data);
  Sha256Digest finish();

 private:
  void* ctx_;
};

// AES-256-GCM with a 12-byte nonce and a 16-byte tag appended to the ciphertext.
Bytes aes256gcm_seal(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t, 12> nonce,
                     std::span<const std::uint8_t> aad, std::span<const std::uint8_t> plaintext);
// The plaintext, or an error when the tag does not match.
Result<Bytes> aes256gcm_open(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t, 12> nonce,
                             std::span<const std::uint8_t> aad, std::span<const std::uint8_t> sealed);

// Whether 32 bytes load as an Ed25519 public key.
bool ed25519_public_key_loads(std::span<const std::uint8_t, 32> public_key);

bool ed25519_verify(std::span<const std::uint8_t, 32> public_key, std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t> signature);

inline std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace lk::platform
