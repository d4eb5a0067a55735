// Signs a release manifest for the program's update checks: reads the payload (the manifest's
// JSON text) and an Ed25519 private key in PEM form, and prints the signed manifest
// {"key_id", "payload", "signature"} that the website publishes as downloads/manifest.json.
//
//   sign-manifest --key KEY.pem [--key-id NAME] [--out FILE] PAYLOAD.json
//
// The payload is signed byte for byte as it is in the file. The key always comes from a file:
// tests and the devsite use tests/fixtures/release-test-key.TEST-ONLY.pem, real releases the
// key kept by whoever publishes them.
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace {

bool read_all(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  out = s.str();
  return true;
}

std::string base64(const std::vector<unsigned char>& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

int usage() {
  std::cerr << "usage: sign-manifest --key KEY.pem [--key-id NAME] [--out FILE] PAYLOAD.json\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string key_file, key_id = "release", out_file, payload_file;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--key" || arg == "--key-id" || arg == "--out") && i + 1 < argc) {
      (arg == "--key" ? key_file : arg == "--key-id" ? key_id : out_file) = argv[++i];
    } else if (!arg.starts_with("--") && payload_file.empty()) {
      payload_file = arg;
    } else {
      return usage();
    }
  }
  if (key_file.empty() || payload_file.empty()) return usage();

  std::string payload;
  if (!read_all(payload_file, payload)) {
    std::cerr << "sign-manifest: cannot read " << payload_file << "\n";
    return 1;
  }
  std::unique_ptr<FILE, int (*)(FILE*)> pem(std::fopen(key_file.c_str(), "rb"), &std::fclose);
  if (!pem) {
    std::cerr << "sign-manifest: cannot read " << key_file << "\n";
    return 1;
  }
  std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key(PEM_read_PrivateKey(pem.get(), nullptr, nullptr, nullptr),
                                                     &EVP_PKEY_free);
  if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519) {
    std::cerr << "sign-manifest: " << key_file << " is not an Ed25519 private key\n";
    return 1;
  }
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  std::vector<unsigned char> signature(64);
  std::size_t length = signature.size();
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), signature.data(), &length, reinterpret_cast<const unsigned char*>(payload.data()),
                     payload.size()) != 1) {
    std::cerr << "sign-manifest: signing failed\n";
    return 1;
  }
  signature.resize(length);

  nlohmann::ordered_json signed_manifest = {{"key_id", key_id}, {"payload", payload}, {"signature", base64(signature)}};
  const std::string text = signed_manifest.dump(2) + "\n";
  if (out_file.empty()) {
    std::cout << text;
    return std::cout.flush() ? 0 : 1;
  }
  std::ofstream out(out_file, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out.flush()) {
    std::cerr << "sign-manifest: cannot write " << out_file << "\n";
    return 1;
  }
  return 0;
}
