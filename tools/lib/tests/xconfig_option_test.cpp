// Option lists the reader builds: which option of a name is kept, with
// which comment, in every section that takes options, byte for byte; and
// the work of reading many options, counted rather than timed.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tools/lib/parser/read.h"
#include "tools/lib/parser/xconfig.h"
#include "tools/lib/tests/test_util.h"

// The test program is linked with the library's name comparison wrapped
// (see its CMakeLists.txt): each call from the reader's option lists comes
// here and is counted.
unsigned long g_nameComparisons = 0;
extern "C" int __real__Z15xf86nameComparePKcS0_(const char* a, const char* b);
extern "C" int __wrap__Z15xf86nameComparePKcS0_(const char* a, const char* b) {
  ++g_nameComparisons;
  return __real__Z15xf86nameComparePKcS0_(a, b);
}

namespace {

using namespace toolcfg_test;

// Shows control characters, so a difference of one blank or line end is
// visible in a failure.
std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += "\\n\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (c == '\\') out += "\\\\";
    else out += c;
  }
  return out;
}

// Thirteen option names, each in five spellings that name it alike (case,
// blanks, tabs and underscores aside).
std::string Spelling(int name, int spelling) {
  const std::string n = std::to_string(name);
  switch (spelling % 5) {
    case 0: return "Name" + n;
    case 1: return "name" + n;
    case 2: return "Na_me_" + n;
    case 3: return "NAME " + n;
    default: return "\tname_" + n + "_";
  }
}

// `count` Option lines over the thirteen names: some without a value, some
// with a comment behind, under, or between the keyword and the name.
std::string OptionLines(const std::string& indent, int count, int offset) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    const int k = i + offset;
    const std::string name = "\"" + Spelling((k * 7) % 13, k / 3) + "\"";
    const std::string value = k % 4 == 3 ? "" : " \"v" + std::to_string(k) + "\"";
    switch (k % 6) {
      case 0: text += indent + "Option " + name + value + " # behind " + std::to_string(k) + "\n"; break;
      case 1: text += indent + "Option # before the name " + std::to_string(k) + "\n" + indent + "  " + name + value + "\n"; break;
      case 2: text += indent + "Option " + name + value + "\n" + indent + "# under " + std::to_string(k) + "\n"; break;
      case 3: text += indent + "Option\t" + name + value + "\t#tabbed " + std::to_string(k) + "\n"; break;
      default: text += indent + "Option " + name + value + "\n"; break;
    }
  }
  return text;
}

// Options in every kind of section and subsection that holds them.
std::string EverySectionKind() {
  std::string t;
  t += "Section \"ServerLayout\"\n Identifier \"L\"\n Screen \"S\"\n";
  t += " InputDevice \"K\" \"CorePointer\" \"core_pointer\" \"Send Core Events\" \"CORE POINTER\"\n";
  t += OptionLines(" ", 40, 0) + "EndSection\n";
  t += "Section \"InputDevice\"\n Identifier \"K\"\n Driver \"kbd\"\n" + OptionLines(" ", 40, 1) +
       "EndSection\n";
  t += "Section \"Device\"\n Identifier \"D\"\n Driver \"orv\"\n" + OptionLines("  ", 60, 2) +
       " BusID \"PCI:1:0:0\"\nEndSection\n";
  t += "Section \"Monitor\"\n Identifier \"M\"\n" + OptionLines(" ", 40, 3) + "EndSection\n";
  t += "Section \"Screen\"\n Identifier \"S\"\n Device \"D\"\n Monitor \"M\"\n" +
       OptionLines(" ", 40, 4) + " SubSection \"Display\"\n  Depth 24\n" +
       OptionLines("  ", 40, 5) + " EndSubSection\n" + OptionLines(" ", 10, 6) + "EndSection\n";
  t += "Section \"Module\"\n Load \"glx\"\n SubSection \"extmod\"\n" + OptionLines("  ", 40, 7) +
       " EndSubSection\n Load \"dri\"\nEndSection\n";
  t += "Section \"ServerFlags\"\n" + OptionLines(" ", 40, 8) + "EndSection\n";
  t += "Section \"Vendor\"\n Identifier \"V\"\n" + OptionLines(" ", 30, 9) +
       " SubSection \"sub\"\n  Identifier \"vs\"\n" + OptionLines("  ", 30, 10) +
       " EndSubSection\nEndSection\n";
  t += "Section \"VideoAdaptor\"\n Identifier \"A\"\n" + OptionLines(" ", 30, 11) +
       " SubSection \"port\"\n  Identifier \"p\"\n" + OptionLines("  ", 30, 12) +
       " EndSubSection\nEndSection\n";
  t += "Section \"Extensions\"\n" + OptionLines(" ", 40, 13) + "EndSection\n";
  return t;
}

