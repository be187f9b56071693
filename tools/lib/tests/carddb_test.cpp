/*
 * Tests the reader of the board database: a text file in which a name line is followed by a data
 * line of five words (a hex board id, a driver, a boolean, an output count and a second boolean).
 * The reader turns each completed pair into a CardAttribute on the list that CardAttributeList
 * returns, and CardFindAttribute looks ids up in that list. Each test writes its database into the
 * fixture's tree with UseDatabase or SetDatabaseCardFile, then fills the list. Some tests also
 * serve a fake extension whose live board is put ahead of the file's records. Fatal input is
 * checked with death tests that expect exit status 1 and the exact message.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/orvcfg_proto.h"
#include "tools/lib/carddb.h"
#include "tools/lib/tests/probe_fixture.h"
#include "tools/testsupport/fake_extension.h"

namespace {

class CardDbTest : public ProbeRootTest {
 protected:
  void SetUp() override {
    // The threadsafe style re-executes the test binary in the child and runs only this test, so
    // the fixture and its tree are built again there. The expected messages therefore match any
    // directory.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ProbeRootTest::SetUp();
  }
  // Copies each payload byte for byte into a CardAttribute and keeps list order, so tests can
  // check records by position.
  std::vector<CardAttribute> Records() {
    std::vector<CardAttribute> out;
    for (const PrivateList* n = CardAttributeList(); n; n = n->next) {
      CardAttribute c;
      std::memcpy(&c, n->Payload(), sizeof c);
      out.push_back(c);
    }
    return out;
  }

  FakeOrvCfgServer server_;  // outlives the connection the tests leave open
};

// Comment lines, empty lines and lines of only blanks are skipped. A trailing "# ..." note and the
// blanks before it are cut from the name. The id is read as hex, so "1a2b" gives 0x1a2b, and the
// two booleans read "no" as 0 and "yes" as 1. Whatever is printed to stdout is captured and
// dropped.
TEST_F(CardDbTest, ReadsRecordPastCommentsAndBlankLines) {
  UseDatabase("# boards of the test\n\n   \t\nKestrion Test Board   # trailing note\n"
              "1a2b orv no 2 yes\n");
  testing::internal::CaptureStdout();
  EXPECT_EQ(InitCoreModule(), 0);
  testing::internal::GetCapturedStdout();
  auto records = Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].boardId, 0x1a2bu);
  EXPECT_STREQ(records[0].name, "Kestrion Test Board");
  EXPECT_EQ(records[0].driver, kDriverOrv);
  EXPECT_EQ(records[0].kvd, 0);
  EXPECT_EQ(records[0].outputs, 2);
  EXPECT_EQ(records[0].openGL, 1);
}

// "10 orv no 2" has four words, so it is dropped and Board A waits for the next data line, which
// gives id 0x11. Driver and boolean words match regardless of case. "Board C" is never completed,
// so no record is made for it.
TEST_F(CardDbTest, ShortDataLineIsSkippedAndNameStaysPending) {
  UseDatabase("Board A\n"
              "10 orv no 2\n"      // four fields
              "11 qlb YES 4 No\n"  // belongs to Board A
              "Board B\n"
              "12 ORV true 1 FALSE\n"
              "Board C\n");  // no data line: nothing
  testing::internal::CaptureStdout();
  CardFillAttributes();
  testing::internal::GetCapturedStdout();
  auto records = Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_STREQ(records[0].name, "Board A");
  EXPECT_EQ(records[0].boardId, 0x11u);
  EXPECT_EQ(records[0].driver, kDriverQlb);
  EXPECT_EQ(records[0].kvd, 1);
  EXPECT_EQ(records[0].outputs, 4);
  EXPECT_EQ(records[0].openGL, 0);
  EXPECT_STREQ(records[1].name, "Board B");
  EXPECT_EQ(records[1].driver, kDriverOrv);
  EXPECT_EQ(records[1].kvd, 1);
  EXPECT_EQ(records[1].openGL, 0);
}

TEST_F(CardDbTest, OverlongLineIsReadInPieces) {
  // A 150-character name line becomes a name (99 characters) and a data
  // line that does not parse, so the real data line still completes it.
  std::string name(150, 'n');
  UseDatabase(name + "\n20 orv no 2 no\n");
  testing::internal::CaptureStdout();
  CardFillAttributes();
  testing::internal::GetCapturedStdout();
  auto records = Records();
  ASSERT_EQ(records.size(), 1u);
  // The kept name is the first 99 characters. The other 51 characters form a data line that does
  // not parse and are dropped.
  EXPECT_EQ(std::string(records[0].name), std::string(99, 'n'));
  EXPECT_EQ(records[0].boardId, 0x20u);
}

// A fill does not replace earlier records or merge duplicates, so filling twice lists the same
// board twice.
TEST_F(CardDbTest, EachFillAppendsAgain) {
  UseDatabase("A\n1 orv no 2 no\n");
  testing::internal::CaptureStdout();
  CardFillAttributes();
  CardFillAttributes();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(Records().size(), 2u);
}

struct BadWordCase {
  const char* name;
  const char* data;
  const char* message;
};

void PrintTo(const BadWordCase& c, std::ostream* out) { *out << c.name; }

class CardDbBadWordTest : public CardDbTest,
                          public ::testing::WithParamInterface<BadWordCase> {};

// The anchors make the child's stderr match only when it is exactly the expected message.
TEST_P(CardDbBadWordTest, EndsWithMessageAndStatusOne) {
  UseDatabase(std::string("Board\n") + GetParam().data + "\n");
  EXPECT_EXIT(CardFillAttributes(), ::testing::ExitedWithCode(1),
              std::string("^") + GetParam().message + "$");
}

INSTANTIATE_TEST_SUITE_P(
    Words, CardDbBadWordTest,
    ::testing::Values(
        BadWordCase{"Driver", "1 nvx no 2 yes", "Invalid driver in database file.\n"},
        BadWordCase{"Kvd", "1 orv maybe 2 yes", "unrecognized boolean value in card db file: maybe\n"},
        BadWordCase{"OpenGL", "1 qlb no 2 1", "unrecognized boolean value in card db file: 1\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The directory does not exist. The message shows that the file name is the directory followed by
// "/orvcards".
TEST_F(CardDbTest, MissingFileEndsWithMessageAndStatusOne) {
  dir_ = tree_.Path("nowhere");
  SetDatabaseCardFile(dir_.c_str());
  EXPECT_EXIT(CardFillAttributes(), ::testing::ExitedWithCode(1),
              "^can't open card files : /.*/nowhere/orvcards\n$");
}

