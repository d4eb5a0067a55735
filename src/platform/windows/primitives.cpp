// Random numbers, SHA-256 and AES-256-GCM through CNG (bcrypt.dll); Ed25519 verification
// through libgcrypt, since CNG has no Ed25519.
#include "platform/windows/win.h"  // first: the system headers below need windows.h

#include <bcrypt.h>
#include <gcrypt.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "platform/primitives.h"

// bcryptprimitives.dll's generator; no header of the SDK declares it.
extern "C" BOOL WINAPI ProcessPrng(PBYTE data, SIZE_T size);

namespace lk::platform {
namespace {

[[noreturn]] void fatal(const char* what) {
  std::fprintf(stderr, "Larkspur: %s failed\n", what);
  std::abort();
}

bool ok(NTSTATUS status) { return status >= 0; }

BCRYPT_ALG_HANDLE open_algorithm(const wchar_t* name, const wchar_t* chaining = nullptr) {
  BCRYPT_ALG_HANDLE handle = nullptr;
  if (!ok(BCryptOpenAlgorithmProvider(&handle, name, nullptr, 0))) fatal("opening a CNG algorithm");
  if (chaining != nullptr &&
      !ok(BCryptSetProperty(handle, BCRYPT_CHAINING_MODE, reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(chaining)),
                            static_cast<ULONG>((wcslen(chaining) + 1) * sizeof(wchar_t)), 0)))
    fatal("setting the AES mode");
  return handle;
}

BCRYPT_ALG_HANDLE sha256_algorithm() {
  static const BCRYPT_ALG_HANDLE handle = open_algorithm(BCRYPT_SHA256_ALGORITHM);
  return handle;
}

BCRYPT_ALG_HANDLE aes_gcm_algorithm() {
  static const BCRYPT_ALG_HANDLE handle = open_algorithm(BCRYPT_AES_ALGORITHM, BCRYPT_CHAIN_MODE_GCM);
  return handle;
}

class AesKey {
 public:
  explicit AesKey(std::span<const std::uint8_t, 32> key) {
    if (!ok(BCryptGenerateSymmetricKey(aes_gcm_algorithm(), &key_, nullptr, 0, const_cast<PUCHAR>(key.data()),
                                       static_cast<ULONG>(key.size()), 0)))
      fatal("AES-256-GCM");
  }
  ~AesKey() { BCryptDestroyKey(key_); }
  AesKey(const AesKey&) = delete;
  AesKey& operator=(const AesKey&) = delete;
  BCRYPT_KEY_HANDLE get() const { return key_; }

 private:
  BCRYPT_KEY_HANDLE key_ = nullptr;
};

BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO gcm_info(std::span<const std::uint8_t, 12> nonce,
                                               std::span<const std::uint8_t> aad, std::uint8_t* tag) {
  BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info;
  BCRYPT_INIT_AUTH_MODE_INFO(info);
  info.pbNonce = const_cast<PUCHAR>(nonce.data());
  info.cbNonce = static_cast<ULONG>(nonce.size());
  info.pbAuthData = aad.empty() ? nullptr : const_cast<PUCHAR>(aad.data());
  info.cbAuthData = static_cast<ULONG>(aad.size());
  info.pbTag = tag;
  info.cbTag = 16;
  return info;
}

void gcrypt_ready() {
  static const bool ready = [] {
    if (gcry_check_version(GCRYPT_VERSION) == nullptr) fatal("libgcrypt");
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return true;
  }();
  (void)ready;
}

struct Sexp {
  gcry_sexp_t s = nullptr;
  ~Sexp() { gcry_sexp_release(s); }
};

bool load_public_key(std::span<const std::uint8_t, 32> public_key, Sexp& out) {
  gcrypt_ready();
  return gcry_sexp_build(&out.s, nullptr, "(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))",
                         static_cast<int>(public_key.size()), public_key.data()) == 0;
}

std::atomic<bool> random_failure_simulated{false};

}  // namespace

void simulate_random_failure(bool on) { random_failure_simulated = on; }

