// Comments the reader keeps: the text of every record's comment, byte for
// byte, on inputs that exercise every rule of joining comment lines, and the
// cost of collecting many of them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tools/lib/parser/xconfig.h"
#include "tools/lib/tests/test_util.h"

// The sanitizers' allocator tells every allocation; weak, so that a build
// without them still links (the work checks are then skipped).
extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*malloc_hook)(const volatile void*, size_t), void (*free_hook)(const volatile void*))
    __attribute__((weak));

namespace {

using namespace toolcfg_test;

// Bytes allocated since the hooks were installed. Building a text by
// copying all of it for every line it gains allocates its length once per
// line; growing it with doubling room allocates about twice its length.
size_t g_allocated = 0;
void CountMalloc(const volatile void*, size_t size) { g_allocated += size; }
void IgnoreFree(const volatile void*) {}

bool CountAllocations() {
  static const bool installed = __sanitizer_install_malloc_and_free_hooks != nullptr &&
                                __sanitizer_install_malloc_and_free_hooks(CountMalloc, IgnoreFree) != 0;
  return installed;
}

// Parses the text and answers the bytes the reader allocated for it.
size_t AllocatedWhileReading(const std::string& text, Parsed* parsed) {
  TempDir dir;
  const std::string path = dir.File("xorg.conf");
  WriteFile(path, text);
  const size_t before = g_allocated;
  *parsed = ParsePath(path);
  return g_allocated - before;
}

// Shows control characters, so a difference of one blank or line end is
// visible in a failure.
std::string Escaped(const char* text) {
  if (text == nullptr) return "(null)";
  std::string out;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '\n') out += "\\n";
    else if (*p == '\r') out += "\\r";
    else if (*p == '\t') out += "\\t";
    else if (*p == '\\') out += "\\\\";
    else out += *p;
  }
  return out;
}

void Add(std::string* out, const std::string& what, const char* comment) {
  if (comment != nullptr) *out += what + ": " + Escaped(comment) + "\n";
}

void AddOptions(std::string* out, const std::string& owner, const XConfOption* options) {
  for (const XConfOption* o = options; o != nullptr; o = o->next)
    Add(out, owner + " option " + o->name, o->comment);
}

// Every comment of the tree, named by its owner.
std::string Comments(const XConfFile* f) {
  std::string out;
  Add(&out, "file", f->comment);
  if (f->files != nullptr) Add(&out, "files", f->files->comment);
  if (f->flags != nullptr) {
    Add(&out, "flags", f->flags->comment);
    AddOptions(&out, "flags", f->flags->options);
  }
  if (f->modules != nullptr) {
    Add(&out, "module", f->modules->comment);
    for (const XConfLoad* l = f->modules->loads; l != nullptr; l = l->next) {
      Add(&out, std::string("load ") + l->name, l->comment);
      AddOptions(&out, std::string("load ") + l->name, l->options);
    }
  }
  for (const XConfDevice* d = f->devices; d != nullptr; d = d->next) {
    Add(&out, std::string("device ") + d->identifier, d->comment);
    AddOptions(&out, std::string("device ") + d->identifier, d->options);
  }
  for (const XConfModes* m = f->modes; m != nullptr; m = m->next) {
    Add(&out, std::string("modes ") + m->identifier, m->comment);
    for (const XConfModeLine* l = m->modelines; l != nullptr; l = l->next)
      Add(&out, std::string("modeline ") + l->identifier, l->comment);
  }
  for (const XConfMonitor* m = f->monitors; m != nullptr; m = m->next) {
    Add(&out, std::string("monitor ") + m->identifier, m->comment);
    AddOptions(&out, std::string("monitor ") + m->identifier, m->options);
    for (const XConfModeLine* l = m->modelines; l != nullptr; l = l->next)
      Add(&out, std::string("monitor modeline ") + l->identifier, l->comment);
  }
  for (const XConfScreen* s = f->screens; s != nullptr; s = s->next) {
    Add(&out, std::string("screen ") + s->identifier, s->comment);
    AddOptions(&out, std::string("screen ") + s->identifier, s->options);
    int n = 0;
    for (const XConfDisplay* d = s->displays; d != nullptr; d = d->next, ++n) {
      Add(&out, "display " + std::to_string(n), d->comment);
      AddOptions(&out, "display " + std::to_string(n), d->options);
    }
  }
  for (const XConfInput* i = f->inputs; i != nullptr; i = i->next) {
    Add(&out, std::string("input ") + i->identifier, i->comment);
    AddOptions(&out, std::string("input ") + i->identifier, i->options);
  }
  for (const XConfLayout* l = f->layouts; l != nullptr; l = l->next) {
    Add(&out, std::string("layout ") + l->identifier, l->comment);
    AddOptions(&out, std::string("layout ") + l->identifier, l->options);
  }
  if (f->dri != nullptr) {
    Add(&out, "dri", f->dri->comment);
    for (const XConfBuffers* b = f->dri->buffers; b != nullptr; b = b->next)
      Add(&out, "buffers " + std::to_string(b->count), b->comment);
  }
  return out;
}

