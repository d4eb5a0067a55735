#include <gtest/gtest.h>

#include <array>
#include <set>
#include <thread>
#include <vector>

#include "core/encoding.h"
#include "platform/primitives.h"
#include "site/crypto.h"
#include "site/recovery.h"
#include "site/secrets.h"
#include "support/sandbox.h"

namespace lk {
namespace {

using CryptoTest = test::Sandbox;

PrivateKey key_of(std::uint8_t first) {
  PrivateKey k;
  for (size_t i = 0; i < k.bytes.size(); ++i) k.bytes[i] = static_cast<std::uint8_t>(first + i);
  return k;
}

TEST(Encoding, KnownVectors) {
  auto b = [](std::string_view s) { return platform::as_bytes(s); };
  EXPECT_EQ(base64_encode(b("foob")), "Zm9vYg==");
  EXPECT_EQ(base64url_encode(b("\xfb\xff")), "-_8");
  EXPECT_EQ(base32_encode(b("fooba")), "MZXW6YTB");
  EXPECT_EQ(base32_encode(b("f")), "MY");
  EXPECT_EQ(base64_decode("Zm9vYg=="), (std::vector<std::uint8_t>{'f', 'o', 'o', 'b'}));
  for (const char* bad : {"Zm9vYg=", "Zm9v Yg==", "Zm9vYh==", "Zm9vYg-="}) EXPECT_FALSE(base64_decode(bad)) << bad;
  EXPECT_EQ(hex_lower(platform::sha256(b("abc"))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Crypto, KeyIdAndSealing) {
  const PrivateKey key = key_of(1);
  const std::string kid = key_id(key);
  EXPECT_EQ(kid.size(), 16u);
  EXPECT_NE(kid, key_id(key_of(2)));

  const std::string plain = R"({"bags":[1,2,3]})";
  SealedBlob a = seal_private(key, "Thrall-Realm", platform::as_bytes(plain)).value();
  SealedBlob b = seal_private(key, "Thrall-Realm", platform::as_bytes(plain)).value();
  EXPECT_NE(a.nonce, b.nonce);
  EXPECT_NE(a.ct, b.ct);
  EXPECT_EQ(a.kid, kid);
  EXPECT_EQ(a.aad, "larkspur-pd-1|Thrall-Realm|" + kid);
  EXPECT_EQ(a.aad, b.aad);
  EXPECT_EQ(a.nonce.size(), 16u);
  EXPECT_EQ(base64url_decode(a.ct)->size(), plain.size() + 16);
  EXPECT_EQ(dump_compact(sealed_blob_to_json(a)).substr(0, 29), R"({"v":1,"alg":"A256GCM","kid":)");

  auto opened = open_sealed(key, a);
  ASSERT_TRUE(opened);
  EXPECT_EQ(std::string(opened->begin(), opened->end()), plain);

  SealedBlob moved = a;
  moved.aad[moved.aad.size() - 1] ^= 1;
  EXPECT_FALSE(open_sealed(key, moved));
  EXPECT_FALSE(open_sealed(key_of(2), a));
}

// Known answers, so that a misspelt label or another bit order on both sides cannot pass as a
// round trip. Computed apart from this code with Python's standard library and the
// `cryptography` package:
//   kid  = hashlib.sha256(b"lk-key-id:" + key).hexdigest()[:16]
//   code = base64.b32encode(key).rstrip("=") + base64.b32encode(
//            hashlib.sha256(b"lk-recovery:" + key).digest()[:3])[:4], in groups of eight after "LK1-"
//   ct   = AESGCM(key).encrypt(nonce, plaintext, aad)  (ciphertext then tag), base64url unpadded
struct KnownKey {
  PrivateKey key;
  const char* kid;
  const char* code;
};

PrivateKey filled(std::uint8_t byte) {
  PrivateKey k;
  k.bytes.fill(byte);
  return k;
}

const std::array kKnownKeys = {
    KnownKey{key_of(1), "65d01960b25e3a83", "LK1-AEBAGBAF-AYDQQCIK-BMGA2DQP-CAIREEYU-CULBOGAZ-DINRYHI6-D4QA65AR"},
    KnownKey{key_of(7), "3156252a6f972b22", "LK1-A4EASCQL-BQGQ4DYQ-CEJBGFAV-CYLRQGI2-DMOB2HQ7-EAQSEIZE-EUTAQZDW"},
    KnownKey{filled(0xff), "fd02188dcd2bd678", "LK1-77777777-77777777-77777777-77777777-77777777-77777777-777QB5X6"},
    KnownKey{filled(0x00), "d142a27becadec7e", "LK1-AAAAAAAA-AAAAAAAA-AAAAAAAA-AAAAAAAA-AAAAAAAA-AAAAAAAA-AAAA4ZKM"},
};

TEST(Crypto, KnownKeyIdsAndRecoveryCodes) {
  for (const auto& [key, kid, code] : kKnownKeys) {
    EXPECT_EQ(key_id(key), kid) << code;
    EXPECT_EQ(make_recovery_code(key), code);
    EXPECT_EQ(parse_recovery_code(code), key) << code;
  }
}

TEST(Crypto, KnownSealedBlob) {
  std::array<std::uint8_t, 12> nonce{};
  for (size_t i = 0; i < nonce.size(); ++i) nonce[i] = static_cast<std::uint8_t>(0xa0 + i);
  const SealedBlob blob =
      seal_with_nonce(key_of(1), nonce, "Thrall-Realm", platform::as_bytes(std::string_view(R"({"bags":[1,2,3]})")));
  EXPECT_EQ(blob.kid, "65d01960b25e3a83");
  EXPECT_EQ(blob.aad, "larkspur-pd-1|Thrall-Realm|65d01960b25e3a83");
  EXPECT_EQ(blob.nonce, "oKGio6Slpqeoqaqr");
  EXPECT_EQ(blob.ct, "wvNfB5rGeD4kP45Z3bZ9-f8v-tWyaTeWgQSlNrQG730");
}

TEST_F(CryptoTest, StoredKeyIsReusedAndDamagedOnesReplaced) {
  auto first = load_or_create_private_key();
  ASSERT_TRUE(first);
  EXPECT_EQ(get_secret(kPrivateKeySecret)->size(), 44u);
  EXPECT_EQ(load_or_create_private_key(), first);

  ASSERT_TRUE(set_secret(kPrivateKeySecret, "  " + base64_encode(first->bytes) + "\n"));
  EXPECT_EQ(load_or_create_private_key(), first);  // white space around is fine

  const std::string good = base64_encode(first->bytes);
  std::array<uint8_t, 31> short_key{};
  for (const std::string& bad : {good.substr(0, 43), good + "A", base64_encode(short_key), std::string("")}) {
    ASSERT_TRUE(set_secret(kPrivateKeySecret, bad));
    auto replaced = load_or_create_private_key();
    ASSERT_TRUE(replaced);
    EXPECT_NE(replaced, first) << bad;
    EXPECT_EQ(get_secret(kPrivateKeySecret), base64_encode(replaced->bytes));
  }
}

// The old key may be in the damaged file's copy: no new key is made until the user chooses.
TEST_F(CryptoTest, DamagedSecretsFileMakesNoKeyUnasked) {
  const auto file = root_ / "secrets.json";
  const std::string cut = R"({"private-key":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=","upload-k)";
  write(file, cut);
  for (int i = 0; i < 2; ++i) {
    auto key = load_or_create_private_key();
    ASSERT_FALSE(key);
    EXPECT_NE(key.error().find("recovery code"), std::string::npos) << key.error();
    EXPECT_EQ(read(file), cut);
    EXPECT_EQ(read(root_ / "secrets.json.broken"), cut);
  }
  auto made = make_new_private_key();  // the user asked
  ASSERT_TRUE(made);
  auto key = load_or_create_private_key();
  ASSERT_TRUE(key);
  EXPECT_EQ(key_id(*key), *made);
}

TEST_F(CryptoTest, RacingCallersGetOneKey) {
  std::vector<std::thread> threads;
  std::array<Result<PrivateKey>, 8> keys;
  for (size_t i = 0; i < keys.size(); ++i) threads.emplace_back([&, i] { keys[i] = load_or_create_private_key(); });
  for (auto& t : threads) t.join();
  for (const auto& k : keys) EXPECT_EQ(k, keys[0]);
}

TEST_F(CryptoTest, NewKeyReplacesTheOld) {
  auto old = load_or_create_private_key();
  auto kid = make_new_private_key();
  ASSERT_TRUE(kid);
  EXPECT_NE(*kid, key_id(*old));
  EXPECT_EQ(key_id(*load_or_create_private_key()), *kid);
}

// A broken random generator fails what needed it, and changes nothing stored.
TEST_F(CryptoTest, WithoutRandomNumbersNoKeyIsMadeAndNothingSealed) {
  platform::simulate_random_failure(true);
  const auto none = load_or_create_private_key();
  platform::simulate_random_failure(false);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "could not make a private key: the system's random number generator failed");
  EXPECT_FALSE(get_secret(kPrivateKeySecret));

  const auto old = load_or_create_private_key();
  ASSERT_TRUE(old);
  platform::simulate_random_failure(true);
  const auto renewed = make_new_private_key();
  const auto sealed = seal_private(*old, "Thrall-Realm", platform::as_bytes("{}"));
  platform::simulate_random_failure(false);
  EXPECT_FALSE(renewed);
  EXPECT_EQ(load_or_create_private_key(), old);
  ASSERT_FALSE(sealed);
  EXPECT_EQ(sealed.error(), "could not seal private data: the system's random number generator failed");
}

TEST(RecoveryCode, RoundTripsAnyKey) {
  for (int i = 0; i < 200; ++i) {
    PrivateKey key;
    ASSERT_TRUE(platform::random_bytes(key.bytes));
    const std::string code = make_recovery_code(key);
    ASSERT_EQ(code.size(), 4u + 56u + 6u);
    ASSERT_EQ(parse_recovery_code(code), key) << code;
  }
}

TEST(RecoveryCode, ForgivesLayoutAndCatchesTypos) {
  const PrivateKey key = key_of(7);
  const std::string code = make_recovery_code(key);
  std::string compact = "LK1";
  for (char c : code.substr(4))
    if (c != '-') compact += c;
  std::string lower, spaced;
  for (char c : code) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (char c : code) spaced += c == '-' ? ' ' : c;
  auto changed = [&](size_t at, char to) {
    std::string s = code;
    s[at] = to;
    return s;
  };
  const size_t first_char = 4;  // after "LK1-"
  const char other = code[first_char] == 'A' ? 'B' : 'A';

  struct Case {
    std::string text;
    std::string error;  // empty: accepted
  };
  const std::array cases = {
      Case{code, ""},
      Case{"  " + lower + "\n", ""},
      Case{spaced, ""},
      Case{compact, ""},
      Case{"LK1" + compact.substr(3), ""},
      Case{"LK2" + code.substr(3), "a recovery code starts with LK1-"},
      Case{"", "a recovery code starts with LK1-"},
      Case{code.substr(0, code.size() - 1), "a recovery code has 56 letters and digits after LK1-"},
      Case{code + "-ABCDEFGH", "a recovery code has 56 letters and digits after LK1-"},
      Case{changed(first_char, other), "the code has a typo (checksum mismatch)"},
      Case{changed(first_char, '0'), "the code has a character that is not in A-Z or 2-7"},
      Case{changed(first_char, '1'), "the code has a character that is not in A-Z or 2-7"},
      Case{changed(first_char, '8'), "the code has a character that is not in A-Z or 2-7"},
      Case{changed(first_char, '9'), "the code has a character that is not in A-Z or 2-7"},
  };
  std::vector<Case> all(cases.begin(), cases.end());
  // The last four characters are the check: a wrong one there is a typo, whatever it is.
  for (char c : {'0', '1', '8', '9', other})
    all.push_back({changed(code.size() - 1, c == code.back() ? 'Z' : c), "the code has a typo (checksum mismatch)"});
  for (const auto& [text, error] : all) {
    auto parsed = parse_recovery_code(text);
    if (error.empty()) {
      EXPECT_EQ(parsed, key) << text;
    } else {
      ASSERT_FALSE(parsed) << text;
      EXPECT_EQ(parsed.error(), error) << text;
    }
  }
}

}  // namespace
}  // namespace lk
