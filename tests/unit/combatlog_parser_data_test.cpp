/*
 * Checks how parser data is chosen between a file at parser_data_path() and the built-in set, and
 * how a published release replaces it. load_parser_data is expected to use the file only when it
 * reads whole and names a version, and otherwise to fall back to builtin_parser_data().
 * refresh_parser_data is expected to call the injected DownloadVerified only for a release whose
 * version differs from the data in use, and on success to replace that data and write the
 * downloaded text to the file.
 */
#include <gtest/gtest.h>

#include <string>

#include "combatlog/parser_data.h"
#include "support/sandbox.h"

namespace lk {
namespace {

using ParserDataTest = test::Sandbox;

TEST_F(ParserDataTest, FileOrBuiltIn) {
  struct Case {
    const char* name;
    const char* file;  // nullptr: no file
    std::string version;
    bool avoidable_18435;
    std::size_t consumables;
  };
  // Every bad case expects the whole built-in set back, never a mix: one misshapen pair undoes a
  // valid version. The last case lists three consumables under two ids, so the size is 2, and its
  // unknown key is ignored.
  const Case cases[] = {
      {"no file", nullptr, "builtin-2026-10-30", true, 12},
      {"only a version", R"({"version":"r7"})", "r7", false, 0},
      {"not JSON", "{", "builtin-2026-10-30", true, 12},
      {"no version", R"({"avoidable":[[1,"x"]]})", "builtin-2026-10-30", true, 12},
      {"a pair of the wrong shape", R"({"version":"r8","avoidable":[[1]]})", "builtin-2026-10-30", true, 12},
      {"a repeated consumable keeps the later name",
       R"({"version":"r9","avoidable":[[18435,"Breath"]],"consumables":[[5,"Old"],[5,"New"],[6,"Other"]],"other":1})",
       "r9", true, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(parser_data_path());
    if (c.file) write(parser_data_path(), c.file);
    const ParserData d = load_parser_data();
    EXPECT_EQ(d.version, c.version);
    EXPECT_EQ(d.avoidable.contains(18435), c.avoidable_18435);
    EXPECT_EQ(d.consumables.size(), c.consumables);
    // The id never comes from the file: every case expects the same value.
    EXPECT_EQ(d.feign_death_id, 5384u);
  }
  // The last case's file is still on disk, so this load reads it again; id 5 keeps the name given
  // later.
  EXPECT_EQ(load_parser_data().consumables.at(5), "New");
}

TEST_F(ParserDataTest, RefreshDownloadsOnlyANewVersionAndKeepsTheDataOnFailure) {
  const std::string good = R"({"version":"r2","consumables":[[42,"Elixir"]]})";
  int downloads = 0;
  Result<std::string> answer = good;
  DownloadVerified download = [&](std::string_view url, std::uint64_t size, std::string_view sha256) {
    ++downloads;
    EXPECT_EQ(url, "https://larkspur.example/data/r2.json");
    EXPECT_EQ(size, 47u);
    EXPECT_EQ(sha256, "ab12");
    return answer;
  };
  const ParserDataRelease release{"r2", "https://larkspur.example/data/r2.json", 47, "ab12"};
  ParserData in_use = builtin_parser_data();

  // No release, then a release matching the version in use: neither one downloads.
  EXPECT_FALSE(refresh_parser_data(std::nullopt, download, in_use));
  in_use.version = "r2";
  EXPECT_FALSE(refresh_parser_data(release, download, in_use));
  EXPECT_EQ(downloads, 0);

  in_use = builtin_parser_data();
  answer = fail("size 46, expected 47");
  EXPECT_FALSE(refresh_parser_data(release, download, in_use));
  answer = std::string("not parser data");
  EXPECT_FALSE(refresh_parser_data(release, download, in_use));
  // A failed download and an unreadable body both leave the data in use and write no file.
  EXPECT_EQ(in_use.version, "builtin-2026-10-30");
  EXPECT_FALSE(std::filesystem::exists(parser_data_path()));

  answer = good;
  EXPECT_TRUE(refresh_parser_data(release, download, in_use));
  EXPECT_EQ(in_use.version, "r2");
  EXPECT_EQ(in_use.consumables.at(42), "Elixir");
  EXPECT_EQ(read(parser_data_path()), good);
  EXPECT_EQ(load_parser_data().version, "r2");
  // Two failures plus the one success.
  EXPECT_EQ(downloads, 3);
}

}  // namespace
}  // namespace lk