// The sections a valid file needs around the case's own lines.
std::string Valid(const std::string& device_lines, const std::string& more = "") {
  return "Section \"Device\"\n Identifier \"D\"\n Driver \"orv\"\n" + device_lines +
         "EndSection\nSection \"Screen\"\n Identifier \"S\"\n Device \"D\"\nEndSection\n" + more;
}

struct GoldenCase {
  const char* name;
  std::string text;
};

std::vector<GoldenCase> GoldenCases() {
  return {
      {"every section kind", EverySectionKind()},
      // Names made only of blanks and underscores: an empty name finds
      // them, but an empty name is found only by an empty one.
      {"blank and empty names",
       Valid(" Option \"_\" \"1\" # underscore\n Option \"\" \"2\" # empty after underscore\n"
             " Option \" \" \"3\"\n Option \"\t_ \" \"4\"\n Option \"x\" \"5\"\n",
             "Section \"Extensions\"\n Option \"\" \"1\" # empty first\n Option \"_\" \"2\"\n"
             " Option \" \" \"3\"\n Option \"\" \"4\" # empty again\n Option \"__\"\n"
             "EndSection\n")},
      // Flag keywords and Option lines share the ServerFlags list: a flag
      // keyword takes over an option of its name in place, with its new
      // spelling and value; an Option line never replaces one.
      {"flag keywords and options",
       Valid("", "Section \"ServerFlags\"\n Option \"Dont_Zap\" \"x\" # kept comment\n"
                 " Option \"BLANK TIME\" \"3\"\n DontZap\n BlankTime 10\n"
                 " Option \"blanktime\" \"99\" # dropped\n NoTrapSignals\n"
                 " Option \"No Trap Signals\" \"on\"\n OffTime 7\n OffTime 8\n"
                 " DefaultServerLayout \"L\"\n Option \"default_server_layout\" \"M\"\n"
                 "EndSection\n")},
      // The words behind an input device's name: a later word of a name
      // already there takes its place with the later spelling.
      {"input device words",
       "Section \"ServerLayout\"\n Identifier \"L\"\n Screen \"S\"\n"
       " InputDevice \"K\" \"_\" \"\" \"_\" \"\" \" \" \"A_b\" \"a B\" \"AB\" \"c\"\n"
       " InputDevice \"K\" \"CorePointer\"\n"
       " InputDevice \"K\" \"\" \"__\" \"\" \"x\" \"X\"\nEndSection\n"
       "Section \"InputDevice\"\n Identifier \"K\"\n Driver \"kbd\"\nEndSection\n" +
           Valid("")},
      // An Option line without a quoted name is reported and skipped.
      {"option without a name",
       Valid(" Option \"a\" \"1\"\n Option 5\n Option \"A\" \"2\" # dropped\n Option \"b\"\n")},
      {"option keyword before the end of the section", Valid(" Option \"a\"\n Option\n")},
  };
}

