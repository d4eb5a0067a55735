// The program's support commands, run as support staff would run them: the real program's
// output for a saved file, a manifest, the game folders it finds and a combat log.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "combatlog/sample_log.h"
#include "core/json_io.h"
#include "platform/process.h"
#include "support/release_site.h"
#include "support/sandbox.h"
#include "support/wine_install.h"

namespace lk {
namespace {

const std::filesystem::path kFixture = std::filesystem::path(LK_FIXTURES) / "savedvars" / "LK-Stats.lua";

class LoadDb : public test::Sandbox {
 protected:
  platform::ProcessOutput parse_sv(const std::filesystem::path& file) {
    auto out = platform::run_and_capture({LK_BINARY, "--parse-sv", file.string()}, {"LK_HOME=" + home_.string()},
                                         std::chrono::seconds(30));
    EXPECT_TRUE(out.has_value());
    return out.value_or(platform::ProcessOutput{});
  }
  static std::vector<Json> envelopes_of(const std::string& text) {
    std::vector<Json> out;
    std::istringstream in(text);
    while ((in >> std::ws).peek() != EOF) in >> out.emplace_back();
    return out;
  }
};

TEST_F(LoadDb, ParseSvPrintsTheEnvelopesOrTheError) {
  auto out = parse_sv(kFixture);
  EXPECT_EQ(out.exit_code, 0) << out.err;
  const auto envelopes = envelopes_of(out.out);
  ASSERT_EQ(envelopes.size(), 7u);
  EXPECT_EQ(out.out.substr(0, 18), "{\n  \"characters\": ");  // indented by two spaces
  for (const Json& e : envelopes) {
    EXPECT_EQ(e["v"], 1);
    EXPECT_EQ(e["client"]["addon"]["version"], "2.3.1");
    EXPECT_FALSE(e["client"].contains("installed"));
  }
  // Default choices: nothing shown to the guild, private data sealed.
  EXPECT_EQ(envelopes[0]["payload"]["visibility"], (Json{{"gold", false}, {"bags", false}, {"bank", false}}));
  EXPECT_EQ(envelopes[3]["kind"], "private-blob");
  EXPECT_EQ(envelopes[3]["payload"]["blob"]["alg"], "A256GCM");
  // The key is thrown away: a second run seals under another key.
  const auto again = envelopes_of(parse_sv(kFixture).out);
  ASSERT_EQ(again.size(), envelopes.size());
  EXPECT_NE(again[3]["payload"]["blob"]["kid"], envelopes[3]["payload"]["blob"]["kid"]);
  EXPECT_EQ(again[0]["idempotency_key"], envelopes[0]["idempotency_key"]);

  write(root_ / "speed.lua", "LKSpeedDB = {}");
  auto bad = parse_sv(root_ / "speed.lua");
  EXPECT_EQ(bad.exit_code, 2);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err, "LarkspurDB not found in " + (root_ / "speed.lua").string() + "\n");
}

class DumpSvTest : public test::Sandbox {
 protected:
  platform::ProcessOutput run(std::vector<std::string> args) {
    auto out = platform::run_and_capture(args, {"LK_HOME=" + home_.string()}, std::chrono::seconds(30));
    EXPECT_TRUE(out.has_value()) << args.front();
    return out.value_or(platform::ProcessOutput{});
  }
  platform::ProcessOutput dump_sv(const std::filesystem::path& file) {
    return run({LK_BINARY, "--dump-sv", file.string()});
  }
};

TEST_F(DumpSvTest, PrintsTheFileAsIndentedJsonOrTheError) {
  const auto good = home_ / "good.lua";
  const auto bad = home_ / "bad.lua";
  write(good, "X = { 1, 2.0 }");
  write(bad, "X = 1\nY = {");

  auto out = dump_sv(good);
  EXPECT_EQ(out.exit_code, 0);
  EXPECT_EQ(out.out, "{\n  \"X\": [\n    1,\n    2.0\n  ]\n}\n");

  out = dump_sv(bad);
  EXPECT_EQ(out.exit_code, 2);
  EXPECT_EQ(out.out, "");
  EXPECT_EQ(out.err, "SavedVariables line 2: unterminated table\n");

  out = dump_sv(home_ / "missing.lua");
  EXPECT_EQ(out.exit_code, 2);
  EXPECT_NE(out.err, "");
}

// Every place where two readings differ, each with both sides. Numbers are compared by value:
// Lua 5.1 has only doubles, while the reader keeps integers.
void collect_differences(const Json& ours, const Json& lua, const std::string& path,
                         std::map<std::string, std::string>& out) {
  if (ours.is_number() && lua.is_number()) {
    if (ours.get<double>() != lua.get<double>()) out[path] = ours.dump() + " | " + lua.dump();
    return;
  }
  if (ours.type() != lua.type() || (ours.is_array() && ours.size() != lua.size()) ||
      (ours.is_primitive() && ours != lua)) {
    out[path] = ours.dump() + " | " + lua.dump();
    return;
  }
  if (ours.is_array()) {
    for (std::size_t i = 0; i < ours.size(); ++i)
      collect_differences(ours[i], lua[i], path + "/" + std::to_string(i + 1), out);
  } else if (ours.is_object()) {
    for (const auto& [key, value] : ours.items()) {
      if (lua.contains(key)) collect_differences(value, lua[key], path + "/" + key, out);
      else out[path + "/" + key] = value.dump() + " | absent";
    }
    for (const auto& [key, value] : lua.items())
      if (!ours.contains(key)) out[path + "/" + key] = "absent | " + value.dump();
  }
}

TEST_F(DumpSvTest, ReadsEveryFixtureLikeRealLua) {
  const std::filesystem::path lua = LK_LUA51;
  ASSERT_TRUE(lua.is_absolute()) << "lua5.1 was not found when configuring; ./dev deps installs it";

  // Where the reader and Lua 5.1 part ways on purpose, and why.
  struct Intended {
    std::string fixture, path, why;
  };
  const std::vector<Intended> intended = {
      {"every-form.lua", "/Strings/hex_escape",
       "a backslash before a byte that is no escape keeps both bytes; Lua 5.1 drops the backslash"},
      {"every-form.lua", "/Strings/zap_escape", "as above, for \\z"},
      {"every-form.lua", "/Strings/long_crlf",
       "long strings keep their bytes as written; Lua 5.1 turns every line break in them into LF"},
      {"every-form.lua", "/Nothing", "a name assigned nil is kept as null; in Lua it assigns nothing"},
      {"every-form.lua", "/Infinite", "infinity reads as null, so as above"},
      {"LK-Speed.lua", "/SwarmdrillDBPC", "a name assigned nil, as the game writes an unset variable"},
  };

  int fixtures = 0;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(LK_FIXTURES) / "savedvars")) {
    const auto file = entry.path();
    const auto name = file.filename().string();
    SCOPED_TRACE(name);
    ++fixtures;

    const auto ours = dump_sv(file);
    ASSERT_EQ(ours.exit_code, 0) << ours.err;
    const auto theirs = run({lua.string(), std::string(LK_SOURCE_DIR) + "/tests/savedvars/dump.lua", file.string()});
    ASSERT_EQ(theirs.exit_code, 0) << theirs.err;
    auto ours_json = parse_json_strict(ours.out);
    auto lua_json = parse_json_strict(theirs.out);
    ASSERT_TRUE(ours_json.has_value()) << ours_json.error();
    ASSERT_TRUE(lua_json.has_value()) << lua_json.error();

    std::map<std::string, std::string> differences;
    collect_differences(*ours_json, *lua_json, "", differences);
    for (const auto& [fixture, path, why] : intended) {
      if (fixture != name) continue;
      EXPECT_EQ(differences.erase(path), 1u) << "expected a difference at " << path << ": " << why;
    }
    for (const auto& [path, both] : differences) ADD_FAILURE() << path << ": ours | Lua 5.1: " << both;
  }
  EXPECT_GE(fixtures, 3);
}

