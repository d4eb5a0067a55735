// A stand-in for the website's release folder in memory (address -> bytes), and signed
// manifests made with tools/sign-manifest and the test release key.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "updates/download.h"
#include "core/json_io.h"
#include "platform/process.h"

namespace lk::test {

inline constexpr const char* kSiteBase = "https://larkspur.example";
inline const std::string kDownloads = std::string(kSiteBase) + "/downloads/";

class ReleaseSite {
 public:
  std::map<std::string, std::string> files;  // full address -> body
  std::vector<std::string> requests;

  void put(const std::string& name, const std::string& bytes) { files[kDownloads + name] = bytes; }

  Downloader downloader() {
    return {std::string(kSiteBase) + "/",
            [this](const std::string& url, std::size_t max, const BodyProgress&) -> Result<std::optional<std::string>> {
              requests.push_back(url);
              auto it = files.find(url);
              if (it == files.end()) return fail("refused 404 http_404: ");
              if (it->second.size() > max) return it->second.substr(0, max);
              return std::optional<std::string>(it->second);
            }};
  }
};

// The signed manifest text (as the website serves it) for a payload text.
inline std::string sign_payload(const std::string& payload, const std::filesystem::path& scratch) {
  std::filesystem::create_directories(scratch);
  const auto file = scratch / "payload.json";
  std::ofstream(file, std::ios::binary) << payload;
  auto run = platform::run_and_capture(
      {LK_SIGN_MANIFEST, "--key", std::string(LK_FIXTURES) + "/release-test-key.TEST-ONLY.pem", "--key-id", "test",
       file.string()},
      {}, std::chrono::seconds(30));
  EXPECT_TRUE(run && run->exit_code == 0) << (run ? run->err : run.error());
  return run ? run->out : "";
}

// A payload with the required members; tests change what they need.
inline Json base_payload(std::uint64_t sequence = 9) {
  return {{"schema", 1}, {"sequence", sequence}, {"issued_at", "2026-03-01T12:00:00Z"}};
}

inline Json addon_entry(const std::string& name, const std::string& version, const std::string& zip,
                        const Json& flavors = Json::array({"forever"})) {
  return {{"name", name},
          {"version", version},
          {"flavors", flavors},
          {"url", kDownloads + name + "-" + version + ".zip"},
          {"sha256", sha256_hex(zip)},
          {"size", zip.size()}};
}

}  // namespace lk::test