// What the reader makes of each case, written out, with its messages: the
// golden text was made by the reader as it searched the whole option list
// for every Option line, and must not change by one byte.
TEST(CfgOptionList, EveryListKeepsTheSameOptions) {
  std::string dump;
  for (const GoldenCase& c : GoldenCases()) {
    Parsed p = ParseText(c.text);
    dump += std::string("==== ") + c.name + "\n";
    dump += p.file != nullptr ? Escaped(WriteText(p.file)) : std::string("(not read)\n");
    dump += "---- messages\n" + Escaped(p.err);
  }
  const std::string golden = ReadFile(SourceDir() + "/tools/lib/tests/fixtures/options.golden");
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(dump, golden);
}

// Names equal or not only in the corners of the comparison: empty, blank,
// made of underscores, case and blanks apart.
const char* const kCornerNames[] = {"", "_", " ", "\t", "__", "a", "A", "a_", "_a", "A B", "ab", "AB_", "b"};

// A list as names and values, in order.
std::string Describe(const XConfOption* list) {
  std::string out;
  for (const XConfOption* o = list; o != nullptr; o = o->next) {
    out += "[" + Escaped(o->name != nullptr ? o->name : "(null)") + "]";
    out += o->value != nullptr ? "=" + std::string(o->value) + " " : " ";
  }
  return out;
}

// Option lines and the words behind an input device's name, over random
// sequences of such names: the lists read are those that searching the
// whole list for every name gives (the library's own search, the kept
// option the first of its name; for words, the later spelling in place).
TEST(CfgOptionList, ReadListsAreWhatSearchingTheListGives) {
  std::mt19937 random(20261212);
  constexpr int kNames = sizeof kCornerNames / sizeof kCornerNames[0];
  for (int round = 0; round < 150; ++round) {
    std::string options;
    std::string words;
    XConfOption* want_options = nullptr;
    XConfOption* want_words = nullptr;
    for (int i = 0; i < 12; ++i) {
      const char* name = kCornerNames[random() % kNames];
      const std::string value = "v" + std::to_string(i);
      options += " Option \"" + std::string(name) + "\" \"" + value + "\"\n";
      if (xf86findOption(want_options, name) == nullptr)
        want_options = xf86addListItem(want_options, xf86newOption(strdup(name), strdup(value.c_str())));
      words += " \"" + std::string(name) + "\"";
      want_words = xf86addNewOption(want_words, strdup(name), nullptr);
    }
    Parsed p = ParseText("Section \"ServerLayout\"\n Identifier \"L\"\n Screen \"S\"\n" + options +
                         " InputDevice \"K\"" + words +
                         "\nEndSection\nSection \"InputDevice\"\n Identifier \"K\"\n"
                         " Driver \"kbd\"\nEndSection\n" + Valid(options));
    ASSERT_NE(p.file, nullptr) << p.err;
    const std::string context = "round " + std::to_string(round) + ":\n" + options + words;
    EXPECT_EQ(Describe(p.file->layouts->options), Describe(want_options)) << context;
    EXPECT_EQ(Describe(p.file->devices->options), Describe(want_options)) << context;
    EXPECT_EQ(Describe(p.file->layouts->inputs->options), Describe(want_words)) << context;
    xf86optionListFree(want_options);
    xf86optionListFree(want_words);
  }
}

// Adding to a list that already holds options, like names among them
// included (as lists made outside the reader may): every add gives the
// list that xf86addNewOption gives, searching the whole list each time.
TEST(CfgOptionList, AppenderAddsAsSearchingTheListDoes) {
  std::mt19937 random(1212);
  constexpr int kNames = sizeof kCornerNames / sizeof kCornerNames[0];
  for (int round = 0; round < 300; ++round) {
    XConfOption* list = nullptr;
    std::string context = "round " + std::to_string(round) + ", list:";
    for (int i = 0; i < 6; ++i) {
      const char* name = kCornerNames[random() % kNames];
      list = xf86addListItem(list, xf86newOption(strdup(name), nullptr));
      context += " [" + Escaped(name) + "]";
    }
    XConfOption* want = xf86optionListDup(list);
    context += ", added:";
    xconf::OptionAppender appender(&list);
    for (int i = 0; i < 8; ++i) {
      const char* name = kCornerNames[random() % kNames];
      const std::string value = "v" + std::to_string(i);
      context += " [" + Escaped(name) + "]";
      want = xf86addNewOption(want, strdup(name), strdup(value.c_str()));
      appender.Add(strdup(name), strdup(value.c_str()));
      ASSERT_EQ(Describe(list), Describe(want)) << context;
    }
    xf86optionListFree(list);
    xf86optionListFree(want);
  }
}

