#include <gtest/gtest.h>

#include <array>

#include "site/links.h"

namespace lk {
namespace {

const std::string kKey = "lkp_" + std::string(40, 'a') + "B-_";

TEST(UploadKeyForm, PrefixLengthAndAlphabet) {
  struct Case {
    std::string text;
    bool ok;
  };
  const std::array cases = {
      Case{kKey, true},
      Case{"  " + kKey + "\n", true},
      Case{kKey.substr(0, 46), false},
      Case{kKey + "a", false},
      Case{"LKP_" + kKey.substr(4), false},
      Case{kKey.substr(0, 46) + "=", false},
      Case{kKey.substr(0, 46) + "\xc3", false},
  };
  for (const auto& [text, ok] : cases) EXPECT_EQ(check_upload_key_form(text), ok) << text;
}

TEST(ParseLink, ActionsAndParameters) {
  auto pair = parse_link("LARKSPUR://PAIR?key=" + kKey);
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->action, Link::Action::Pair);
  EXPECT_EQ(pair->param("key"), kKey);  // values keep their case

  auto update = parse_link("larkspur://update/?manifest=https%3A%2F%2Fx.example%2Fm.json&addon=LK-Speed&v=1+2&addons&x=%zz%4");
  ASSERT_TRUE(update);
  EXPECT_EQ(update->action, Link::Action::Update);
  EXPECT_EQ(update->param("manifest"), "https://x.example/m.json");
  EXPECT_EQ(update->param("v"), "1 2");
  EXPECT_EQ(update->param("addons"), "");
  EXPECT_EQ(update->param("x"), "%zz%4");
  EXPECT_EQ(update->param("missing"), std::nullopt);

  EXPECT_EQ(parse_link("larkspur://settings")->action, Link::Action::Settings);
  EXPECT_EQ(parse_link("larkspur://Talents?")->action, Link::Action::Talents);
  auto other = parse_link("larkspur://somewhere-else");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->action, Link::Action::Other);

  auto bad = parse_link("https://larkspur.example/pair");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "not a larkspur:// link");
}

TEST(PairTexts, ThreeMiddles) {
  const std::string tail =
      "This PC will then follow the settings of Jaina's account on site.example, including whether new versions "
      "install automatically.\n\nOnly say yes if you made this key yourself on site.example/me/app.";
  EXPECT_EQ(pair_question("site.example", "Jaina", false, std::nullopt),
            "Pair this PC with the site.example account of Jaina?\n\nYour game data from this PC will go to that "
            "account. " + tail);
  EXPECT_EQ(pair_question("site.example", "Jaina", true, "Thrall"),
            "Pair this PC with the site.example account of Jaina?\n\nThis replaces Thrall: from now on this PC's game "
            "data goes to Jaina. " + tail);
  EXPECT_EQ(pair_question("site.example", "Jaina", true, std::nullopt),
            "Pair this PC with the site.example account of Jaina?\n\nThis replaces the key already saved here. " + tail);
  EXPECT_TRUE(paired_message("s.example", "Jaina", false)
                  .starts_with("Paired as Jaina. Your game data will now reach s.example.\n\nAutomatic updates are off"));
}

}  // namespace
}  // namespace lk
