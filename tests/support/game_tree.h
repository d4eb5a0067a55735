// Small builders for fake game installations and Wine prefixes on disk.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace lk::test {

namespace fs = std::filesystem;

inline fs::path make_dirs(const fs::path& p) {
  fs::create_directories(p);
  return p;
}

inline void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// A client folder holding a WTF folder, so that it counts as a game client.
inline fs::path make_client(const fs::path& root, const std::string& folder) {
  return make_dirs(root / folder / "WTF").parent_path();
}

// An account-wide saved file of `addon` in a client.
inline fs::path make_saved(const fs::path& client, const std::string& addon, const std::string& account = "ACCOUNT1") {
  auto file = client / "WTF" / "Account" / account / "SavedVariables" / (addon + ".lua");
  write_file(file, "X = {}\n");
  return file;
}

// A registry file section as Wine writes it: backslashes and quotes escaped.
inline std::string reg_section(const std::string& key, const std::vector<std::pair<std::string, std::string>>& values) {
  auto escape = [](const std::string& s) {
    std::string out;
    for (char c : s) {
      if (c == '\\' || c == '"') out += '\\';
      out += c;
    }
    return out;
  };
  std::string out = "\n[" + escape(key) + "] 1700000000\n#time=1da0e6f1c2b3a4d\n";
  for (const auto& [name, value] : values) out += "\"" + escape(name) + "\"=\"" + escape(value) + "\"\n";
  return out;
}

// A Wine prefix with drive_c, dosdevices/c: linked to it and the given system.reg sections.
inline fs::path make_wine_prefix(const fs::path& prefix, const std::string& sections = "") {
  make_dirs(prefix / "drive_c" / "windows");
  make_dirs(prefix / "dosdevices");
  fs::create_directory_symlink("../drive_c", prefix / "dosdevices" / "c:");
  write_file(prefix / "system.reg",
             "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n#arch=win64\n" + sections);
  return prefix;
}

}  // namespace lk::test