// The first option list of a section kind in a read file.
using ListOf = std::function<const XConfOption*(const XConfFile*)>;

struct WorkCase {
  const char* name;
  std::function<std::string(int)> text;  // a valid file with `n` options in one list
  ListOf list;
  int extra;  // options the list holds beyond the n read
};

// `n` Option lines of distinct names.
std::string Distinct(int n, const std::string& indent) {
  std::string text;
  for (int i = 0; i < n; ++i) text += indent + "Option \"Name" + std::to_string(i) + "\" \"v\"\n";
  return text;
}

std::vector<WorkCase> WorkCases() {
  const std::string input = "Section \"InputDevice\"\n Identifier \"K\"\n Driver \"kbd\"\n";
  return {
      {"Device", [](int n) { return Valid(Distinct(n, " ")); },
       [](const XConfFile* f) { return f->devices->options; }, 0},
      // Each name once more, spelled otherwise, with a comment: the line
      // dropped names the option at the list's end.
      {"Device, each name again",
       [](int n) {
         std::string lines;
         for (int i = 0; i < n; ++i) {
           const std::string k = std::to_string(i);
           lines += " Option \"Name" + k + "\" \"v\"\n Option \"name_" + k + "\" \"w\" # again\n";
         }
         return Valid(lines);
       },
       [](const XConfFile* f) { return f->devices->options; }, 0},
      {"Screen",
       [](int n) {
         return "Section \"Device\"\n Identifier \"D\"\n Driver \"orv\"\nEndSection\n"
                "Section \"Screen\"\n Identifier \"S\"\n Device \"D\"\n" + Distinct(n, " ") +
                "EndSection\n";
       },
       [](const XConfFile* f) { return f->screens->options; }, 0},
      {"Display subsection",
       [](int n) {
         return "Section \"Device\"\n Identifier \"D\"\n Driver \"orv\"\nEndSection\n"
                "Section \"Screen\"\n Identifier \"S\"\n Device \"D\"\n SubSection \"Display\"\n" +
                Distinct(n, "  ") + " EndSubSection\nEndSection\n";
       },
       [](const XConfFile* f) { return f->screens->displays->options; }, 0},
      {"Monitor",
       [](int n) {
         return Valid("", "Section \"Monitor\"\n Identifier \"M\"\n" + Distinct(n, " ") + "EndSection\n");
       },
       [](const XConfFile* f) { return f->monitors->options; }, 0},
      {"InputDevice", [input](int n) { return Valid("", input + Distinct(n, " ") + "EndSection\n"); },
       [](const XConfFile* f) { return f->inputs->options; }, 0},
      {"ServerLayout",
       [input](int n) {
         return Valid("", input + "EndSection\nSection \"ServerLayout\"\n Identifier \"L\"\n"
                          " Screen \"S\"\n InputDevice \"K\"\n" + Distinct(n, " ") + "EndSection\n");
       },
       [](const XConfFile* f) { return f->layouts->options; }, 0},
      {"words behind an input device's name",
       [input](int n) {
         std::string words;
         for (int i = 0; i < n; ++i) words += " \"Word" + std::to_string(i) + "\"";
         return Valid("", input + "EndSection\nSection \"ServerLayout\"\n Identifier \"L\"\n"
                          " Screen \"S\"\n InputDevice \"K\"" + words + "\nEndSection\n");
       },
       [](const XConfFile* f) { return f->layouts->inputs->options; }, 0},
      {"Module subsection",
       [](int n) {
         return Valid("", "Section \"Module\"\n SubSection \"extmod\"\n" + Distinct(n, "  ") +
                              " EndSubSection\nEndSection\n");
       },
       [](const XConfFile* f) { return f->modules->loads->options; }, 0},
      {"ServerFlags", [](int n) { return Valid("", "Section \"ServerFlags\"\n" + Distinct(n, " ") + "EndSection\n"); },
       [](const XConfFile* f) { return f->flags->options; }, 0},
      // A flag keyword finds the option of its name at the list's end.
      {"ServerFlags keywords after options",
       [](int n) {
         std::string keywords;
         for (int i = 0; i < n; ++i) keywords += " BlankTime " + std::to_string(i) + "\n";
         return Valid("", "Section \"ServerFlags\"\n" + Distinct(n, " ") + keywords + "EndSection\n");
       },
       [](const XConfFile* f) { return f->flags->options; }, 1},
      {"Vendor",
       [](int n) {
         return Valid("", "Section \"Vendor\"\n Identifier \"V\"\n" + Distinct(n, " ") + "EndSection\n");
       },
       [](const XConfFile* f) { return f->vendors->options; }, 0},
      {"Vendor subsection",
       [](int n) {
         return Valid("", "Section \"Vendor\"\n Identifier \"V\"\n SubSection \"s\"\n" +
                              Distinct(n, "  ") + " EndSubSection\nEndSection\n");
       },
       [](const XConfFile* f) { return f->vendors->subs->options; }, 0},
      {"VideoAdaptor",
       [](int n) {
         return Valid("", "Section \"VideoAdaptor\"\n Identifier \"A\"\n" + Distinct(n, " ") + "EndSection\n");
       },
       [](const XConfFile* f) { return f->videoadaptors->options; }, 0},
      {"VideoPort subsection",
       [](int n) {
         return Valid("", "Section \"VideoAdaptor\"\n Identifier \"A\"\n SubSection \"p\"\n" +
                              Distinct(n, "  ") + " EndSubSection\nEndSection\n");
       },
       [](const XConfFile* f) { return f->videoadaptors->ports->options; }, 0},
      {"Extensions", [](int n) { return Valid("", "Section \"Extensions\"\n" + Distinct(n, " ") + "EndSection\n"); },
       [](const XConfFile* f) { return f->extensions->options; }, 0},
  };
}

