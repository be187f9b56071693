// Whole-file reads and writes for test set-up and checks.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace tools_test {

// The file's bytes; empty when it cannot be read.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A new folder `<prefix>-XXXXXX` in the temporary folder (TMPDIR, else
// /tmp); empty when it cannot be made.
inline std::string MakeTempDir(const std::string& prefix) {
  std::error_code ec;
  std::string pattern = (std::filesystem::temp_directory_path(ec) / (prefix + "-XXXXXX")).string();
  if (ec || mkdtemp(pattern.data()) == nullptr) return "";
  return pattern;
}

// Removes the tree at `path`. Tests close folders in it to try refusals:
// their owner may open them again first, as only root ignores the rights.
inline void RemoveTree(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
  // A folder is opened again before the walk enters it.
  for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::error_code ignored;
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(path, ec);
}

// Writes `bytes` to `path`, making the directories on the way.
inline void WriteFile(const std::string& path, const std::string& bytes) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  std::error_code ec;
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  std::ofstream(path, std::ios::binary) << bytes;
}

// A small whole configuration, laid out by hand: one screen whose monitor
// uses a Modes section, as the tools write mode lines into it.
inline constexpr char kConfigWithModes[] =
    "Section \"ServerLayout\"\n    Identifier \"L\"\n    Screen \"S0\"\n"
    "    InputDevice \"K\" \"CoreKeyboard\"\nEndSection\n"
    "Section \"InputDevice\"\n    Identifier \"K\"\n    Driver \"kbd\"\nEndSection\n"
    "Section \"Modes\"\n    Identifier \"M\"\nEndSection\n"
    "Section \"Monitor\"\n    Identifier \"Mon\"\n    UseModes \"M\"\nEndSection\n"
    "Section \"Device\"\n    Identifier \"D\"\n    Driver \"orv\"\nEndSection\n"
    "Section \"Screen\"\n    Identifier \"S0\"\n    Device \"D\"\n    Monitor \"Mon\"\n"
    "    DefaultDepth 16\nEndSection\n";

}  // namespace tools_test
