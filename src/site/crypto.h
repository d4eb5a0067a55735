// The local private key and the sealing of data only the player may read. The key never
// leaves this PC except as a recovery code (recovery.h).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_io.h"
#include "core/sealer.h"
#include "platform/result.h"

namespace lk {

struct PrivateKey {
  std::array<std::uint8_t, 32> bytes{};
  bool operator==(const PrivateKey&) const = default;
};

// A sealed record as it travels in an envelope.
struct SealedBlob {
  int v = 1;
  std::string alg = "A256GCM";
  std::string kid;
  std::string aad;
  std::string nonce;  // base64url, no padding
  std::string ct;     // ciphertext + tag, base64url, no padding
};

OrderedJson sealed_blob_to_json(const SealedBlob& b);

// First 16 hex characters of SHA-256("lk-key-id:" + key).
std::string key_id(const PrivateKey& key);

// The key id of the stored key; nothing when none is stored or it is not a valid key. Never
// makes a key.
std::optional<std::string> stored_key_id();

// The stored key, or a new one stored first. Exactly one key is made when several threads
// ask at once with none stored. None is made while the secret store is damaged or keeps a
// damaged copy (the old key may be in it): that error says so and points to the recovery code.
// Otherwise the error is the secret store's or the random generator's.
Result<PrivateKey> load_or_create_private_key();

// When no valid key is stored and the secret store is damaged or keeps a damaged copy: what
// load_or_create_private_key then answers (it makes no key), for the status to show at start.
std::optional<std::string> private_key_lost();

// Makes and stores a fresh key in place of the old one; returns its key id.
Result<std::string> make_new_private_key();

// Stores a given key (a recovery-code import) in place of the old one.
Result<void> store_private_key(const PrivateKey& key);

// Seals `plaintext` (compact JSON of the private data) under `key` with a fresh nonce. The
// label (the character key) is bound into the authenticated data. Fails only when the system's
// random generator does.
Result<SealedBlob> seal_private(const PrivateKey& key, std::string_view label, std::span<const std::uint8_t> plaintext);

// seal_private with a nonce of the caller's choosing, for known-answer checks of the format.
// A nonce must never be used twice with one key: everything else calls seal_private.
SealedBlob seal_with_nonce(const PrivateKey& key, std::span<const std::uint8_t, 12> nonce, std::string_view label,
                           std::span<const std::uint8_t> plaintext);

// Seals with `key` for the record builders (seal_private, as JSON).
PrivateSealer private_sealer(const PrivateKey& key);

// The plaintext of a blob sealed by seal_private, or an error when the key, nonce, label or
// ciphertext do not match.
Result<std::vector<std::uint8_t>> open_sealed(const PrivateKey& key, const SealedBlob& blob);

}  // namespace lk