// A database that is no regular file is refused at once, naming the file:
// a pipe without a writer or a device would otherwise hold the tool for
// ever. The death test's own alarm turns such a hang into a failure.
TEST_F(CardDbTest, DatabaseThatIsNoRegularFileIsRefusedAtOnce) {
  const std::string dir = tree_.Path("odd");
  std::filesystem::create_directories(dir);
  const std::string file = dir + "/orvcards";
  SetDatabaseCardFile(dir.c_str());
  // The death test runs in a fresh copy of the test, in a tree of its own.
  const std::string named = "/.*/odd/orvcards";
  const std::string notRegular = "^can't open card files : " + named + "\n" + named +
                                 " is not a regular file: it cannot be a board database\n$";
  const struct {
    const char* what;
    std::function<void()> make;
    std::string message;
  } cases[] = {
      {"pipe", [&] { ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); }, notRegular},
      {"link to a device", [&] { ASSERT_EQ(symlink("/dev/zero", file.c_str()), 0); }, notRegular},
      {"directory", [&] { std::filesystem::create_directory(file); }, notRegular},
      {"file above the bound",
       [&] {
         tools_test::WriteFile(file, "Board\n1 orv no 2 yes\n");
         // Sparse: one byte above the bound takes no room.
         ASSERT_EQ(truncate(file.c_str(), off_t(kCardDbMaxFileSize) + 1), 0);
       },
       "^can't open card files : " + named + "\n" + named +
           " is larger than 1048576 bytes: it cannot be a board database\n$"},
  };
  // The old file, directory or link is removed first, so each case builds its kind of file on a
  // clean path.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(file);
    c.make();
    EXPECT_EXIT(
        {
          alarm(20);
          CardFillAttributes();
        },
        ::testing::ExitedWithCode(1), c.message);
  }
  // A database of exactly the bound is read.
  std::filesystem::remove_all(file);
  std::string text = "Board\n1a orv no 2 yes\n";
  text.resize(kCardDbMaxFileSize, '\n');
  tools_test::WriteFile(file, text);
  testing::internal::CaptureStdout();
  EXPECT_EQ(CardFillAttributes(), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_STREQ(CardFindAttribute(0x1a).name, "Board");
}

