// Small addon packages and game clients for the addon tests.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "updates/addon_install.h"
#include "updates/packages.h"
#include "game/wow.h"
#include "support/game_tree.h"
#include "zip_writer.h"

namespace lk::test {

inline std::string toc_text(const std::string& version, const std::vector<std::string>& files = {"Core.lua"}) {
  std::string toc = "## Interface: 16001\n## Title: Test\n";
  if (!version.empty()) toc += "## Version: " + version + "\n";
  toc += "\n";
  for (const auto& f : files) toc += f + "\n";
  return toc;
}

// A package ZIP: the folder entry, its .toc listing Core.lua, Core.lua, then `extra`.
inline std::string addon_zip(const std::string& name, const std::string& version,
                             const std::vector<zipw::Entry>& extra = {}) {
  std::vector<zipw::Entry> entries = {{name + "/", "", 0},
                                      {name + "/" + name + ".toc", toc_text(version), 8},
                                      {name + "/Core.lua", "local x = 1\n", 8}};
  entries.insert(entries.end(), extra.begin(), extra.end());
  return zipw::write_zip(entries);
}

inline AddonPackage addon_package(const std::string& name, const std::string& version, std::string zip = {},
                                  std::vector<std::string> flavors = {"forever", "classic_era"}) {
  if (zip.empty()) zip = addon_zip(name, version);
  AddonSpec spec;
  spec.name = name;
  spec.version = version;
  spec.flavors = std::move(flavors);
  spec.sha256 = sha256_hex(zip);
  spec.size = zip.size();
  return {std::move(spec), std::move(zip)};
}

inline Client game_client(const fs::path& root, const std::string& folder, Flavor flavor) {
  Client c;
  c.root = root;
  c.folder = folder;
  c.dir = make_client(root, folder);
  c.flavor = flavor;
  return c;
}

// An installed addon folder with a .toc of that version (or without a Version line).
inline void install_fake(const Client& c, const std::string& name, const std::string& version) {
  write_file(addons_dir(c.dir) / name / (name + ".toc"), toc_text(version));
  write_file(addons_dir(c.dir) / name / "Core.lua", "-- old\n");
}

// The names in a folder, sorted, leaving out the AddOns folder's install lock.
inline std::vector<std::string> folder_names(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename() != kInstallLockName) out.push_back(it->path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace lk::test
