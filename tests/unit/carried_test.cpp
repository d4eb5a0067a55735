#include "updates/carried.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <ctime>
#include <fstream>
#include <sstream>

#include "updates/addon_folder.h"
#include "updates/sync.h"
#include "core/json_io.h"
#include "platform/process.h"
#include "platform/windows_side.h"
#include "support/addon_packages.h"
#include "support/log_watch.h"
#include "support/sandbox.h"

namespace lk {
namespace {

namespace fs = std::filesystem;

std::string source_file(const fs::path& p) {
  std::ifstream in(fs::path(LK_SOURCE_DIR) / "addons" / p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct ZipListing {
  std::vector<std::string> names;
  std::vector<int> methods;
  std::vector<std::time_t> times;
};

ZipListing list_zip(const std::string& bytes) {
  ZipListing out;
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &error);
  EXPECT_NE(z, nullptr);
  if (z == nullptr) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
    out.names.push_back(st.name);
    out.methods.push_back(st.comp_method);
    out.times.push_back(st.mtime);
  }
  zip_discard(z);
  return out;
}

TEST(Carried, BothAddonsInManifestOrderWithTheirBytes) {
  auto packages = carried_packages();
  ASSERT_EQ(packages.size(), 2u);
  EXPECT_EQ(packages[0].spec.name, "LK-Stats");
  EXPECT_EQ(packages[0].spec.version, "0.5.1");
  EXPECT_EQ(packages[0].spec.flavors, std::vector<std::string>{"forever"});
  EXPECT_EQ(packages[0].spec.replaces, std::vector<std::string>{"Larkspur"});
  EXPECT_EQ(packages[0].spec.migrate, (std::vector<Migrate>{{"Larkspur", false}}));
  EXPECT_EQ(packages[1].spec.name, "LK-Speed");
  EXPECT_EQ(packages[1].spec.version, "2.1.1");
  EXPECT_EQ(packages[1].spec.flavors, (std::vector<std::string>{"classic_era", "forever"}));
  EXPECT_EQ(packages[1].spec.replaces, (std::vector<std::string>{"Swarmdrill", "LarkspurSpeedrun"}));
  EXPECT_EQ(packages[1].spec.migrate, (std::vector<Migrate>{{"Swarmdrill", true}}));
  for (const auto& p : packages) {
    EXPECT_EQ(p.spec.file, p.spec.name + ".zip");
    EXPECT_FALSE(p.spec.url);
    EXPECT_EQ(p.spec.size, p.zip.size());
    EXPECT_EQ(p.spec.sha256, sha256_hex(p.zip));
  }
}

TEST(Carried, ZipsAreTheSourcesInTheFixedLayout) {
  const Json list = Json::parse(source_file("carried.json"));
  auto packages = carried_packages();
  ASSERT_EQ(packages.size(), list["addons"].size());
  std::tm new_year{};
  new_year.tm_year = 2026 - 1900;
  new_year.tm_mday = 1;
  new_year.tm_isdst = -1;
  const std::time_t stamp = std::mktime(&new_year);
  for (std::size_t i = 0; i < packages.size(); ++i) {
    const std::string name = list["addons"][i]["name"];
    std::vector<zipw::Entry> expected = {{name + "/", "", 0}};
    std::vector<std::string> names = {name + "/"};
    for (const auto& f : list["addons"][i]["files"]) {
      expected.push_back({name + "/" + f.get<std::string>(), source_file(fs::path(name) / f.get<std::string>()), 8});
      names.push_back(name + "/" + f.get<std::string>());
    }
    // The same sources always give the same bytes.
    EXPECT_EQ(packages[i].zip, zipw::write_zip(expected)) << name;
    auto listing = list_zip(packages[i].zip);
    EXPECT_EQ(listing.names, names);
    for (std::size_t e = 1; e < listing.methods.size(); ++e) EXPECT_EQ(listing.methods[e], ZIP_CM_DEFLATE) << listing.names[e];
    for (auto t : listing.times) EXPECT_EQ(t, stamp);
  }
}

TEST(Carried, ADamagedZipIsLeftOutWithOneErrorLine) {
  std::vector<std::string> bytes;
  std::vector<CarriedFile> files;
  for (const auto& f : carried_files()) bytes.emplace_back(f.bytes);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (carried_files()[i].name == "LK-Speed.zip") bytes[i][bytes[i].size() / 2] ^= 1;
    files.push_back({carried_files()[i].name, bytes[i]});
  }
  test::LogWatch log;
  auto packages = carried_packages_from(carried_manifest_text(), files);
  ASSERT_EQ(packages.size(), 1u);
  EXPECT_EQ(packages[0].spec.name, "LK-Stats");
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ends_with(" ERROR bundled LK-Speed.zip does not match its checksum; skipped")) << lines[0];

