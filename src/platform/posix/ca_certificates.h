// Where HTTPS finds the system's CA certificates. Every distribution keeps its bundle in its
// own place; a program that carries its own TLS library must look for each.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>

#include "platform/result.h"

namespace lk::platform::posix {

struct CaCertificates {
  std::string file;    // a PEM bundle, or empty
  std::string folder;  // a folder of hashed certificates, or empty
};

// The bundles of the distributions, in the order they are tried.
extern const std::span<const char* const> kDistributionBundles;

struct CaSearch {
  std::optional<std::string> cert_file;  // SSL_CERT_FILE
  std::optional<std::string> cert_dir;   // SSL_CERT_DIR
  std::span<const char* const> bundles = kDistributionBundles;
  std::function<bool(const std::string&)> is_file;
  std::function<bool(const std::string&)> is_folder;
};

// SSL_CERT_FILE and SSL_CERT_DIR, when set and there, win over the distributions' places (both
// are used when both are there); otherwise the first bundle that is a file. With none: "no CA
// certificates found (looked at {places, joined by ", "})".
Result<CaCertificates> find_ca_certificates(const CaSearch& search);

// The same over this system's environment and files.
Result<CaCertificates> find_system_ca_certificates();

}  // namespace lk::platform::posix
