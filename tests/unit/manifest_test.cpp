#include "updates/manifest.h"

#include <gtest/gtest.h>

#include <array>

#include "core/encoding.h"
#include "core/text.h"
#include "platform/process.h"
#include "platform/windows_side.h"
#include "support/release_site.h"
#include "support/sandbox.h"

namespace lk {
namespace {

using test::kDownloads;

class ManifestTest : public test::Sandbox {
 protected:
  void SetUp() override {
    if (platform::runs_windows_natively()) GTEST_SKIP() << "manifests are signed by the Linux build's sign-manifest";
    Sandbox::SetUp();
  }
  std::string sign_text(const std::string& payload) { return test::sign_payload(payload, root_ / "sign"); }
  std::string sign(const Json& payload) { return sign_text(dump_compact(payload)); }
  void publish_text(const std::string& body) { site_.files[kDownloads + "manifest.json"] = body; }
  void publish(const Json& payload) { publish_text(sign(payload)); }
  Result<Manifest> fetch() { return fetch_manifest(site_.downloader(), kDownloads + "manifest.json", state_); }

  test::ReleaseSite site_;
  State state_;
};

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  return text.replace(text.find(from), from.size(), to);
}

// The signed manifest text with its JSON changed by `change`.
std::string altered(const std::string& signed_text, const std::function<void(Json&)>& change) {
  Json j = Json::parse(signed_text);
  change(j);
  return j.dump();
}

TEST_F(ManifestTest, SignatureAndShapeAreCheckedBeforeAnythingIsUsed) {
  const std::string good = sign(test::base_payload());
  auto signature = base64_decode(trim(Json::parse(good)["signature"].get<std::string>()));
  ASSERT_TRUE(signature);
  struct Case {
    std::string label;
    std::string body;
    std::string error;  // expected start of the error; empty: accepted
  };
  const std::vector<Case> cases = {
      {"one payload character changed",
       altered(good, [](Json& j) { j["payload"] = replaced(j["payload"], "12:00", "12:01"); }),
       "manifest signature does not verify"},
      {"63-byte signature", altered(good, [&](Json& j) {
         j["signature"] = base64_encode(std::span(signature->data(), 63)); }),
       "signature has the wrong length"},
      {"character outside base64", altered(good, [](Json& j) { j["signature"] = "*" + std::string(j["signature"]).substr(1); }),
       "signature is not base64"},
      {"white space around the signature", altered(good, [](Json& j) { j["signature"] = "\n " + std::string(j["signature"]) + " \n"; }),
       ""},
      {"not JSON", "<html>", "manifest is not valid JSON: "},
      {"no key_id", altered(good, [](Json& j) { j.erase("key_id"); }), "manifest is not valid JSON: key_id is missing"},
      {"payload not JSON", sign_text("{not json"), "manifest payload is not JSON: "},
      {"no sequence", sign_text(R"({"schema":1,"issued_at":"x"})"), "manifest has an unexpected shape: sequence is missing"},
      {"size as text", sign_text(R"({"schema":1,"sequence":9,"issued_at":"x","addons":[{"name":"A","version":"1",)"
                                 R"("flavors":[],"sha256":"","size":"1"}]})"),
       "manifest has an unexpected shape: addons[0].size must be"},
      // Read only as far as 512 KiB, it breaks off inside the JSON.
      {"longer than 512 KiB", altered(good, [](Json& j) { j["padding"] = std::string(524288, 'x'); }),
       "manifest is not valid JSON: [json.exception.parse_error.101]"},
      // Past the limit only white space follows a whole manifest: what was read is all of it.
      {"white space past 512 KiB", good + std::string(524288, ' '), ""},
  };
  for (const auto& c : cases) {
    publish_text(c.body);
    state_ = State{};
    auto got = fetch();
    if (c.error.empty()) {
      EXPECT_TRUE(got) << c.label << ": " << got.error();
      continue;
    }
    ASSERT_FALSE(got) << c.label;
    EXPECT_TRUE(got.error().starts_with(c.error)) << c.label << ": " << got.error();
    EXPECT_EQ(state_.manifest_sequence, 0u) << c.label;
  }
}

TEST_F(ManifestTest, ReleaseKeyMustBeAnEd25519Key) {
  const SignedManifest signed_manifest{test::base_payload().dump(), "", ""};
  const auto refused = [&](std::array<std::uint8_t, 32> key) {
    auto got = verify_manifest(signed_manifest, key);
    return !got && got.error() == "the built-in release key is invalid";
  };
  std::array<std::uint8_t, 32> key{};
  key[0] = 2;  // y = 2: x^2 is not a square, no point
  EXPECT_TRUE(refused(key));
  key.fill(0xff);
  key[0] = 0xed;
  key[31] = 0x7f;  // y = p, outside the field
  EXPECT_TRUE(refused(key));
  key.fill(0);
  key[0] = 1;
  key[31] = 0x80;  // y = 1 gives x = 0, which has no odd sign
  EXPECT_TRUE(refused(key));
  key[31] = 0;  // the same point with its sign clear is a point
  EXPECT_FALSE(refused(key));
}

TEST_F(ManifestTest, SequenceNeverGoesBackAndStartsAtNine) {
  struct Step {
    std::uint64_t sequence;
    std::string error;
    std::uint64_t stored_after;
  };
  const std::array steps = {
      Step{8, "refusing an older manifest (sequence 8 < 9)", 0},
      Step{9, "", 9},
      Step{12, "", 12},
      Step{11, "refusing an older manifest (sequence 11 < 12)", 12},
      Step{12, "", 12},
  };
  for (const auto& [sequence, error, stored_after] : steps) {
    publish(test::base_payload(sequence));
    auto got = fetch();
    if (error.empty()) {
      ASSERT_TRUE(got) << sequence << ": " << got.error();
      EXPECT_EQ(got->sequence, sequence);
    } else {
      ASSERT_FALSE(got) << sequence;
      EXPECT_EQ(got.error(), error);
    }
    EXPECT_EQ(state_.manifest_sequence, stored_after) << sequence;
  }
}

TEST_F(ManifestTest, ContentChecksRefuseTheWholeManifest) {
  const std::string sha(64, 'a');
  const std::string outside = "refusing a download from outside https://larkspur.example/downloads/: ";
  auto with_addon = [&](Json change) {
    Json addon = {{"name", "LK-Stats"}, {"version", "0.6.0"}, {"flavors", {"forever"}},
                  {"url", kDownloads + "LK-Stats-0.6.0.zip"}, {"sha256", sha}, {"size", 1000}};
    for (auto& [k, v] : change.items()) {
      if (v.is_null()) addon.erase(k);
      else addon[k] = v;
    }
    Json p = test::base_payload();
    p["addons"] = Json::array({addon});
    return p;
  };
  auto with_app_size = [&](std::uint64_t size) {
    Json p = test::base_payload();
    p["app"] = {{"version", "1.5.0"}, {"packages", {{"linux-x86_64", {{"url", kDownloads + "larkspur"}, {"sha256", sha}, {"size", size}}}}}};
    return p;
  };
  Json schema2 = test::base_payload();
  schema2["schema"] = 2;
  Json bad_app_version = with_app_size(10);
  bad_app_version["app"]["version"] = "1.5.x";
  Json big_data = test::base_payload();
  big_data["parser_data"] = {{"version", "3"}, {"url", kDownloads + "parser-data.json"}, {"sha256", sha}, {"size", 67108865}};

  struct Case {
    std::string label;
    Json payload;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"schema 2", schema2, "manifest schema 2 (this app reads 1): download the new version from the website"},
      {"another host", with_addon({{"url", "https://evil.example/downloads/x.zip"}}), outside + "https://evil.example/downloads/x.zip"},
      {"climbing", with_addon({{"url", kDownloads + "../x.zip"}}), outside + kDownloads + "../x.zip"},
      {"user part", with_addon({{"url", "https://larkspur.example/downloads/@evil.example/x.zip"}}),
       outside + "https://larkspur.example/downloads/@evil.example/x.zip"},
      {"no url", with_addon({{"url", nullptr}}), outside},
      {"name with a space", with_addon({{"name", "LK Stats"}}), "refusing addon entry LK Stats 0.6.0"},
      {"empty version group", with_addon({{"version", "1..2"}}), "refusing addon entry LK-Stats 1..2"},
      {"bad old name", with_addon({{"replaces", {"ok", "no/pe"}}}), "refusing addon LK-Stats: bad old name no/pe"},
      {"bad migration source", with_addon({{"migrate", {{{"from", ""}, {"per_character", true}}}}}),
       "refusing addon LK-Stats: bad old name "},
      {"addon of 0 bytes", with_addon({{"size", 0}}), "refusing addon LK-Stats: bad size or checksum"},
      {"addon over 64 MiB", with_addon({{"size", 67108865}}), "refusing addon LK-Stats: bad size or checksum"},
      {"short checksum", with_addon({{"sha256", sha.substr(1)}}), "refusing addon LK-Stats: bad size or checksum"},
      {"app package of exactly 256 MiB", with_app_size(268435456), ""},
      {"app package one byte larger", with_app_size(268435457), "refusing an app package with a bad size or checksum"},
      {"app version", bad_app_version, "refusing app version 1.5.x"},
      {"parser data over 64 MiB", big_data, "refusing parser data with a bad size or checksum"},
  };
  for (const auto& c : cases) {
    publish(c.payload);
    state_ = State{};
    auto got = fetch();
    if (c.error.empty()) {
      EXPECT_TRUE(got) << c.label << ": " << got.error();
      continue;
    }
    ASSERT_FALSE(got) << c.label;
    EXPECT_EQ(got.error(), c.error) << c.label;
    EXPECT_EQ(state_.manifest_sequence, 0u) << c.label;
  }
}

