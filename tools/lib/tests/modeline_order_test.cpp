// The order of a mode line's timings, held where both tools add mode lines
// to a file: display <= sync start <= sync end <= total, horizontally and
// vertically.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "tools/lib/ConfigFileGenerator.h"
#include "tools/lib/ErrorCodes.h"
#include "tools/lib/List.h"
#include "tools/lib/ModelineUtils.h"
#include "tools/lib/parser/xconfig.h"
#include "tools/lib/tests/test_util.h"
#include "tools/testsupport/files.h"

namespace {

using toolcfg_test::ReadFile;
using toolcfg_test::TempDir;
using toolcfg_test::WriteFile;

UiModeLine Line(const char* name, int hd, int hss, int hse, int ht, int vd, int vss, int vse, int vt) {
  UiModeLine line{};
  std::snprintf(line.name, sizeof line.name, "%s", name);
  line.clock = 148.5;
  line.hdisplay = hd;
  line.hsyncstart = hss;
  line.hsyncend = hse;
  line.htotal = ht;
  line.vdisplay = vd;
  line.vsyncstart = vss;
  line.vsyncend = vse;
  line.vtotal = vt;
  line.hpolarity = kPolarityPositive;
  line.vpolarity = kPolarityNegative;
  return line;
}

const struct OrderCase {
  const char* what;
  UiModeLine line;
  int outOfOrder;  // the first timing less than the one before it, -1 none
} kOrderCases[] = {
    {"1920x1080 as the standard has it", Line("a", 1920, 2008, 2052, 2200, 1080, 1084, 1089, 1125), -1},
    {"every value equal", Line("b", 800, 800, 800, 800, 600, 600, 600, 600), -1},
    {"display equal to sync start", Line("c", 1024, 1024, 1184, 1344, 768, 768, 777, 806), -1},
    {"sync end equal to total", Line("d", 1024, 1048, 1344, 1344, 768, 771, 806, 806), -1},
    {"hsync start below hdisplay", Line("e", 2000, 1048, 2052, 2200, 1080, 1084, 1089, 1125), 1},
    {"hsync end below hsync start", Line("f", 1920, 2008, 2007, 2200, 1080, 1084, 1089, 1125), 2},
    {"htotal below hsync end", Line("g", 1920, 2008, 2052, 2051, 1080, 1084, 1089, 1125), 3},
    {"vsync start below vdisplay", Line("h", 1920, 2008, 2052, 2200, 1080, 1079, 1089, 1125), 5},
    {"vsync end below vsync start", Line("i", 1920, 2008, 2052, 2200, 1080, 1084, 1083, 1125), 6},
    {"vtotal below vsync end", Line("j", 1920, 2008, 2052, 2200, 1080, 1084, 1089, 1088), 7},
    // The horizontal and vertical orders are apart: a vertical display
    // below the horizontal total is no fault.
    {"vdisplay below htotal", Line("k", 1920, 2008, 2052, 2200, 480, 490, 492, 525), -1},
    {"first fault named of two", Line("l", 1920, 1900, 2052, 2200, 1080, 1084, 1089, 1000), 1},
};

TEST(CfgModeLineOrder, FirstTimingOutOfOrder) {
  for (const OrderCase& c : kOrderCases)
    EXPECT_EQ(ModeLineTimingOutOfOrder(c.line), c.outOfOrder) << c.what;
}

// A file whose screen's monitor uses a Modes section, as the tools write it.
const std::string kConfig = std::string("# laid out by hand\n") + tools_test::kConfigWithModes;

class ModeLineAddition : public ::testing::Test {
 protected:
  void SetUp() override {
    conf_ = dir_.File("xorg.conf");
    WriteFile(conf_, kConfig);
    SetWriteAnnouncement(false);
  }
  void TearDown() override {
    SetWriteAnnouncement(true);
    PrivateDeleteList(list_);
  }
  // Adds the lines as the GUI's apply and the wizard's --modeline do: one
  // list, handed to the library's mode-line addition.
  int Add(std::initializer_list<UiModeLine> lines) {
    PrivateDeleteList(list_);
    list_ = nullptr;
    for (const UiModeLine& l : lines) list_ = PrivateListAppend(list_, &l, sizeof l, nullptr);
    return AddModelineToConfig(list_, conf_.c_str());
  }
  int ModeLinesInFile() {
    toolcfg_test::Parsed parsed = toolcfg_test::ParsePath(conf_);
    if (parsed.file == nullptr) return -1;
    int n = 0;
    for (XConfModeLine* l = xf86findModes("M", parsed.file->modes)->modelines; l != nullptr; l = l->next)
      ++n;
    return n;
  }

  TempDir dir_;
  std::string conf_;
  PrivateList* list_ = nullptr;
};

TEST_F(ModeLineAddition, OutOfOrderLinesAreRefusedAndTheFileStaysAsItWas) {
  for (const OrderCase& c : kOrderCases) {
    if (c.outOfOrder < 0) continue;
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Add({c.line}), kErrModeLineTimings);
    EXPECT_EQ(ReadFile(conf_), kConfig);
    EXPECT_FALSE(std::filesystem::exists(conf_ + ".bak"));
  }
  // One bad line among good ones refuses the whole list: nothing of it is
  // written.
  EXPECT_EQ(Add({kOrderCases[0].line, kOrderCases[4].line, kOrderCases[1].line}), kErrModeLineTimings);
  EXPECT_EQ(ReadFile(conf_), kConfig);
}

TEST_F(ModeLineAddition, LinesInOrderAreAdded) {
  int expected = 0;
  for (const OrderCase& c : kOrderCases) {
    if (c.outOfOrder >= 0) continue;
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Add({c.line}), kErrNone);
    EXPECT_EQ(ModeLinesInFile(), ++expected);
  }
}

// The GUI writes what the library refuses as "Error : <message>" with the
// code's text; the text must say what is wrong.
TEST(CfgModeLineOrder, RefusalHasItsMessage) {
  EXPECT_STREQ(ErrorCodeToString(kErrModeLineTimings),
               "A modeline's timings are out of order: the display, sync start, sync end and total "
               "must not decrease, horizontally and vertically.");
}

}  // namespace
