// The page's routes, called as the server calls them, with the commands they send the engine
// and what they open.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "build_config.h"
#include "combatlog/pull_store.h"
#include "core/app_context.h"
#include "core/home.h"
#include "core/settings.h"
#include "platform/paths.h"
#include "site/crypto.h"
#include "site/outbox.h"
#include "site/secrets.h"
#include "support/devsite.h"
#include "support/game_tree.h"
#include "support/log_watch.h"
#include "support/running_app.h"
#include "support/sandbox.h"
#include "ui/open.h"
#include "ui/pulls_answer.h"
#include "ui/routes.h"

namespace lk {
namespace {

const std::string kKey = std::string(build::kKeyPrefix) + std::string(43, 'Q');

class UiRoutes : public test::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    openings_ = root_ / "opened.txt";
    test::record_openings(env_, openings_);
    auto [sender, receiver] = make_command_channel();
    ctx_.commands.set(sender);
    receiver_.emplace(std::move(receiver));
  }

  // The route's answer, as if it had been sent.
  Result<OrderedJson> call(std::string_view method, std::string_view path, const Json& body = Json()) {
    auto answer = dispatch_route(ctx_, method, path, body);
    if (!answer) return fail(answer.error());
    if (answer->after_sending) answer->after_sending();
    return std::move(answer->value);
  }

  // The commands sent since the last look, by name ("OpenLink {link}" for links).
  std::vector<std::string> commands() {
    std::vector<std::string> names;
    while (auto c = receiver_->try_receive()) {
      std::visit(
          [&](const auto& command) {
            using T = std::decay_t<decltype(command)>;
            if constexpr (std::is_same_v<T, command::OpenLink>) names.push_back("OpenLink " + command.link);
            else if constexpr (std::is_same_v<T, command::UploadNow>) names.push_back("UploadNow");
            else if constexpr (std::is_same_v<T, command::KeyChanged>) names.push_back("KeyChanged");
            else if constexpr (std::is_same_v<T, command::SettingsSaved>) names.push_back("SettingsSaved");
            else if constexpr (std::is_same_v<T, command::SyncSiteSettings>) names.push_back("SyncSiteSettings");
            else if constexpr (std::is_same_v<T, command::Quit>) names.push_back("Quit");
            else names.push_back("other");
          },
          *c);
    }
    return names;
  }

  void use_site(const std::string& api_base) {
    Settings s = ctx_.settings.get();
    s.api_base = api_base;
    ctx_.settings.set(s);
  }

  AppContext ctx_;
  std::optional<CommandReceiver> receiver_;
  std::filesystem::path openings_;
};

using Strings = std::vector<std::string>;

