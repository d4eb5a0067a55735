// Entry names of addon packages: every name stays below the package's top folder, on Linux
// and on Windows alike, whatever separators, drives or ".." it holds.
#include <gtest/gtest.h>

#include <algorithm>

#include "updates/addon_folder.h"
#include "updates/packages.h"
#include "updates/sync.h"
#include "updates/zip_unpack.h"
#include "support/addon_packages.h"
#include "support/sandbox.h"

namespace lk {
namespace {

namespace fs = std::filesystem;
using test::addon_package;
using test::addon_zip;
using test::game_client;
using test::install_fake;
using test::folder_names;

class ZipEntryNames : public test::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    forever_ = game_client(root_ / "wow", "_forever_", Flavor::Forever);
    addons_ = addons_dir(forever_.dir);
  }
  Result<void> install(const std::string& zip) { return install_package(addons_, addon_package("LK-Stats", "1.0", zip)); }
  Client forever_;
  fs::path addons_;
};

TEST_F(ZipEntryNames, ZipEntriesMustStayInTheirFolderAndLeaveTheOldVersionAlone) {
  install_fake(forever_, "LK-Stats", "0.4.0");
  struct Case {
    std::string label;
    std::string zip;
    std::string error;  // empty: installs
  };
  auto with = [](std::vector<zipw::Entry> extra) { return addon_zip("LK-Stats", "1.0", extra); };
  const std::vector<Case> cases = {
      {"climbing out of the top folder", with({{"LK-Stats/../evil.lua", "x"}}), "zip entry escapes its folder"},
      {"climbing from the start", with({{"../evil.lua", "x"}}), "zip entry escapes its folder"},
      {"absolute", with({{"/tmp/evil.lua", "x"}}), "zip entry escapes its folder"},
      {"drive", with({{"C:/evil.lua", "x"}}), "zip entry escapes its folder"},
      {"drive further in", with({{"LK-Stats/D:/evil.lua", "x"}}), "zip entry escapes its folder"},
      {"drive-relative further in", with({{"LK-Stats/Sub/d:evil.lua", "x"}}), "zip entry escapes its folder"},
      {"drive with backslashes", with({{"LK-Stats\\Z:\\evil.lua", "x"}}), "zip entry escapes its folder"},
      {"network prefix", with({{"\\\\server\\share\\evil.lua", "x"}}), "zip entry escapes its folder"},
      {"backslash climbing", with({{"LK-Stats\\..\\evil.lua", "x"}}), "zip entry escapes its folder"},
      {"another folder", with({{"Other/file.lua", "x"}}), "zip entry Other/file.lua is outside LK-Stats/"},
      {"a longer name", with({{"LK-StatsX/file.lua", "x"}}), "zip entry LK-StatsX/file.lua is outside LK-Stats/"},
      {"other letter case", with({{"lk-stats/file.lua", "x"}}), "zip entry lk-stats/file.lua is outside LK-Stats/"},
      {"unknown compression", with({{"LK-Stats/odd.lua", "x", 12}}), "bad zip entry: "},
      {"not a zip", "PK\x03\x04 and then nothing", "bad zip: "},
      // Names Windows would not keep as written: refused on every system, the package being the same file.
      {"trailing dot", with({{"LK-Stats/Core.lua.", "x"}}), "zip entry escapes its folder"},
      {"trailing space", with({{"LK-Stats/Core.lua ", "x"}}), "zip entry escapes its folder"},
      {"folder with a trailing dot", with({{"LK-Stats/sub./x.lua", "x"}}), "zip entry escapes its folder"},
      {"climbing with a trailing space", with({{"LK-Stats/.. /../evil.lua", "x"}}), "zip entry escapes its folder"},
      {"a stream of a file", with({{"LK-Stats/Core.lua:hidden", "x"}}), "zip entry escapes its folder"},
      {"device name", with({{"LK-Stats/CON", "x"}}), "zip entry escapes its folder"},
      {"device name in small letters", with({{"LK-Stats/prn", "x"}}), "zip entry escapes its folder"},
      {"device name with an extension", with({{"LK-Stats/nul.lua", "x"}}), "zip entry escapes its folder"},
      {"device name with two extensions", with({{"LK-Stats/Aux.tar.gz", "x"}}), "zip entry escapes its folder"},
      {"device name and spaces before the extension", with({{"LK-Stats/AUX  .lua", "x"}}), "zip entry escapes its folder"},
      {"serial port", with({{"LK-Stats/com1.txt", "x"}}), "zip entry escapes its folder"},
      {"printer port as a folder", with({{"LK-Stats/LPT9/x.lua", "x"}}), "zip entry escapes its folder"},
      {"longer than a device name", with({{"LK-Stats/COM10.lua", "x"}, {"LK-Stats/console.lua", "x"}}), ""},
      {"dots inside a name", with({{"LK-Stats/a.b.lua", "x"}, {"LK-Stats/.hidden", "x"}}), ""},
      {"climbing inside is fine", with({{"LK-Stats/sub/../ok.lua", "x"}}), ""},
      {"backslashes are folders", with({{"LK-Stats\\Sub\\x.lua", "x", 0}}), ""},
  };
  for (const auto& c : cases) {
    auto got = install(c.zip);
    if (c.error.empty()) {
      EXPECT_TRUE(got) << c.label << ": " << got.error();
      install_fake(forever_, "LK-Stats", "0.4.0");
    } else {
      ASSERT_FALSE(got) << c.label;
      EXPECT_TRUE(got.error().starts_with(c.error)) << c.label << ": " << got.error();
    }
    EXPECT_EQ(installed_addon_version(forever_.dir, "LK-Stats"), "0.4.0") << c.label;
    EXPECT_EQ(folder_names(addons_), std::vector<std::string>{"LK-Stats"}) << c.label;
  }
  ASSERT_TRUE(install(with({{"LK-Stats\\Sub\\x.lua", "x", 0}})));
  EXPECT_TRUE(fs::exists(addons_ / "LK-Stats" / "Sub" / "x.lua"));
  EXPECT_TRUE(zip_entry_escapes(std::string("LK-Stats/a\0b", 12)));
}

}  // namespace
}  // namespace lk