// The sections a valid file needs, with comments in every place a comment
// can stand.
const char kBody[] =
    "# head one\n"
    "\n"
    "   # indented head\n"
    "#\n"
    "\t#tabbed\n"
    "\n\n"
    "Section # between keyword and name\n"
    " \"Device\" # behind the name\n"
    "  # inside, first\n"
    "\n"
    "  # inside, after a blank line\n"
    "  Identifier # before the value\n"
    "   \"d\" # behind the value\n"
    "  Driver \"orv\"\n"
    "  Option \"A\" \"1\" # behind option A\n"
    "  Option \"B\" # behind a valueless option\n"
    "  # under option B\n"
    "  Option \"A\" \"2\" # behind the dropped A\n"
    "  # under the dropped A\n"
    "  Option \"C\" \"3\"\n"
    "  # under C\n"
    "  BusID \"PCI:1:0:0\" # behind the bus id\n"
    "EndSection # behind EndSection\n"
    "# between sections\n"
    "\n"
    "Section \"Modes\"\n"
    "  Identifier \"ms\"\n"
    "  # before the mode line\n"
    "  ModeLine \"m1\" 65.0 1024 1048 1184 1344 768 771 777 806 -hsync # behind flags\n"
    "  Mode \"m2\" # behind the mode name\n"
    "    # inside the mode\n"
    "    DotClock 25.2\n"
    "    HTimings 640 656 752 800\n"
    "    VTimings 480 490 492 525 # behind timings\n"
    "  EndMode\n"
    "EndSection\n"
    "Section \"Monitor\"\n"
    "  Identifier \"mon\" # behind the monitor name\n"
    "  UseModes \"ms\"\n"
    "  HorizSync 30-83 # behind ranges\n"
    "EndSection\n"
    "Section \"Screen\" # on the screen line\n"
    "  Identifier \"s\"\n"
    "  Device \"d\"\n"
    "  Monitor \"mon\"\n"
    "  SubSection \"Display\" # on the subsection line\n"
    "    # inside the display\n"
    "    Depth 24\n"
    "    Modes \"m1\" # behind the modes\n"
    "  EndSubSection\n"
    "  # after the display\n"
    "EndSection\n"
    "Section \"Module\"\n"
    "  Load \"glx\" # behind a load\n"
    "  # between loads\n"
    "  Load \"dri\"\n"
    "EndSection\n"
    "Section \"ServerFlags\"\n"
    "  Option \"Xinerama\" \"off\" # behind a flag\n"
    "EndSection\n"
    "Section \"DRI\"\n"
    "  Buffers 4 64 \"f\" # behind buffers\n"
    "  Mode 0666\n"
    "EndSection\n"
    "Section \"ServerLayout\"\n"
    "  # layout inside\n"
    "  Identifier \"l\"\n"
    "  Screen \"s\" # behind a screen line\n"
    "EndSection\n";

struct Case {
  const char* name;
  std::string text;
  };

std::string Crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::vector<Case> Cases() {
  return {
      {"every place", kBody},
      {"comment at end of file without line end", std::string(kBody) + "# last, cut"},
      {"comments and blank lines at end of file",
       std::string(kBody) + "\n# tail one\n\n\n  # tail two\n\n"},
      {"crlf line ends", Crlf(kBody) + "# crlf tail\r\n"},
      {"carriage returns before comments", "\r\r# one\r\r\r# two\r\n" + std::string(kBody)},
      {"comment only lines of hashes", "#\n##\n###\n \t#\n" + std::string(kBody)},
  };
}