// ProcessPrng is the system generator itself (Windows 10 and later); BCryptGenRandom reaches
// the same one on systems without bcryptprimitives.dll.
Result<void> random_bytes(std::span<std::uint8_t> out) {
  if (out.empty()) return {};
  static const bool have_process_prng =
      LoadLibraryExW(L"bcryptprimitives.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32) != nullptr;
  const bool filled =
      !random_failure_simulated &&
      (have_process_prng
           ? ProcessPrng(out.data(), out.size()) != FALSE
           : ok(BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(out.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG)));
  if (!filled) return fail("the system's random number generator failed");
  return {};
}

Sha256Digest sha256(std::span<const std::uint8_t> data) {
  Sha256 h;
  h.update(data);
  return h.finish();
}

Sha256::Sha256() : ctx_(nullptr) {
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (!ok(BCryptCreateHash(sha256_algorithm(), &hash, nullptr, 0, nullptr, 0, 0))) fatal("SHA-256");
  ctx_ = hash;
}

Sha256::~Sha256() { BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(ctx_)); }

void Sha256::update(std::span<const std::uint8_t> data) {
  while (!data.empty()) {
    const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(data.size(), 1u << 30));
    if (!ok(BCryptHashData(static_cast<BCRYPT_HASH_HANDLE>(ctx_), const_cast<PUCHAR>(data.data()), chunk, 0)))
      fatal("SHA-256");
    data = data.subspan(chunk);
  }
}

Sha256Digest Sha256::finish() {
  Sha256Digest out{};
  if (!ok(BCryptFinishHash(static_cast<BCRYPT_HASH_HANDLE>(ctx_), out.data(), static_cast<ULONG>(out.size()), 0)))
    fatal("SHA-256");
  return out;
}

Bytes aes256gcm_seal(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t, 12> nonce,
                     std::span<const std::uint8_t> aad, std::span<const std::uint8_t> plaintext) {
  AesKey k(key);
  Bytes out(plaintext.size() + 16);
  auto info = gcm_info(nonce, aad, out.data() + plaintext.size());
  ULONG written = 0;
  if (!ok(BCryptEncrypt(k.get(), const_cast<PUCHAR>(plaintext.data()), static_cast<ULONG>(plaintext.size()), &info,
                        nullptr, 0, out.data(), static_cast<ULONG>(plaintext.size()), &written, 0)))
    fatal("AES-256-GCM");
  return out;
}

Result<Bytes> aes256gcm_open(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t, 12> nonce,
                             std::span<const std::uint8_t> aad, std::span<const std::uint8_t> sealed) {
  if (sealed.size() < 16) return fail("the sealed data is too short");
  const std::size_t body = sealed.size() - 16;
  AesKey k(key);
  Bytes tag(sealed.begin() + static_cast<std::ptrdiff_t>(body), sealed.end());
  auto info = gcm_info(nonce, aad, tag.data());
  Bytes out(body);
  ULONG written = 0;
  if (!ok(BCryptDecrypt(k.get(), const_cast<PUCHAR>(sealed.data()), static_cast<ULONG>(body), &info, nullptr, 0,
                        out.data(), static_cast<ULONG>(body), &written, 0)))
    return fail("the sealed data does not match its key or label");
  return out;
}

bool ed25519_public_key_loads(std::span<const std::uint8_t, 32> public_key) {
  Sexp key;
  return load_public_key(public_key, key);
}

bool ed25519_verify(std::span<const std::uint8_t, 32> public_key, std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t> signature) {
  if (signature.size() != 64) return false;
  Sexp key, data, sig;
  if (!load_public_key(public_key, key)) return false;
  if (gcry_sexp_build(&data.s, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                      static_cast<int>(message.size()), message.data()) != 0)
    return false;
  if (gcry_sexp_build(&sig.s, nullptr, "(sig-val (eddsa (r %b) (s %b)))", 32, signature.data(), 32,
                      signature.data() + 32) != 0)
    return false;
  return gcry_pk_verify(sig.s, data.s, key.s) == 0;
}

}  // namespace lk::platform