TEST_F(UiRoutes, PairingTrimsWhiteSpaceOfEveryKindAndTellsTheEngine) {
  test::DevSite site(root_ / "site", {"--key", kKey, "--name", "Aerinwen"});
  use_site(site.base());

  auto refused = call("POST", "/api/pair", {{"key", std::string(build::kKeyPrefix) + std::string(43, 'x')}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "The site doesn't know that key (revoked or mistyped). Make a new one on 127.0.0.1/me/app.");
  EXPECT_FALSE(call("POST", "/api/pair", Json::object()));  // no key at all
  EXPECT_EQ(commands(), Strings{});
  EXPECT_EQ(get_secret(kUploadKeySecret), std::nullopt);

  // A no-break space and a line break, as a copy from a web page may bring.
  auto paired = call("POST", "/api/pair", {{"key", "\u00a0 " + kKey + " \r\n"}});
  ASSERT_TRUE(paired) << paired.error();
  EXPECT_EQ(paired->dump(), R"({"name":"Aerinwen","paired":true})");
  EXPECT_EQ(get_secret(kUploadKeySecret), kKey);
  EXPECT_TRUE(get_secret(kPrivateKeySecret).has_value());
  EXPECT_EQ(commands(), (Strings{"KeyChanged", "UploadNow"}));

  auto unpaired = call("POST", "/api/unpair");
  ASSERT_TRUE(unpaired);
  EXPECT_EQ(unpaired->dump(), R"({"paired":false})");
  EXPECT_EQ(get_secret(kUploadKeySecret), std::nullopt);
  // Again, with no key stored.
  EXPECT_EQ(call("POST", "/api/unpair")->dump(), R"({"paired":false})");
  EXPECT_EQ(commands(), (Strings{"KeyChanged", "KeyChanged"}));
}

TEST_F(UiRoutes, ForwardHandsLinksToTheEngineAndShowsThePage) {
  // Before the server has started there is no page to open.
  EXPECT_EQ(call("POST", "/api/forward", {{"show", true}})->dump(), R"({"ok":true})");

  ctx_.page_address.set("http://127.0.0.1:4242/#t=0123&p=");
  const Json body = {{"args", {"--background", "LARKSPUR://pair?key=abc", 7, "larkspur://settings"}},
                     {"page", "settings"},
                     {"show", true}};
  EXPECT_EQ(call("POST", "/api/forward", body)->dump(), R"({"ok":true})");
  EXPECT_EQ(commands(), (Strings{"OpenLink LARKSPUR://pair?key=abc", "OpenLink larkspur://settings"}));
  EXPECT_EQ(test::recorded_openings(openings_), Strings{"http://127.0.0.1:4242/#t=0123&p=settings"});

  // No body, or members of the wrong type: nothing to do, and still ok.
  for (const Json& nothing : {Json(), Json{{"args", "larkspur://pair"}, {"show", "yes"}}}) {
    EXPECT_EQ(call("POST", "/api/forward", nothing)->dump(), R"({"ok":true})");
  }
  EXPECT_EQ(commands(), Strings{});
  EXPECT_EQ(test::recorded_openings(openings_, 2).size(), 1u);
}

TEST_F(UiRoutes, DismissingTheNoticeSavesTheSettingsWithoutIt) {
  Settings s;
  s.auto_update_notice = "Automatic updates were switched ON by your account's settings.";
  s.paused = true;
  ctx_.settings.set(s);

  auto answer = call("POST", "/api/dismiss-notice");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_FALSE((*answer)["settings"].contains("auto_update_notice"));
  EXPECT_EQ((*answer)["settings"]["paused"], true);
  EXPECT_EQ(load_settings().auto_update_notice, std::nullopt);
  EXPECT_TRUE(load_settings().paused);
  EXPECT_EQ(commands(), Strings{"SettingsSaved"});
}

TEST_F(UiRoutes, StateAnswerHoldsTheSettingsAsSavedAndTheStatus) {
  Settings s;
  s.log_retention_days = 30;
  ctx_.settings.set(s);
  ctx_.status.with([](Status& st) { st.phase = "Watching"; });
  auto answer = call("GET", "/api/state");
  ASSERT_TRUE(answer);
  std::vector<std::string> keys;
  for (const auto& [key, value] : answer->items()) keys.push_back(key);
  EXPECT_EQ(keys, (Strings{"settings", "status"}));
  EXPECT_EQ((*answer)["settings"].dump(), settings_to_json(s).dump());
  EXPECT_EQ((*answer)["status"]["phase"], "Watching");
}

TEST_F(UiRoutes, RecoveryCodeRoundTrip) {
  auto shown = call("GET", "/api/recovery");
  ASSERT_TRUE(shown) << shown.error();
  const std::string code = (*shown)["code"];
  const std::string first_id = (*shown)["key_id"];
  EXPECT_EQ((*call("GET", "/api/recovery"))["key_id"], first_id) << "showing the code makes no new key";

  auto renewed = call("POST", "/api/new-private-key");
  ASSERT_TRUE(renewed);
  EXPECT_NE((*renewed)["key_id"], first_id);

  // Typed back in lower case with spaces for dashes, it brings the first key back.
  std::string typed = code;
  for (char& c : typed) c = c == '-' ? ' ' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto restored = call("POST", "/api/recovery", {{"code", typed}});
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(restored->dump(), R"({"key_id":")" + first_id + "\"}");
  EXPECT_EQ((*call("GET", "/api/recovery"))["code"], code);
  EXPECT_EQ(commands(), (Strings{"UploadNow", "UploadNow"}));

  std::string typo = code;
  typo.back() = typo.back() == 'A' ? 'B' : 'A';
  auto refused = call("POST", "/api/recovery", {{"code", typo}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the code has a typo (checksum mismatch)");
  EXPECT_FALSE(call("POST", "/api/recovery", {{"code", 12}}));
  EXPECT_EQ(commands(), Strings{});
}

TEST_F(UiRoutes, AutomaticUpdatesChoiceGoesToTheWebsiteFirst) {
  test::DevSite site(root_ / "site", {"--key", kKey});
  use_site(site.base());

  // Not paired: only saved here.
  auto local = call("POST", "/api/settings", {{"auto_updates", true}});
  ASSERT_TRUE(local) << local.error();
  EXPECT_EQ((*local)["settings"]["auto_updates"], true);
  EXPECT_EQ(commands(), Strings{"SettingsSaved"});

  ASSERT_TRUE(set_secret(kUploadKeySecret, kKey));
  auto told = call("POST", "/api/settings", {{"auto_updates", false}});
  ASSERT_TRUE(told) << told.error();
  EXPECT_EQ(site.received()["settings"]["app"]["auto_update"], false);
  EXPECT_EQ(commands(), (Strings{"SettingsSaved", "SyncSiteSettings"}));

  site.fault({{"path", "/api/upload/settings/app"}, {"status", 503}});
  auto refused = call("POST", "/api/settings", {{"auto_updates", true}});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Couldn't save that on 127.0.0.1 (")) << refused.error();
  EXPECT_FALSE(load_settings().auto_updates);
  EXPECT_EQ(commands(), Strings{});
}

TEST_F(UiRoutes, CommandRoutesAndOnesThatDoNotExist) {
  EXPECT_EQ(call("POST", "/api/upload-now")->dump(), R"({"ok":true})");
  EXPECT_EQ(call("POST", "/api/quit")->dump(), R"({"ok":true})");
  EXPECT_TRUE(ctx_.quit_requested);
  EXPECT_EQ(commands(), (Strings{"UploadNow", "Quit"}));

  const std::pair<const char*, const char*> missing[] = {
      {"DELETE", "/api/state"}, {"GET", "/api/settings"}, {"POST", "/api/state"}, {"GET", "/api/state/"}};
  for (const auto& [method, path] : missing) {
    auto r = call(method, path);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), std::string("no route ") + method + " " + path);
  }
  EXPECT_EQ(call("POST", "/api/uninstall").error(), "uninstall is not available in this build");
}