// An empty file is no error: the fill returns 0 and the list stays null.
TEST_F(CardDbTest, EmptyDatabaseHoldsNoBoard) {
  UseDatabase("");
  testing::internal::CaptureStdout();
  EXPECT_EQ(CardFillAttributes(), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(CardAttributeList(), nullptr);
}

// An id missing from the list gives a fixed default record (id 0, "unknown", orv, 2 outputs, both
// flags 0) rather than an error. Id 1 still finds the qlb board.
TEST_F(CardDbTest, UnknownIdGivesDefaultRecord) {
  UseDatabase("A\n1 qlb yes 4 yes\n");
  testing::internal::CaptureStdout();
  CardFillAttributes();
  testing::internal::GetCapturedStdout();
  CardAttribute c = CardFindAttribute(0x77);
  EXPECT_EQ(c.boardId, 0u);
  EXPECT_STREQ(c.name, "unknown");
  EXPECT_EQ(c.driver, kDriverOrv);
  EXPECT_EQ(c.kvd, 0);
  EXPECT_EQ(c.outputs, 2);
  EXPECT_EQ(c.openGL, 0);
  EXPECT_EQ(CardFindAttribute(1).driver, kDriverQlb);
}

// A directory of 100 characters is not used, and the fill reads the default path in the tree
// instead. One of at most 99 characters is used. The list is freed before the second fill, because
// fills append.
TEST_F(CardDbTest, OverlongDirectoryFallsBackToDefaultPath) {
  tree_.Write("usr/share/orvane/current/orvcards", "Default Board\n99 orv no 1 no\n");
  std::string dir = "/" + std::string(99, 'd');  // 100 characters
  SetDatabaseCardFile(dir.c_str());
  testing::internal::CaptureStdout();
  CardFillAttributes();
  testing::internal::GetCapturedStdout();
  EXPECT_STREQ(CardFindAttribute(0x99).name, "Default Board");

  std::string ok = tree_.Path("db");
  tree_.Write("db/orvcards", "Chosen Board\n99 orv no 1 no\n");
  ASSERT_LE(ok.size(), 99u);
  CardFreeAttributes();
  SetDatabaseCardFile(ok.c_str());
  testing::internal::CaptureStdout();
  CardFillAttributes();
  testing::internal::GetCapturedStdout();
  EXPECT_STREQ(CardFindAttribute(0x99).name, "Chosen Board");
}

using tools_test::Bytes;

// szName is full of 'x' with no terminating zero. The record's name still ends after 99 characters
// ("Live" and then 95 'x'), so the copy is bounded. Driver family 1 gives kDriverOrv, and the KVD
// comes from the specific reply.
TEST_F(CardDbTest, ExtensionBoardComesFirst) {
  FakeOrvCfgServer& server = server_;
  ASSERT_TRUE(tools_test::ServeAsDisplay(server));
  ORVCFGGenericBoardCap cap{};
  std::memset(cap.szName, 'x', sizeof cap.szName);  // no terminating zero
  std::memcpy(cap.szName, "Live", 4);
  cap.ulDriverFamily = 1;
  cap.ulSubsystemId = 0x1a2b;
  cap.ulDeviceId = 0x5d61;
  cap.ulMaxOutputs = 4;
  cap.ulOpenGL = 1;
  server.SetReply(X_ORVCFGGetGenericBoardCap, Bytes(&cap, sizeof cap));
  int32_t kvd = 1;
  server.SetReply(X_ORVCFGGetSpecificBoardCap, Bytes(&kvd, sizeof kvd));

  UseDatabase("From File\n1a2b orv no 2 no\n");
  CardFillAttributes();
  auto records = Records();
  ASSERT_EQ(records.size(), 2u);
  // Both records carry 0x1a2b. The live record is listed first, so the lookup returns it and not
  // the file's board.
  CardAttribute c = CardFindAttribute(0x1a2b);
  EXPECT_EQ(std::string(c.name, 4), "Live");
  EXPECT_EQ(std::strlen(c.name), 99u);
  EXPECT_EQ(c.kvd, 1);
  EXPECT_EQ(c.outputs, 4);
  EXPECT_EQ(c.openGL, 1);
  EXPECT_EQ(c.driver, kDriverOrv);
  EXPECT_STREQ(records[1].name, "From File");
}

// Requests the running driver does not answer add no made-up board: no
// description means no record, an unanswered KVD query means no KVD.
TEST_F(CardDbTest, UnansweredExtensionRequestsMakeUpNothing) {
  FakeOrvCfgServer& server = server_;
  ASSERT_TRUE(tools_test::ServeAsDisplay(server));
  server.SetError(X_ORVCFGGetGenericBoardCap);
  server.SetError(X_ORVCFGGetSpecificBoardCap);
  UseDatabase("From File\n1a2b orv no 2 no\n");
  CardFillAttributes();
  auto records = Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_STREQ(records[0].name, "From File");

  // Now the description is answered but the KVD query still fails, so the live record exists and
  // its KVD stays 0.
  ORVCFGGenericBoardCap cap{};
  std::memcpy(cap.szName, "Live", 5);
  cap.ulDriverFamily = 1;
  cap.ulSubsystemId = 0x1a2b;
  cap.ulMaxOutputs = 2;
  server.SetReply(X_ORVCFGGetGenericBoardCap, Bytes(&cap, sizeof cap));
  CardFreeAttributes();
  CardFillAttributes();
  CardAttribute c = CardFindAttribute(0x1a2b);
  EXPECT_STREQ(c.name, "Live");
  EXPECT_EQ(c.kvd, 0);
}

// Checks rules that the shipped database is expected to keep: a non-empty name, a known driver, 1
// to 4 outputs, an even output count on KVD boards, and every id found again by lookup.
TEST_F(CardDbTest, ShippedDatabaseReads) {
  const char* source = std::getenv("ORV_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  std::string dir = std::string(source) + "/data";
  // A longer directory would not be used, as OverlongDirectoryFallsBackToDefaultPath shows, so
  // this test is skipped.
  if (dir.size() > 99) GTEST_SKIP() << "source tree path too long for --cardfile";
  SetDatabaseCardFile(dir.c_str());
  testing::internal::CaptureStdout();
  CardFillAttributes();
  testing::internal::GetCapturedStdout();
  auto records = Records();
  ASSERT_GE(records.size(), 5u);
  for (const CardAttribute& c : records) {
    EXPECT_GT(std::strlen(c.name), 0u);
    EXPECT_TRUE(c.driver == kDriverOrv || c.driver == kDriverQlb) << c.name;
    EXPECT_GE(c.outputs, 1) << c.name;
    EXPECT_LE(c.outputs, 4) << c.name;
    if (c.kvd) {
      EXPECT_EQ(c.outputs % 2, 0) << c.name;
    }
    EXPECT_EQ(CardFindAttribute(c.boardId).boardId, c.boardId);
  }
}

}  // namespace
