#include "game/registry_file.h"

#include <gtest/gtest.h>

#include <array>

namespace lk {
namespace {

const char* const kSystemReg = R"(WINE REGISTRY Version 2
;; All keys relative to \\Machine

#arch=win64

[Software\\Blizzard Entertainment\\World of Warcraft] 1700000000
#time=1da0e6f1c2b3a4d
"Binary"=hex:01,02,03,\
  22,49,6e,73,74,61,6c,6c,50,61,74,68,22
"Count"=dword:00000002
"Expand"=str(2):"%ProgramFiles%\\WoW"
"InstallPath"="C:\\Program Files (x86)\\World of Warcraft\\_retail_\\"
"Quoted"="say \"hi\"\ttab"
"Unicode"="C:\\Spiele\\W\x00f6rld \xd83c\xdfae"
"Octal"="a\101b\0"
"Raw"="Café"
@="default"

[Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall] 1700000000

[Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Zeta\\Child] 1700000000
"DisplayName"="Only a grandchild"

[Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\alpha] 1700000000
"DisplayName"="Alpha"

[Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Beta Two] 1700000000
"DisplayName"="Beta"

[Software\\Broken\\Key
"Lost"="x"
)";

TEST(RegistryFile, StringValuesWithEscapes) {
  RegistryFile reg(kSystemReg);
  const std::string key = "SOFTWARE\\Blizzard Entertainment\\World of Warcraft";
  struct Case {
    const char* name;
    std::optional<std::string> want;
  };
  const std::array cases = {
      Case{"InstallPath", "C:\\Program Files (x86)\\World of Warcraft\\_retail_\\"},
      Case{"installpath", "C:\\Program Files (x86)\\World of Warcraft\\_retail_\\"},  // names ignore case
      Case{"Quoted", "say \"hi\"\ttab"},
      Case{"Unicode", "C:\\Spiele\\W\xc3\xb6rld \xf0\x9f\x8e\xae"},  // \x escapes are UTF-16 units
      Case{"Octal", std::string("aAb\0", 4)},
      Case{"Raw", "Caf\xc3\xa9"},
      Case{"Binary", std::nullopt},  // not strings
      Case{"Count", std::nullopt},
      Case{"Expand", std::nullopt},
      Case{"Missing", std::nullopt},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(reg.string_value(key, name), want) << name;
  EXPECT_EQ(reg.string_value("\\software\\blizzard entertainment\\world of warcraft\\", "InstallPath"),
            reg.string_value(key, "InstallPath"));
  EXPECT_EQ(reg.string_value("Software\\Blizzard Entertainment", "InstallPath"), std::nullopt);
  EXPECT_EQ(reg.string_value("Software\\Broken\\Key", "Lost"), std::nullopt);
}

TEST(RegistryFile, SubkeysInCaseInsensitiveOrder) {
  RegistryFile reg(kSystemReg);
  EXPECT_EQ(reg.subkeys("software\\microsoft\\windows\\currentversion\\uninstall"),
            (std::vector<std::string>{"alpha", "Beta Two", "Zeta"}));
  EXPECT_EQ(reg.subkeys("Software"), (std::vector<std::string>{"Blizzard Entertainment", "Microsoft"}));
  EXPECT_TRUE(reg.subkeys("Software\\Nothing").empty());
}

TEST(RegistryFile, DamagedTextNeverFails) {
  const std::array texts = {
      "",
      "[",
      "[\\",
      "[a]\n\"x",
      "[a]\n\"x\"=\"unterminated",
      "[a]\n\"x\"=\"\\",
      "\r\n[a]\r\n\"x\"=\"y\"\r\n",
      "[a]\n\"x\"=\"y\"",
  };
  for (const char* text : texts) {
    RegistryFile reg;
    reg = RegistryFile(text);  // a moved file still finds its keys, however short
    auto v = reg.string_value("a", "x");
    if (std::string_view(text).find("\"y\"") != std::string_view::npos)
      EXPECT_EQ(v, "y") << text;
    else
      EXPECT_EQ(v, std::nullopt) << text;
  }
}

}  // namespace
}  // namespace lk