// The page's uninstall in a running program: the route answers at once and the uninstall
// asks its questions on a thread of its own. A no leaves everything running; a yes removes the
// home folder and ends the program.
TEST_F(UiRoutes, UninstallFromThePageAsksThenRemovesAndEnds) {
  const auto script = root_ / "answer.sh";
  write(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$(dirname \"$0\")/asked\"\n"
                "[ \"$1\" = info ] || [ \"$(cat \"$(dirname \"$0\")/answer\")\" = yes ]\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  env_.set("LK_DIALOG_COMMAND", script.string());
  const auto asked = [&] { return test::recorded_openings(root_ / "asked", 0); };

  write(root_ / "answer", "no");
  {
    test::RunningApp app({"--background"}, root_ / "app.out");
    ASSERT_TRUE(app.serving()) << read(root_ / "app.out");
    EXPECT_EQ(app.api("/api/uninstall", Json::object()).body, R"({"ok":true})");
    EXPECT_EQ(test::recorded_openings(root_ / "asked", 1), Strings{"question"});
    EXPECT_EQ(app.api("/api/state").status, 200) << "declining leaves the program running";
    EXPECT_FALSE(app.wait_for_exit(std::chrono::milliseconds(500)));
    EXPECT_TRUE(std::filesystem::exists(home_file("control.json")));
  }

  std::filesystem::remove(root_ / "asked");
  write(root_ / "answer", "yes");
  test::RunningApp app({"--background"}, root_ / "app.out");
  ASSERT_TRUE(app.serving()) << read(root_ / "app.out");
  EXPECT_EQ(app.api("/api/uninstall", Json::object()).body, R"({"ok":true})");
  EXPECT_EQ(app.wait_for_exit(std::chrono::seconds(30)), 0);
  EXPECT_EQ(asked(), (Strings{"question", "question", "info"}));
  EXPECT_FALSE(std::filesystem::exists(home_dir())) << "everything the running program made went with it";
}

TEST_F(UiRoutes, OpenTargetsAreWebsitePagesOrTheDataFolder) {
  const std::pair<Json, std::string> targets[] = {
      {{{"which", "app"}}, "https://larkspur.example/me/app"},
      {{{"which", "privacy"}}, "https://larkspur.example/privacy"},
      {{{"which", "downloads"}}, "https://larkspur.example/downloads"},
      {{{"which", "characters"}}, "https://larkspur.example/characters"},
      {{{"which", "me"}}, "https://larkspur.example/me"},
      {{{"which", "site"}}, "https://larkspur.example/"},
      {Json(), "https://larkspur.example/"},
      {{{"which", "data"}}, platform::path_to_utf8(home_dir())},
  };
  Strings expected;
  for (const auto& [body, address] : targets) {
    SCOPED_TRACE(address);
    EXPECT_EQ(call("POST", "/api/open", body)->dump(), R"({"ok":true})");
    expected.push_back(address);
    EXPECT_EQ(test::recorded_openings(openings_, expected.size()), expected);
  }

  // Known, the account's own profile address.
  ctx_.status.with([](Status& s) {
    s.whoami.emplace();
    s.whoami->profile_url = "https://www.larkspur.example/u/a";
  });
  ASSERT_TRUE(call("POST", "/api/open", {{"which", "me"}}));
  expected.push_back("https://www.larkspur.example/u/a");
  EXPECT_EQ(test::recorded_openings(openings_, expected.size()), expected);

  // A website address set by hand is not opened, whatever the button.
  use_site("https://evil.example");
  test::LogWatch log;
  auto refused = call("POST", "/api/open", {{"which", "app"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "that link is not a larkspur.example page");
  EXPECT_TRUE(log.saw("WARN  refused to open a non-larkspur.example address: https://evil.example/me/app"));
  EXPECT_EQ((*call("POST", "/api/open", {{"which", "data"}})).dump(), R"({"ok":true})");
  expected.push_back(platform::path_to_utf8(home_dir()));
  EXPECT_EQ(test::recorded_openings(openings_, expected.size() + 1), expected);
}

TEST(SiteAddressGuard, AdmitsOnlyTheWebsitesOwnHost) {
  const std::pair<std::string, bool> cases[] = {
      {"https://larkspur.example", true},
      {"https://larkspur.example/me/app?x=1#y", true},
      {"https://www.larkspur.example/u/a", true},
      {"https://larkspur.example?q", true},
      {"https://", false},
      {"http://larkspur.example/", false},
      {"https://LARKSPUR.example/", false},
      {"https://larkspur.example:443/", false},
      {"https://user@larkspur.example/", false},
      {"https://larkspur.example.evil.example/", false},
      {"https://evil.example/larkspur.example", false},
      {"https://wwwlarkspur.example/", false},
      {"https://larkspur.example/a b", false},
      {"https://larkspur.example/a\"b", false},
      {"https://larkspur.example/a\\b", false},
      {"https://larkspur.example/a\tb", false},
      {"https://larkspur.example/a\x7f", false},
      {"https://larkspur.example/a\xc2\x85", false},  // U+0085, a control character
      {"https://larkspur.example/caf\xc3\xa9", true},
  };
  for (const auto& [address, allowed] : cases) EXPECT_EQ(site_address_allowed(address), allowed) << address;
}

TEST_F(UiRoutes, ARefusedAddressIsLoggedCutTo120Characters) {
  test::LogWatch log;
  const std::string address = "https://evil.example/" + std::string(200, 'a');
  EXPECT_FALSE(open_site_address(address));
  EXPECT_TRUE(log.saw("refused to open a non-larkspur.example address: " + address.substr(0, 120)));
  EXPECT_FALSE(log.saw(address.substr(0, 121)));
}

TEST_F(UiRoutes, PreviewShowsTheQueueThenWhatTheSavedFilesWouldSend) {
  const Json queued_envelope = {{"kind", "character"}, {"subject", "Aeliana-Firemaw"}, {"v", 1}};
  create_outbox_folders(outbox_dir());
  ASSERT_TRUE(enqueue(system_disk(), outbox_dir(), {}, "character", "Aeliana-Firemaw",
                      "0123456789abcdef0123456789abcdef", queued_envelope));
  const auto wow = root_ / "wow";
  const auto forever = test::make_client(wow, "_forever_");
  test::write_file(forever / "WTF/Account/ACC/SavedVariables/LK-Stats.lua",
                   Sandbox::read(std::filesystem::path(LK_FIXTURES) / "savedvars/LK-Stats.lua"));
  Settings s;
  s.wow_roots = {platform::path_to_utf8(wow)};
  ctx_.settings.set(s);

  auto answer = call("GET", "/api/preview");
  ASSERT_TRUE(answer) << answer.error();
  const auto& items = (*answer)["items"];
  ASSERT_GE(items.size(), 3u);
  EXPECT_EQ(items[0]["state"], "queued");
  EXPECT_EQ(items[0]["envelope"], queued_envelope);
  EXPECT_TRUE(items[0]["file"].get<std::string>().ends_with("_character_0123456789abcdef0123456789abcdef.json.gz"));

  auto key = load_or_create_private_key();
  ASSERT_TRUE(key);
  int private_items = 0;
  for (std::size_t i = 1; i < items.size(); ++i) {
    const auto& item = items[i];
    EXPECT_EQ(item["state"], "now");
    EXPECT_TRUE(item["file"].get<std::string>().ends_with("SavedVariables/LK-Stats.lua"));
    if (item["envelope"]["kind"] != "private-blob") {
      EXPECT_FALSE(item.contains("your_eyes_only"));
      continue;
    }
    ++private_items;
    EXPECT_EQ(item["key_id"], key_id(*key));
    EXPECT_EQ(item["your_eyes_only"]["char_key"], item["envelope"]["subject"]);
    EXPECT_EQ(item["your_eyes_only"]["money"], 18734512);
    EXPECT_FALSE(item["envelope"].dump().contains("13444")) << "sealed in the envelope";
  }
  EXPECT_EQ(private_items, 1);

  // A game folder the user told the program to leave alone shows nothing.
  s.client_overrides[platform::path_to_utf8(forever)] = "ignore";
  ctx_.settings.set(s);
  EXPECT_EQ((*call("GET", "/api/preview"))["items"].size(), 1u);
}

TEST_F(UiRoutes, PullsComeNewestFirstByEveningAndInstance) {
  auto answer = call("GET", "/api/pulls");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->dump(), R"({"evenings":[]})");

  // Two evenings: a raid in two instances, then more than four hours later one more pull.
  const std::int64_t t0 = 1'780'000'000'000;
  constexpr std::int64_t kMinute = 60'000;
  struct Pull {
    std::int64_t start_min;
    std::uint32_t instance;
    bool kill;
  };
  Json pulls = Json::array();
  int n = 0;
  for (const Pull& p : {Pull{0, 1, false}, Pull{10, 1, true}, Pull{30, 2, false}, Pull{40, 1, true},
                        Pull{45 + 4 * 60 + 1, 2, true}}) {
    pulls.push_back({{"pull_key", "p:" + std::to_string(++n)},
                     {"encounter", "Boss " + std::to_string(n)},
                     {"instance_id", p.instance},
                     {"started_ms", t0 + p.start_min * kMinute},
                     {"ended_ms", t0 + (p.start_min + 5) * kMinute},
                     {"success", p.kill},
                     {"players", Json::array({{{"name", "Aeliana"}, {"damage", 10}, {"dps", 1.5}}})}});
  }
  PullStore store(pulls_dir(), system_disk());
  ASSERT_TRUE(store.add("WoWCombatLog.txt", {{{"pulls", pulls}}}, t0 / 1000));

  answer = call("GET", "/api/pulls");
  ASSERT_TRUE(answer) << answer.error();
  // Evening by evening, instance by instance: the encounters in the order the page shows them.
  std::vector<std::vector<std::vector<std::string>>> shown;
  for (const auto& evening : (*answer)["evenings"]) {
    auto& e = shown.emplace_back();
    for (const auto& instance : evening["instances"]) {
      auto& i = e.emplace_back();
      for (const auto& pull : instance["pulls"]) i.push_back(pull["encounter"]);
    }
  }
  using Shown = decltype(shown);
  EXPECT_EQ(shown, (Shown{{{"Boss 5"}}, {{"Boss 4", "Boss 2", "Boss 1"}, {"Boss 3"}}}));
  const auto& evening = (*answer)["evenings"][1];
  EXPECT_EQ(evening["started_ms"], t0);
  EXPECT_EQ(evening["ended_ms"], t0 + 45 * kMinute);
  EXPECT_EQ(evening["instances"][0]["instance_id"], 1);
  const auto& pull = evening["instances"][0]["pulls"][0];
  EXPECT_EQ(pull["success"], true);
  EXPECT_EQ(pull["players"][0].dump(),
            R"({"damage":10,"deaths":[],"dps":1.5,"healing":0,"hps":0,"mine":false,"name":"Aeliana"})");
  // Members in ascending order, like every answer.
  std::vector<std::string> members;
  for (const auto& [name, value] : pull.items()) members.push_back(name);
  EXPECT_TRUE(std::is_sorted(members.begin(), members.end()));

  // Once the game folder's LK-Stats data names Aeliana-Firemaw, she is marked as this PC's.
  const auto wow = root_ / "World of Warcraft";
  test::write_file(test::make_client(wow, "_forever_") / "WTF/Account/ACC/SavedVariables/LK-Stats.lua",
                   Sandbox::read(std::filesystem::path(LK_FIXTURES) / "savedvars/LK-Stats.lua"));
  Settings s = ctx_.settings.get();
  s.wow_roots = {platform::path_to_utf8(wow)};
  ctx_.settings.set(s);
  answer = call("GET", "/api/pulls");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["evenings"][1]["instances"][0]["pulls"][0]["players"][0]["mine"], true);
}

}  // namespace
}  // namespace lk
