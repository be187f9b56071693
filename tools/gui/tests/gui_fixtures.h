// Stand-ins for the configuration library and the user's dialogs, and board
// records built in code.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "tools/gui/ConfigEngine.h"
#include "tools/gui/WindowUtils.h"
#include "tools/lib/Probe.h"
#include "tools/testsupport/files.h"
#include "tools/testsupport/stand_ins.h"

class FakeEngine : public ConfigEngine {
 public:
  XConfigSummary summary;
  int probeResult = 0;
  int updateResult = 0;
  // Each rewrite asked for, with its own copy of the file name.
  struct Update : UserSelection {
    std::string outputFile;
  };
  std::vector<Update> updates;
  std::vector<std::string> calls;

  int InitCore() override {
    calls.push_back("init");
    return 0;
  }
  int ProbeXConfig(XConfigSummary* out) override {
    calls.push_back("probe");
    *out = summary;
    return probeResult;
  }
  void ProbeCard(CardInfo*) override { calls.push_back("card"); }
  void ProbeDrivers(DriverInfo* info) override {
    std::strcpy(info->qlbVersion, "2.3.258");
    std::strcpy(info->orvVersion, "1.4.7");
    info->kernelModuleInstalled = 7;
  }
  int UpdateConfigFile(const UserSelection& selection) override {
    calls.push_back("update");
    updates.push_back({selection, selection.outputFile != nullptr ? selection.outputFile : ""});
    return updateResult;
  }
  int ClearModelines(const char*) override {
    calls.push_back("clear");
    return 0;
  }
  int AddModelines(PrivateList*, const char*) override {
    calls.push_back("add");
    return 0;
  }
};

// Answers the questions from `answers` (no once they run out) and keeps
// every question and message.
class ScriptedDialogs : public UserDialogs {
 public:
  std::deque<bool> answers;
  std::vector<std::string> questions;
  std::vector<std::pair<std::string, std::string>> messages;  // title, text
  bool Ask(const std::string& q) override {
    questions.push_back(q);
    if (answers.empty()) return false;
    bool a = answers.front();
    answers.pop_front();
    return a;
  }
  void Message(const std::string& text, const std::string& title) override { messages.emplace_back(title, text); }
};

struct ModeRow {
  int output;
  const char* resolution;
  std::vector<int> rates;
};

inline CardMonitorMode MakeMode(const ModeRow& row) {
  CardMonitorMode m{};
  m.output = row.output;
  std::strcpy(m.resolution, row.resolution);
  size_t i = 0;
  for (; i < row.rates.size() && i + 1 < kMaxRefreshRates; ++i) m.refresh[i] = row.rates[i];
  m.refresh[i] = -1;
  return m;
}

struct LayoutRow {
  int outputs;  // 1-4
  int layout;
  int mode;
  int rotation;
};

// Fills `card` with a board of the given kind; the lists belong to it.
inline void MakeCard(CardInfo* card, const char* busId, const char* name, bool kvd,
                     const std::vector<int>& counts, const std::vector<LayoutRow>& layouts,
                     const std::vector<ModeRow>& modes, const std::vector<ModeRow>& fallback) {
  std::memset(card, 0, sizeof *card);
  std::strcpy(card->busId, busId);
  std::strcpy(card->name, name);
  std::strcpy(card->driver, "orv");
  card->kvd = kvd ? 1 : 0;
  card->openGL = 1;
  size_t i = 0;
  for (; i < counts.size(); ++i) card->outputCounts[i] = counts[i];
  card->outputCounts[i] = -1;
  for (const LayoutRow& l : layouts) AppendLayout(card, l.outputs - 1, l.layout, l.mode, l.rotation);
  for (const ModeRow& m : modes) {
    CardMonitorMode mode = MakeMode(m);
    card->resolutions = PrivateListAppend(card->resolutions, &mode, sizeof mode, nullptr);
  }
  for (const ModeRow& m : fallback) {
    CardMonitorMode mode = MakeMode(m);
    card->fallbackResolutions = PrivateListAppend(card->fallbackResolutions, &mode, sizeof mode, nullptr);
  }
}

// A recording stand-in (tools_test::WriteStandIn) whose note of its call is
// written whatever file-size limit a test has set to fill the disk: only
// `body` is held to the limit. The note is made by a recording-only copy
// under `bin`/.record, run in a subshell that lifts the limit.
inline void WriteStandInOutsideTheLimit(const std::string& bin, const std::string& name, const std::string& log,
                                        tools_test::CallLog style, const std::string& body) {
  tools_test::WriteStandIn(bin + "/.record", name, log, style, "");
  const std::string path = bin + "/" + name;
  const std::string record = tools_test::ShellQuoted(bin + "/.record/" + name);
  tools_test::WriteFile(path, "#!/bin/sh\n(ulimit -f unlimited && exec " + record + " \"$@\")\n" + body + "\n");
  chmod(path.c_str(), 0755);
}

// The folder of a test program's fixture system, made once in the
// temporary folder by MakeFixtureFolder: it lives as long as the program
// and goes with it, but stays, named, when a test failed, for a look at
// its files.
inline std::string g_fixtureFolder;

class FixtureFolderRemoval : public ::testing::Environment {
 public:
  void TearDown() override {
    if (g_fixtureFolder.empty()) return;
    if (!::testing::UnitTest::GetInstance()->Passed()) {
      std::fprintf(stderr, "The fixture system of the failed tests stays in %s\n", g_fixtureFolder.c_str());
      return;
    }
    std::error_code ec;
    std::filesystem::remove_all(g_fixtureFolder, ec);
  }
};
inline ::testing::Environment* const g_fixtureFolderRemoval =
    ::testing::AddGlobalTestEnvironment(new FixtureFolderRemoval);

// Makes the program's fixture folder `<prefix>-XXXXXX`; empty on failure.
inline std::string MakeFixtureFolder(const std::string& prefix) {
  g_fixtureFolder = tools_test::MakeTempDir(prefix);
  return g_fixtureFolder;
}
