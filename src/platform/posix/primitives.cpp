#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/primitives.h"

namespace lk::platform {
namespace {

[[noreturn]] void fatal(const char* what) {
  std::fprintf(stderr, "Larkspur: %s failed\n", what);
  std::abort();
}

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// OpenSSL takes any 32 bytes as an Ed25519 public key and only fails the verification later,
// so the point is decoded here as RFC 8032 (5.1.3) does: y below p, and x^2 = (y^2 - 1) /
// (d y^2 + 1) a square mod p, or zero with the sign bit clear.
bool ed25519_point_decodes(std::span<const std::uint8_t, 32> encoded) {
  std::array<std::uint8_t, 32> y_bytes{};
  std::copy(encoded.begin(), encoded.end(), y_bytes.begin());
  const bool x_odd = (y_bytes[31] & 0x80) != 0;
  y_bytes[31] &= 0x7f;

  std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_new(), BN_CTX_free);
  if (!ctx) return false;
  BN_CTX_start(ctx.get());
  BIGNUM* p = BN_CTX_get(ctx.get());
  BIGNUM* d = BN_CTX_get(ctx.get());
  BIGNUM* y = BN_CTX_get(ctx.get());
  BIGNUM* u = BN_CTX_get(ctx.get());
  BIGNUM* v = BN_CTX_get(ctx.get());
  BIGNUM* t = BN_CTX_get(ctx.get());
  bool ok = false;
  // p = 2^255 - 19; d = -121665 / 121666 mod p.
  if (t != nullptr && BN_set_bit(p, 255) == 1 && BN_sub_word(p, 19) == 1 && BN_set_word(d, 121666) == 1 &&
      BN_mod_inverse(d, d, p, ctx.get()) != nullptr && BN_mul_word(d, 121665) == 1 &&
      BN_sub(d, p, d) == 1 && BN_nnmod(d, d, p, ctx.get()) == 1 &&
      BN_lebin2bn(y_bytes.data(), static_cast<int>(y_bytes.size()), y) != nullptr && BN_cmp(y, p) < 0 &&
      BN_mod_sqr(t, y, p, ctx.get()) == 1 &&                                            // t = y^2
      BN_mod_sub(u, t, BN_value_one(), p, ctx.get()) == 1 &&                            // u = y^2 - 1
      BN_mod_mul(v, d, t, p, ctx.get()) == 1 && BN_mod_add(v, v, BN_value_one(), p, ctx.get()) == 1 &&
      BN_mod_inverse(v, v, p, ctx.get()) != nullptr && BN_mod_mul(t, u, v, p, ctx.get()) == 1) {  // t = x^2
    ok = BN_is_zero(t) ? !x_odd : BN_mod_sqrt(u, t, p, ctx.get()) != nullptr;
  }
  BN_CTX_end(ctx.get());
  ERR_clear_error();  // a failed square root leaves its reason behind
  return ok;
}

std::atomic<bool> random_failure_simulated{false};

}  // namespace

void simulate_random_failure(bool on) { random_failure_simulated = on; }

Result<void> random_bytes(std::span<std::uint8_t> out) {
  if (out.empty()) return {};
  if (random_failure_simulated || RAND_bytes(out.data(), static_cast<int>(out.size())) != 1)
    return fail("the system's random number generator failed");
  return {};
}

Sha256Digest sha256(std::span<const std::uint8_t> data) {
  Sha256 h;
  h.update(data);
  return h.finish();
}

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (ctx_ == nullptr || EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr) != 1) fatal("SHA-256");
}

Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void Sha256::update(std::span<const std::uint8_t> data) {
  if (EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data.data(), data.size()) != 1) fatal("SHA-256");
}

Sha256Digest Sha256::finish() {
  Sha256Digest out{};
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), out.data(), &len) != 1 || len != out.size()) fatal("SHA-256");
  return out;
}

Bytes aes256gcm_seal(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t, 12> nonce,
                     std::span<const std::uint8_t> aad, std::span<const std::uint8_t> plaintext) {
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  Bytes out(plaintext.size() + 16);
  int len = 0, total = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), out.data(), &len, plaintext.data(), static_cast<int>(plaintext.size())) != 1)
    fatal("AES-256-GCM");
  total = len;
  if (EVP_EncryptFinal_ex(ctx.get(), out.data() + total, &len) != 1) fatal("AES-256-GCM");
  total += len;
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, out.data() + total) != 1) fatal("AES-256-GCM");
  out.resize(static_cast<size_t>(total) + 16);
  return out;
}

Result<Bytes> aes256gcm_open(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t, 12> nonce,
                             std::span<const std::uint8_t> aad, std::span<const std::uint8_t> sealed) {
  if (sealed.size() < 16) return fail("the sealed data is too short");
  const size_t body = sealed.size() - 16;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  Bytes out(body);
  int len = 0;
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1 ||
      EVP_DecryptUpdate(ctx.get(), out.data(), &len, sealed.data(), static_cast<int>(body)) != 1)
    return fail("the sealed data could not be opened");
  Bytes tag(sealed.begin() + static_cast<std::ptrdiff_t>(body), sealed.end());
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, tag.data()) != 1) return fail("bad tag");
  int final_len = 0;
  if (EVP_DecryptFinal_ex(ctx.get(), out.data() + len, &final_len) != 1)
    return fail("the sealed data does not match its key or label");
  return out;
}

bool ed25519_public_key_loads(std::span<const std::uint8_t, 32> public_key) {
  if (!ed25519_point_decodes(public_key)) return false;
  EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size());
  EVP_PKEY_free(pkey);
  return pkey != nullptr;
}

bool ed25519_verify(std::span<const std::uint8_t, 32> public_key, std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t> signature) {
  if (signature.size() != 64) return false;
  EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size());
  if (pkey == nullptr) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = ctx != nullptr && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
            EVP_DigestVerify(ctx, signature.data(), signature.size(), message.data(), message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  return ok;
}

}  // namespace lk::platform
