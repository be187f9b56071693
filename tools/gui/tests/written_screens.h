// Reads back the screens of an X configuration file the program wrote, as
// the server would pair them: the layout's Screen lines in order, each
// Screen's first mode, merged-desktop options and its device's rotation.
#pragma once

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tools/testsupport/files.h"

struct WrittenScreen {
  std::string modes;     // the first name of its Display's Modes
  std::string rotate;    // its device's Rotate option; empty when none
  bool merged = false;   // MergedFB on
  std::string position;  // Monitor2Position of a merged desktop
  bool operator==(const WrittenScreen&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const WrittenScreen& s) {
  return out << "{" << s.modes << ", rotate '" << s.rotate << "', " << (s.merged ? "merged " + s.position : "alone")
             << "}";
}

// The words of a line, the double quotes around a word dropped.
inline std::vector<std::string> ConfigWords(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;) {
    if (w.size() >= 2 && w.front() == '"' && w.back() == '"') w = w.substr(1, w.size() - 2);
    out.push_back(w);
  }
  return out;
}

inline std::vector<WrittenScreen> ReadWrittenScreens(const std::string& path) {
  struct Screen {
    std::string device;
    WrittenScreen shown;
  };
  std::vector<std::string> order;
  std::vector<std::pair<std::string, Screen>> screens;
  std::vector<std::pair<std::string, std::string>> rotations;  // device, Rotate
  std::istringstream lines(tools_test::ReadFile(path));
  std::string section, id, rotate;
  Screen screen;
  for (std::string line; std::getline(lines, line);) {
    const std::vector<std::string> w = ConfigWords(line);
    if (w.empty()) continue;
    if (w[0] == "Section" && w.size() > 1) {
      section = w[1];
      id.clear();
      rotate.clear();
      screen = Screen{};
    } else if (w[0] == "EndSection") {
      if (section == "Screen") screens.emplace_back(id, screen);
      if (section == "Device") rotations.emplace_back(id, rotate);
      section.clear();
    } else if (w[0] == "Identifier" && w.size() > 1) {
      id = w[1];
    } else if (section == "ServerLayout" && w[0] == "Screen") {
      // Screen [number] "name" ...: the name is the first quoted word.
      const size_t open = line.find('"');
      const size_t close = open == std::string::npos ? open : line.find('"', open + 1);
      if (close != std::string::npos) order.push_back(line.substr(open + 1, close - open - 1));
    } else if (section == "Screen" && w[0] == "Device" && w.size() > 1) {
      screen.device = w[1];
    } else if (section == "Screen" && w[0] == "Modes" && w.size() > 1 && screen.shown.modes.empty()) {
      screen.shown.modes = w[1];
    } else if (section == "Screen" && w[0] == "Option" && w.size() > 2 && w[1] == "MergedFB") {
      screen.shown.merged = w[2] == "on";
    } else if (section == "Screen" && w[0] == "Option" && w.size() > 2 && w[1] == "Monitor2Position") {
      screen.shown.position = w[2];
    } else if (section == "Device" && w[0] == "Option" && w.size() > 2 && w[1] == "Rotate") {
      rotate = w[2];
    }
  }
  std::vector<WrittenScreen> out;
  for (const std::string& name : order) {
    for (const auto& [screenId, s] : screens) {
      if (screenId != name) continue;
      WrittenScreen shown = s.shown;
      for (const auto& [deviceId, r] : rotations)
        if (deviceId == s.device) shown.rotate = r;
      out.push_back(shown);
    }
  }
  return out;
}

// The Monitor sections' VertRefresh ranges, in file order, without blanks.
inline std::vector<std::string> ReadVertRefresh(const std::string& path) {
  std::vector<std::string> out;
  std::istringstream lines(tools_test::ReadFile(path));
  for (std::string line; std::getline(lines, line);) {
    const std::vector<std::string> w = ConfigWords(line);
    if (w.size() < 2 || w[0] != "VertRefresh") continue;
    std::string range;
    for (size_t i = 1; i < w.size(); ++i) range += w[i];
    out.push_back(range);
  }
  return out;
}