class ManifestTest : public test::Sandbox {
 protected:
  std::string sign(const Json& payload) { return test::sign_payload(dump_compact(payload), root_ / "sign"); }
};

TEST_F(ManifestTest, ProgramRefusesAManifestWithAChangedSignature) {
  Json signed_manifest = Json::parse(sign(test::base_payload()));
  std::string sig = signed_manifest["signature"];
  sig[10] = sig[10] == 'A' ? 'B' : 'A';
  signed_manifest["signature"] = sig;
  const auto file = root_ / "manifest.json";
  write(file, signed_manifest.dump());
  auto run = platform::run_and_capture({LK_BINARY, "--verify-manifest", file.string()}, {}, std::chrono::seconds(30));
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->exit_code, 1);
  EXPECT_EQ(run->out, "manifest REFUSED: manifest signature does not verify\n");
}

using WineInstallTest = test::WineInstall;

TEST_F(WineInstallTest, ListClientsPrintsWhatWasFound) {
  auto out = platform::run_and_capture({LK_BINARY, "--list-clients"},
                                       {"LK_HOME=" + home_.string(), "HOME=" + home.string(),
                                        "WINEPREFIX=", "XDG_CONFIG_HOME=" + (home / ".config").string(),
                                        "XDG_DATA_HOME=" + (home / ".local" / "share").string()},
                                       std::chrono::seconds(20));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->exit_code, 0);
  const auto prefix = (home / ".wine").string();
  EXPECT_EQ(out->out, "Wine prefixes searched: 1\n  " + prefix + "\nGame folders found: 1\n  " +
                          (installation / "_classic_era_").string() +
                          "\n    flavor classic_era, found from folder name _classic_era_\n    root " +
                          installation.string() + " (registry InstallPath, Wine prefix " + prefix + ")\n");
  EXPECT_EQ(out->err, "");
}

using ParseLogTest = test::Sandbox;

TEST_F(ParseLogTest, TheProgramRunsIt) {
  const auto file = root_ / "WoWCombatLog.txt";
  write(file, std::string(sample_raid_log()));
  auto run = platform::run_and_capture({LK_BINARY, "--parse-log", file.string()}, {"LK_HOME=" + home_.string()},
                                       std::chrono::seconds(60));
  ASSERT_TRUE(run);
  EXPECT_EQ(run->exit_code, 0) << run->err;
  EXPECT_NE(run->out.find("\"pull-summaries\""), std::string::npos);
  EXPECT_TRUE(run->err.starts_with("lines "));
}

}  // namespace
}  // namespace lk
