#include "platform/posix/ca_certificates.h"

#include <fmt/format.h>

#include <array>
#include <filesystem>
#include <vector>

#include "platform/paths.h"

namespace lk::platform::posix {
namespace {

constexpr std::array<const char*, 5> kBundles = {
    "/etc/ssl/certs/ca-certificates.crt",                 // Debian, Ubuntu, Arch, SteamOS
    "/etc/pki/tls/certs/ca-bundle.crt",                   // Fedora, RHEL
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",  // Fedora, RHEL
    "/etc/ssl/ca-bundle.pem",                             // openSUSE
    "/etc/ssl/cert.pem",                                  // Alpine, and a common link elsewhere
};

}  // namespace

const std::span<const char* const> kDistributionBundles = kBundles;

Result<CaCertificates> find_ca_certificates(const CaSearch& search) {
  std::vector<std::string> looked;
  CaCertificates found;
  if (search.cert_file && !search.cert_file->empty()) {
    if (search.is_file(*search.cert_file)) found.file = *search.cert_file;
    else looked.push_back(fmt::format("SSL_CERT_FILE {}", *search.cert_file));
  }
  if (search.cert_dir && !search.cert_dir->empty()) {
    if (search.is_folder(*search.cert_dir)) found.folder = *search.cert_dir;
    else looked.push_back(fmt::format("SSL_CERT_DIR {}", *search.cert_dir));
  }
  if (!found.file.empty() || !found.folder.empty()) return found;
  for (const char* bundle : search.bundles) {
    if (search.is_file(bundle)) return CaCertificates{bundle, {}};
    looked.emplace_back(bundle);
  }
  return fail(fmt::format("no CA certificates found (looked at {})", fmt::join(looked, ", ")));
}

Result<CaCertificates> find_system_ca_certificates() {
  namespace fs = std::filesystem;
  return find_ca_certificates({
      .cert_file = env("SSL_CERT_FILE"),
      .cert_dir = env("SSL_CERT_DIR"),
      .is_file = [](const std::string& p) { std::error_code ec; return fs::is_regular_file(p, ec); },
      .is_folder = [](const std::string& p) { std::error_code ec; return fs::is_directory(p, ec); },
  });
}

}  // namespace lk::platform::posix