int Length(const XConfOption* list) {
  int n = 0;
  for (; list != nullptr; list = list->next) ++n;
  return n;
}

// Many options in one list, in every section kind that holds them: the
// reader may compare option names a number of times in proportion to the
// options, not to the options times the options, as searching the whole
// list for each line's name does. Twice the options may cost twice the
// comparisons (the checks after a read look a few names up in each list),
// and not four times.
TEST(CfgOptionList, ManyOptionsAreReadInLinearWork) {
  constexpr int kOptions = 2000;
  // The measure (and that it counts): what building such a list by a
  // search of the list for each name costs.
  {
    const unsigned long before = g_nameComparisons;
    XConfOption* list = nullptr;
    for (int i = 0; i < kOptions; ++i)
      list = xf86addNewOption(list, strdup(("Name" + std::to_string(i)).c_str()), nullptr);
    ASSERT_GE(g_nameComparisons - before, static_cast<unsigned long>(kOptions) * (kOptions - 1) / 2);
    xf86optionListFree(list);
  }
  constexpr unsigned long kSlack = 64;
  for (const WorkCase& c : WorkCases()) {
    unsigned long comparisons[2] = {};
    for (int size : {1, 2}) {
      const unsigned long before = g_nameComparisons;
      Parsed p = ParseText(c.text(size * kOptions));
      comparisons[size - 1] = g_nameComparisons - before;
      ASSERT_NE(p.file, nullptr) << c.name << "\n" << p.err;
      EXPECT_EQ(Length(c.list(p.file)), size * kOptions + c.extra) << c.name;
    }
    EXPECT_LE(comparisons[1], 2 * comparisons[0] + kSlack)
        << c.name << ": " << comparisons[0] << " comparisons for " << kOptions << " options, " << comparisons[1]
        << " for twice as many";
  }
}

}  // namespace