// What every owner keeps, and the file written from it, for each case: the
// golden text was made by the reader as it joined comments before their
// collection became linear, and must not change by one byte.
TEST(CfgCommentText, EveryOwnerKeepsTheSameText) {
  std::string dump;
  for (const Case& c : Cases()) {
    Parsed p = ParseText(c.text);
    ASSERT_NE(p.file, nullptr) << c.name << "\n" << p.err;
    dump += std::string("==== ") + c.name + "\n" + Comments(p.file);
    dump += "---- written\n" + Escaped(WriteText(p.file).c_str()) + "\n";
  }
  const std::string golden = ReadFile(SourceDir() + "/tools/lib/tests/fixtures/comments.golden");
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(dump, golden);
}

// Many comment lines for one owner: the file's comment between sections, a
// section's comment, an option's comment (lines under a valueless option)
// and the comment a dropped option leaves to the kept one. Collecting them
// may take memory in proportion to the file, not to the file times its
// lines.
TEST(CfgCommentText, ManyCommentLinesAreCollectedInLinearWork) {
  if (!CountAllocations()) GTEST_SKIP() << "allocations are only counted under the sanitizers";
  constexpr int kLines = 4000;
  const std::string line = "# " + std::string(70, 'c') + "\n";
  std::string text;
  for (int i = 0; i < kLines; ++i) text += line;
  text += "Section \"Device\"\n Identifier \"big\"\n Driver \"orv\"\n";
  for (int i = 0; i < kLines; ++i) text += line;
  text += " Option \"B\"\n";
  for (int i = 0; i < kLines; ++i) text += line;
  text += " Driver \"orv\"\n";
  for (int i = 0; i < kLines; ++i) text += " Option \"A\" \"1\" " + line;
  text += "EndSection\n";
  text += Crlf(std::string(kBody));

  Parsed p;
  const size_t allocated = AllocatedWhileReading(text, &p);
  ASSERT_NE(p.file, nullptr) << p.err;
  XConfDevice* d = p.file->devices;
  ASSERT_NE(d, nullptr);
  ASSERT_NE(d->options, nullptr);
  ASSERT_NE(d->options->next, nullptr);
  for (const char* c : {p.file->comment, d->comment, d->options->comment, d->options->next->comment}) {
    ASSERT_NE(c, nullptr);
    EXPECT_GE(std::count(c, c + std::strlen(c), '#'), kLines);
  }
  // Copying a comment for every line would take about kLines / 2 times
  // the file.
  EXPECT_LE(allocated, 8 * text.size()) << "file of " << text.size() << " bytes";
}

// Path lines that repeat join into one comma-separated list: the list is
// what joining them one by one gives (a comma between two paths unless the
// list already ends in one), and joining many costs work in proportion to
// the list, not to the list times its lines.
TEST(CfgCommentText, ManyPathLinesJoinInLinearWork) {
  if (!CountAllocations()) GTEST_SKIP() << "allocations are only counted under the sanitizers";
  const std::vector<std::string> paths = {"/a", "b,", "", "c", ",", ",d", "/usr/share/fonts/X11/misc"};
  std::string expected;
  bool first = true;
  std::string text = "Section \"Files\"\n";
  for (int round = 0; round < 600; ++round) {
    for (const std::string& path : paths) {
      text += " FontPath \"" + path + "\"\n";
      if (!first && (expected.empty() || expected.back() != ',')) expected += ',';
      expected += path;
      first = false;
    }
  }
  text += " ModulePath \"/m\"\nEndSection\n";
  Parsed p;
  const size_t allocated = AllocatedWhileReading(text, &p);
  ASSERT_NE(p.file, nullptr) << p.err;
  ASSERT_NE(p.file->files, nullptr);
  EXPECT_EQ(std::string(p.file->files->fontpath), expected);
  EXPECT_STREQ(p.file->files->modulepath, "/m");
  EXPECT_LE(allocated, 8 * text.size()) << "file of " << text.size() << " bytes";
}

}  // namespace