TEST_F(ManifestTest, ManifestAddressMustLieUnderTheSitesDownloads) {
  auto got = fetch_manifest(site_.downloader(), "https://elsewhere.example/downloads/manifest.json", state_);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(),
            "refusing a download from outside https://larkspur.example/downloads/: https://elsewhere.example/downloads/manifest.json");
  EXPECT_TRUE(site_.requests.empty());
}

TEST(DownloadUrl, PrefixSchemeAndTextRules) {
  struct Case {
    std::string url;
    std::string base;
    bool allowed;
  };
  const std::array cases = {
      Case{"https://site.example/downloads/a.zip", "https://site.example", true},
      Case{"https://site.example/downloads/a.zip", "https://site.example///", true},
      Case{"https://site.example/downloadsx/a.zip", "https://site.example", false},
      Case{"https://site.example.evil/downloads/a.zip", "https://site.example", false},
      Case{"https://site.example/downloads/a..zip", "https://site.example", false},
      Case{"https://site.example/downloads/a@b.zip", "https://site.example", false},
      Case{"http://127.0.0.1:8080/downloads/a.zip", "http://127.0.0.1:8080/", true},
      Case{"http://site.example/downloads/a.zip", "http://site.example", false},
      Case{"HTTPS://site.example/downloads/a.zip", "https://site.example", false},
  };
  for (const auto& [url, base, allowed] : cases) {
    auto got = check_download_url(url, base);
    EXPECT_EQ(got.has_value(), allowed) << url << " from " << base;
    if (!allowed && !got) {
      EXPECT_EQ(got.error(), "refusing a download from outside " + std::string(trimmed_base(base)) + "/downloads/: " + url);
    }
  }
}

