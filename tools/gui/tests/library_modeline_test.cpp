// The GUI's way of writing mode lines, through the library engine it runs
// with: a mode line whose timings are out of order is refused with a message
// the apply shows, and the file is left as it was.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tools/gui/ConfigEngine.h"
#include "tools/lib/List.h"
#include "tools/lib/ModelineUtils.h"
#include "tools/testsupport/files.h"

namespace {

const std::string kConfig = tools_test::kConfigWithModes;

UiModeLine Line(int hdisplay, int hsyncstart) {
  UiModeLine m{};
  std::snprintf(m.name, sizeof m.name, "%dx1080", hdisplay);
  m.clock = 148.5;
  m.hdisplay = hdisplay;
  m.hsyncstart = hsyncstart;
  m.hsyncend = 2052;
  m.htotal = 2200;
  m.vdisplay = 1080;
  m.vsyncstart = 1084;
  m.vsyncend = 1089;
  m.vtotal = 1125;
  return m;
}

TEST(GuiModeLineOrder, OutOfOrderModeLineIsRefusedWithItsMessage) {
  const std::string dir = tools_test::MakeTempDir("gui-modeline");
  ASSERT_FALSE(dir.empty());
  const std::string conf = dir + "/xorg.conf";
  tools_test::WriteFile(conf, kConfig);
  LibraryEngine engine;

  const UiModeLine bad = Line(2000, 1048);
  PrivateList* list = PrivateListAppend(nullptr, &bad, sizeof bad, nullptr);
  const int result = engine.AddModelines(list, conf.c_str());
  PrivateDeleteList(list);
  EXPECT_EQ(result, kErrModeLineTimings);
  EXPECT_EQ(engine.ErrorText(result),
            "A modeline's timings are out of order: the display, sync start, sync end and total "
            "must not decrease, horizontally and vertically.");
  EXPECT_EQ(tools_test::ReadFile(conf), kConfig);

  // The same line in order goes through.
  const UiModeLine good = Line(1920, 2008);
  list = PrivateListAppend(nullptr, &good, sizeof good, nullptr);
  testing::internal::CaptureStdout();
  EXPECT_EQ(engine.AddModelines(list, conf.c_str()), kErrNone);
  testing::internal::GetCapturedStdout();
  PrivateDeleteList(list);
  EXPECT_NE(tools_test::ReadFile(conf).find("\"1920x1080\""), std::string::npos);

  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