  EXPECT_TRUE(carried_packages_from("not json", carried_files()).empty());
  EXPECT_TRUE(carried_packages_from(R"({"addons": [{"name": "X", "version": "1", "flavors": [], "sha256": "", "size": 1}]})",
                                    carried_files())
                  .empty());
}

class CarriedInstall : public test::Sandbox {};

TEST_F(CarriedInstall, FreshClientGetsLoadableAddons) {
  const Client forever = test::game_client(root_ / "wow", "_forever_", Flavor::Forever);
  const Client era = test::game_client(root_ / "wow", "_classic_era_", Flavor::ClassicEra);
  State state;
  auto report = sync_addons({forever, era}, {}, Settings{}, state, available_packages());
  EXPECT_EQ(report.installed.size(), 3u);
  EXPECT_TRUE(report.failed.empty()) << report.failed[0];
  EXPECT_EQ(installed_addon_version(forever.dir, "LK-Stats"), "0.5.1");
  EXPECT_EQ(installed_addon_version(forever.dir, "LK-Speed"), "2.1.1");
  EXPECT_EQ(installed_addon_version(era.dir, "LK-Speed"), "2.1.1");
  EXPECT_EQ(installed_addon_version(era.dir, "LK-Stats"), std::nullopt);

  // The .toc lines the program and the game rely on.
  struct Toc {
    std::string name;
    std::string interfaces;
    std::vector<std::string> saved;
    std::vector<std::string> files;
  };
  const std::vector<Toc> tocs = {
      {"LK-Stats", "16001", {"## SavedVariables: LarkspurDB"},
       {"Core.lua", "Plans.lua", "Character.lua", "Look.lua", "Talents.lua", "Bank.lua", "Sessions.lua", "Options.lua"}},
      {"LK-Speed", "11509, 11508, 16001", {"## SavedVariables: LKSpeedAccountDB", "## SavedVariablesPerCharacter: SwarmdrillDB"},
       {"Data.lua", "Pace.lua", "Core.lua", "Pull.lua", "Tips.lua", "UI.lua"}},
  };
  for (const auto& toc : tocs) {
    const fs::path folder = addons_dir(forever.dir) / toc.name;
    std::istringstream text(read(folder / (toc.name + ".toc")));
    std::vector<std::string> saved, files;
    bool interface_named = false;
    for (std::string line; std::getline(text, line);) {
      if (line == "## Interface: " + toc.interfaces) interface_named = true;
      if (line.starts_with("## SavedVariables")) saved.push_back(line);
      if (!line.empty() && !line.starts_with("#")) files.push_back(line);
    }
    EXPECT_TRUE(interface_named) << toc.name;
    EXPECT_EQ(saved, toc.saved) << toc.name;
    EXPECT_EQ(files, toc.files) << toc.name;
    EXPECT_TRUE(check_addon_folder(folder, toc.name)) << toc.name;

    if (platform::runs_windows_natively()) continue;  // luac is Linux's; the Windows tests have none
    std::vector<std::string> luac = {LK_LUAC51, "-p"};
    for (const auto& entry : fs::directory_iterator(folder))
      if (entry.path().extension() == ".lua") luac.push_back(entry.path().string());
    auto run = platform::run_and_capture(luac, {}, std::chrono::seconds(60));
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->exit_code, 0) << run->err;
  }
}

}  // namespace
}  // namespace lk