TEST(Download, SizeAndChecksumMustMatch) {
  test::ReleaseSite site;
  site.put("f.bin", "abcd");
  const std::string url = kDownloads + "f.bin";
  const std::string sha = sha256_hex("abcd");
  struct Case {
    std::uint64_t size;
    std::string sha256;
    std::string error;
  };
  std::string upper = sha;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::array cases = {
      Case{4, sha, ""},
      Case{4, upper, ""},
      Case{5, sha, "download is 4 bytes, expected 5"},
      Case{3, sha, "download is 4 bytes, expected 3"},
      Case{2, sha, "download is 3 bytes, expected 2"},  // read no further than one byte over
      Case{4, sha256_hex("abce"), "download failed its checksum"},
  };
  for (const auto& [size, sha256, error] : cases) {
    auto got = download_verified(site.downloader(), url, size, sha256);
    if (error.empty()) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, "abcd");
    } else {
      ASSERT_FALSE(got) << size;
      EXPECT_EQ(got.error(), error);
    }
  }
  auto missing = download_verified(site.downloader(), kDownloads + "gone.bin", 4, sha);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "refused 404 http_404: ");
  const auto asked = site.requests.size();
  EXPECT_FALSE(download_verified(site.downloader(), "https://evil.example/downloads/f.bin", 4, sha));
  EXPECT_EQ(site.requests.size(), asked);
}

TEST(ManifestTexts, VersionAndNameRules) {
  for (const char* v : {"1", "1.4.1", "0.10.200", "123456789012345678901234"}) EXPECT_TRUE(is_version_text(v)) << v;
  for (const char* v : {"", ".1", "1.", "1..2", "1.a", "v1", " 1", "1234567890123456789012345"})
    EXPECT_FALSE(is_version_text(v)) << v;
  EXPECT_TRUE(is_name_text("LK-Speed_2"));
  EXPECT_TRUE(is_name_text(std::string(64, 'a')));
  for (const std::string& n : {std::string(), std::string(65, 'a'), std::string("LK Speed"), std::string("a.b"),
                              std::string("\xc3\xa9")})
    EXPECT_FALSE(is_name_text(n)) << n;
}

TEST_F(ManifestTest, VerifyManifestFileReportsOneLine) {
  Json p = test::base_payload(42);
  p["app"] = {{"version", "1.5.0"}};
  p["addons"] = Json::array({test::addon_entry("LK-Stats", "0.6.0", "x"), test::addon_entry("LK-Speed", "2.2.0", "y")});
  const auto file = root_ / "manifest.json";
  write(file, sign(p));
  auto ok = verify_manifest_file(file);
  EXPECT_EQ(ok.exit_code, 0);
  EXPECT_EQ(ok.line, "manifest ok: sequence 42, app \"1.5.0\", addons [\"LK-Stats 0.6.0\", \"LK-Speed 2.2.0\"]\n");

  // Only signature and shape count here: an old sequence and another schema still pass.
  p["schema"] = 7;
  p["sequence"] = 1;
  write(file, sign(p));
  EXPECT_EQ(verify_manifest_file(file).exit_code, 0);

  write(file, R"({"payload": "{}", "signature": 5, "key_id": "k"})");
  EXPECT_EQ(verify_manifest_file(file).line, "manifest REFUSED: signature must be a text\n");
  write(file, sign(Json{{"schema", 1}}));
  EXPECT_EQ(verify_manifest_file(file).line, "manifest REFUSED: sequence is missing\n");
  auto missing = verify_manifest_file(root_ / "nowhere.json");
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_TRUE(missing.line.starts_with("manifest REFUSED: ")) << missing.line;
}

}  // namespace
}  // namespace lk
