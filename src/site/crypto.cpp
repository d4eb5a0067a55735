#include "site/crypto.h"

#include <fmt/format.h>

#include <mutex>

#include "build_config.h"
#include "core/encoding.h"
#include "core/text.h"
#include "platform/primitives.h"
#include "site/secrets.h"

namespace lk {
namespace {

std::optional<PrivateKey> decode_stored_key(std::string_view stored) {
  auto bytes = base64_decode(trim(stored));
  if (!bytes || bytes->size() != 32) return std::nullopt;
  PrivateKey key;
  std::copy(bytes->begin(), bytes->end(), key.bytes.begin());
  return key;
}

Result<PrivateKey> fresh_key() {
  PrivateKey key;
  if (auto drawn = platform::random_bytes(key.bytes); !drawn)
    return fail(fmt::format("could not make a private key: {}", drawn.error()));
  return key;
}

// Serialises making and storing a key, so racing callers all end up with the one stored key.
std::mutex& key_store_mutex() {
  static std::mutex m;
  return m;
}

Result<void> store_unlocked(const PrivateKey& key) { return set_secret(kPrivateKeySecret, base64_encode(key.bytes)); }

}  // namespace

OrderedJson sealed_blob_to_json(const SealedBlob& b) {
  return OrderedJson{{"v", b.v}, {"alg", b.alg}, {"kid", b.kid}, {"aad", b.aad}, {"nonce", b.nonce}, {"ct", b.ct}};
}

std::string key_id(const PrivateKey& key) {
  platform::Sha256 h;
  h.update(platform::as_bytes("lk-key-id:"));
  h.update(key.bytes);
  return hex_lower(h.finish()).substr(0, 16);
}

std::optional<std::string> stored_key_id() {
  auto stored = get_secret(kPrivateKeySecret);
  if (!stored) return std::nullopt;
  auto key = decode_stored_key(*stored);
  if (!key) return std::nullopt;
  return key_id(*key);
}

namespace {

// Why no key may be made now: the old one may still be in a damaged secrets file's copy, and a
// new one would make every record sealed under the old key unreadable for good.
std::optional<std::string> damaged_store_text() {
  auto damage = secret_store_damage();
  if (!damage) return std::nullopt;
  return fmt::format("the private key could not be read ({}); enter your recovery code on the Privacy page, "
                     "or make a new key there",
                     *damage);
}

}  // namespace

std::optional<std::string> private_key_lost() {
  if (stored_key_id()) return std::nullopt;
  return damaged_store_text();
}

Result<PrivateKey> load_or_create_private_key() {
  std::lock_guard lock(key_store_mutex());
  if (auto stored = get_secret(kPrivateKeySecret))
    if (auto key = decode_stored_key(*stored)) return *key;
  if (auto lost = damaged_store_text()) return fail(*lost);
  auto key = fresh_key();
  if (!key) return key;
  if (auto r = store_unlocked(*key); !r) return fail(r.error());
  return key;
}

Result<std::string> make_new_private_key() {
  std::lock_guard lock(key_store_mutex());
  auto key = fresh_key();
  if (!key) return fail(key.error());
  if (auto r = store_unlocked(*key); !r) return fail(r.error());
  return key_id(*key);
}

Result<void> store_private_key(const PrivateKey& key) {
  std::lock_guard lock(key_store_mutex());
  return store_unlocked(key);
}

Result<SealedBlob> seal_private(const PrivateKey& key, std::string_view label,
                                std::span<const std::uint8_t> plaintext) {
  std::array<std::uint8_t, 12> nonce{};
  if (auto drawn = platform::random_bytes(nonce); !drawn)
    return fail(fmt::format("could not seal private data: {}", drawn.error()));
  return seal_with_nonce(key, nonce, label, plaintext);
}

SealedBlob seal_with_nonce(const PrivateKey& key, std::span<const std::uint8_t, 12> nonce, std::string_view label,
                           std::span<const std::uint8_t> plaintext) {
  SealedBlob blob;
  blob.kid = key_id(key);
  blob.aad = fmt::format("{}|{}|{}", build::kSealVersion, label, blob.kid);
  blob.nonce = base64url_encode(nonce);
  blob.ct = base64url_encode(platform::aes256gcm_seal(key.bytes, nonce, platform::as_bytes(blob.aad), plaintext));
  return blob;
}

PrivateSealer private_sealer(const PrivateKey& key) {
  return {key_id(key), [key](std::string_view label, std::string_view plaintext) {
            auto blob = seal_private(key, label, platform::as_bytes(plaintext));
            if (!blob) return Result<Json>(fail(blob.error()));
            return Result<Json>(Json(sealed_blob_to_json(*blob)));
          }};
}

Result<std::vector<std::uint8_t>> open_sealed(const PrivateKey& key, const SealedBlob& blob) {
  auto nonce = base64url_decode(blob.nonce);
  auto ct = base64url_decode(blob.ct);
  if (!nonce || nonce->size() != 12 || !ct) return fail("the sealed record is malformed");
  return platform::aes256gcm_open(key.bytes, std::span<const std::uint8_t, 12>(nonce->data(), 12),
                                  platform::as_bytes(blob.aad), *ct);
}

}  // namespace lk
