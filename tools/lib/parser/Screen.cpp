// Screen sections and their Display subsections.

#include <cstdio>
#include <cstdlib>

#include "tools/lib/parser/read.h"
#include "tools/lib/parser/scan.h"
#include "tools/lib/parser/write.h"

using namespace xconf;

namespace {

// Keywords a Screen section accepts. "defaultcolordepth" and "defaultdepth" map to the same token,
// so either spelling lands in the one DefaultDepth case of ParseScreenBody and sets default_depth.
const XConfKeyword kScreenTab[] = {
    {kTokEndSection, "endsection"},
    {kTokIdentifier, "identifier"},
    {kTokScrDriver, "driver"},
    {kTokScrDevice, "device"},
    {kTokScrMonitor, "monitor"},
    {kTokVideoAdaptor, "videoadaptor"},
    {kTokScreenNo, "screenno"},
    {kTokSubSection, "subsection"},
    {kTokDefaultDepth, "defaultcolordepth"},
    {kTokDefaultDepth, "defaultdepth"},
    {kTokDefaultBpp, "defaultbpp"},
    {kTokDefaultFbBpp, "defaultfbbpp"},
    {kTokOption, "option"},
    {-1, ""},
};

// Keywords a Display subsection accepts. kTokEndSubSection is the only token that returns from
// ParseDisplayBody; any token not listed here ends in FailToken.
const XConfKeyword kDisplayTab[] = {
    {kTokEndSubSection, "endsubsection"},
    {kTokModes, "modes"},
    {kTokViewport, "viewport"},
    {kTokVirtual, "virtual"},
    {kTokVisual, "visual"},
    {kTokBlack, "black"},
    {kTokWhite, "white"},
    {kTokDepth, "depth"},
    {kTokFbBpp, "FbBPP"},
    {kTokWeight, "weight"},
    {kTokOption, "option"},
    {-1, ""},
};

// Takes one %s argument. Both the Identifier and the Driver cases pass "Identifier or Driver", so
// a second line of either kind gives the same message.
constexpr const char* kOneOfIdentifierOrDriver = "This section must have only one of either %s line.";

// Frees one display record together with the visual string, the mode-name list, the options and
// the comment it owns. It does not follow d->next; xf86freeDisplayList walks the chain.
void FreeDisplay(XConfDisplay* d) {
  std::free(d->visual);
  xf86freeModeList(d->modes);
  xf86optionListFree(d->options);
  std::free(d->comment);
  std::free(d);
}

// Frees one screen and everything it owns, but not d->next. The monitor and device pointers that
// validation resolves are not freed, because those records stay in the file's own lists.
void FreeScreen(XConfScreen* s) {
  // After xf86validateScreen, identifier may be the same pointer as driver. Freeing it only when
  // the two differ keeps the driver string from being freed twice.
  if (s->identifier != s->driver) std::free(s->identifier);
  std::free(s->driver);
  std::free(s->monitor_name);
  std::free(s->device_name);
  xf86freeAdaptorLinkList(s->adaptors);
  xf86freeDisplayList(s->displays);
  xf86optionListFree(s->options);
  std::free(s->comment);
  std::free(s);
}

// Reads exactly three numbers into r, g and b, in that order. Fail throws at the first token that
// is not a number, so the output fields are written only after all three were read; a bad line
// leaves them at their previous values.
void ReadTriple(XConfDisplay* d, int* r, int* g, int* b, const char* message) {
  int values[3];
  for (int& v : values) {
    if (xf86getSubToken(&d->comment) != kTokNumber) Fail("%s", message);
    v = xf86tokenValue().num;
  }
  *r = values[0];
  *g = values[1];
  *b = values[2];
}

// Reads keyword lines until EndSubSection. For depth, fbbpp, visual and the colour triples, a
// repeated line overwrites the earlier value. Every error throws ParseAbort up to
// xf86parseDisplaySubSection.
void ParseDisplayBody(XConfDisplay* d) {
  OptionAppender options(&d->options);
  for (;;) {
    int token = xf86getToken(kDisplayTab);
    // Points sub-token reads at the display's comment, so comments found in the middle of a line
    // are collected there.
    char** c = &d->comment;
    switch (token) {
      case kTokEndSubSection: return;
      case kTokComment: d->comment = xf86addComment(d->comment, xf86tokenString()); break;
      case kTokViewport: {
        const char* message = "The Viewport keyword must be followed by an X and Y value.";
        // x is held in a local and both viewport fields are written only after the second number
        // is read. A line such as "Viewport 10" therefore fails with the fields still at -1.
        if (xf86getSubToken(c) != kTokNumber) Fail("%s", message);
        int x = xf86tokenValue().num;
        if (xf86getSubToken(c) != kTokNumber) Fail("%s", message);
        d->viewport_x = x;
        d->viewport_y = xf86tokenValue().num;
        break;
      }
      case kTokVirtual: {
        const char* message = "The Virtual keyword must be followed by a width and height value.";
        if (xf86getSubToken(c) != kTokNumber) Fail("%s", message);
        int x = xf86tokenValue().num;
        if (xf86getSubToken(c) != kTokNumber) Fail("%s", message);
        d->virtual_x = x;
        d->virtual_y = xf86tokenValue().num;
        break;
      }
      // ExpectInt throws unless a number follows, so the field is only ever assigned a value that
      // was actually read.
      case kTokDepth: d->depth = ExpectInt(c, "Display"); break;
      case kTokFbBpp: d->fbbpp = ExpectInt(c, "Display"); break;
      // SetString frees the previous visual, so after two Visual lines only the last string is
      // kept.
      case kTokVisual: SetString(&d->visual, ExpectString(c, "Display")); break;
      case kTokWeight:
        ReadTriple(d, &d->weight_red, &d->weight_green, &d->weight_blue,
                   "The Weight keyword must be followed by red, green and blue values.");
        break;
      case kTokBlack:
        ReadTriple(d, &d->black_red, &d->black_green, &d->black_blue,
                   "The Black keyword must be followed by red, green and blue values.");
        break;
      case kTokWhite:
        ReadTriple(d, &d->white_red, &d->white_green, &d->white_blue,
                   "The White keyword must be followed by red, green and blue values.");
        break;
      // Reads quoted names until the first token that is not a string. For example, Modes
      // "1024x768" "800x600" adds two names, and a Modes line with no strings adds none.
      case kTokModes: {
        int t;
        ListAppender<XConfModeName> names(&d->modes);
        while ((t = xf86getSubToken(c)) == kTokString)
          names.Append(NewRecord<XConfModeName>())->name = xf86takeString();
        // Pushes back the token that ended the list, so the next xf86getToken in the loop reads it
        // as the next keyword instead of losing it.
        xf86unGetToken(t);
        break;
      }
      // The appender is created once, before the loop, so every Option line goes onto the same
      // d->options list.
      case kTokOption: options.ParseLine(); break;
      default: FailToken(token);
    }
  }
}

// Creates and parses one Display subsection. Viewport, black and white start at -1 because the
// printer treats -1 as unset for those fields. The record is not yet linked into the screen, so on
// failure it is freed here and the abort is rethrown for the screen's own handler.
XConfDisplay* xf86parseDisplaySubSection() {
  XConfDisplay* d = NewRecord<XConfDisplay>();
  d->viewport_x = d->viewport_y = -1;
  d->black_red = d->black_green = d->black_blue = -1;
  d->white_red = d->white_green = d->white_blue = -1;
  try {
    ParseDisplayBody(d);
  } catch (const ParseAbort&) {
    FreeDisplay(d);
    throw;
  }
  return d;
}

// named records whether an Identifier or a Driver line has been seen. The section needs exactly
// one of the two: none fails at EndSection, and a second one fails when it is read. For example,
// Identifier "a" followed by Driver "b" fails.
void ParseScreenBody(XConfScreen* s) {
  bool named = false;
  OptionAppender options(&s->options);
  for (;;) {
    int token = xf86getToken(kScreenTab);
    char** c = &s->comment;
    switch (token) {
      case kTokEndSection:
        if (!named) Fail("%s", kMsgNoIdentifier);
        return;
      case kTokComment: s->comment = xf86addComment(s->comment, xf86tokenString()); break;
      case kTokIdentifier: {
        char* name = ExpectString(c, "Identifier");
        if (named) {
          // The new string is not stored anywhere yet, and Fail throws, so it must be freed here
          // or it would leak.
          std::free(name);
          Fail(kOneOfIdentifierOrDriver, "Identifier or Driver");
        }
        s->identifier = name;
        named = true;
        break;
      }
      case kTokScrDriver: {
        char* name = ExpectString(c, "Driver");
        if (named) {
          std::free(name);
          Fail(kOneOfIdentifierOrDriver, "Identifier or Driver");
        }
        s->driver = name;
        named = true;
        break;
      }
      case kTokScrDevice: SetString(&s->device_name, ExpectString(c, "Device")); break;
      case kTokScrMonitor: SetString(&s->monitor_name, ExpectString(c, "Monitor")); break;
      // An adaptor name already on s->adaptors, as judged by xf86nameCompare, is dropped without
      // an error. A new name goes into a fresh link record.
      case kTokVideoAdaptor: {
        char* name = ExpectString(c, "VideoAdaptor");
        bool known = false;
        for (XConfAdaptorLink* l = s->adaptors; l != nullptr; l = l->next)
          known = known || xf86nameCompare(l->name, name) == 0;
        if (known) {
          std::free(name);
          break;
        }
        XConfAdaptorLink* link;
        // If allocating the link throws, name is not yet owned by any record, so it is freed
        // before the abort goes on.
        try {
          link = NewRecord<XConfAdaptorLink>();
        } catch (const ParseAbort&) {
          std::free(name);
          throw;
        }
        link->name = name;
        s->adaptors = xf86addListItem(s->adaptors, link);
        break;
      }
      case kTokDefaultDepth: s->default_depth = ExpectInt(c, "DefaultDepth"); break;
      case kTokDefaultBpp: s->default_bpp = ExpectInt(c, "DefaultBPP"); break;
      case kTokDefaultFbBpp: s->default_fbbpp = ExpectInt(c, "DefaultFbBPP"); break;
      // The subsection's quoted name is read and discarded. Every subsection inside a Screen is
      // parsed as a Display, and the printer writes each one back as "Display".
      case kTokSubSection:
        std::free(ExpectString(c, "SubSection"));
        s->displays = xf86addListItem(s->displays, xf86parseDisplaySubSection());
        break;
      case kTokOption: options.ParseLine(); break;
      default: FailToken(token);
    }
  }
}

}  // namespace

// Parses one Screen section. On any ParseAbort, which Fail raises after reporting its message, the
// partial screen is freed and nullptr is returned. s is still null only when allocating the record
// itself threw.
XConfScreen* xf86parseScreenSection() {
  XConfScreen* s = nullptr;
  try {
    s = NewRecord<XConfScreen>();
    ParseScreenBody(s);
  } catch (const ParseAbort&) {
    if (s != nullptr) FreeScreen(s);
    return nullptr;
  }
  return s;
}

// Writes every screen in the list in a fixed order: name line, Device, Monitor, the three
// defaults, options, adaptors, then Display subsections. Default values of 0 are left out.
void xf86printScreenSection(FILE* cf, XConfScreen* list) {
  for (XConfScreen* s = list; s != nullptr; s = s->next) {
    PrintSectionHead(cf, "Screen", s->comment);
    // The grammar takes one of Identifier and Driver: a screen named by its
    // driver keeps its Driver line.
    if (s->identifier != nullptr && s->identifier != s->driver)
      std::fprintf(cf, "\tIdentifier \"%s\"\n", Quoted(s->identifier));
    else if (s->driver != nullptr)
      std::fprintf(cf, "\tDriver     \"%s\"\n", Quoted(s->driver));
    if (s->device_name) std::fprintf(cf, "\tDevice     \"%s\"\n", Quoted(s->device_name));
    if (s->monitor_name) std::fprintf(cf, "\tMonitor    \"%s\"\n", Quoted(s->monitor_name));
    if (s->default_depth) std::fprintf(cf, "\tDefaultDepth     %d\n", s->default_depth);
    if (s->default_bpp) std::fprintf(cf, "\tDefaultBPP     %d\n", s->default_bpp);
    if (s->default_fbbpp) std::fprintf(cf, "\tDefaultFbBPP     %d\n", s->default_fbbpp);
    xf86printOptionList(cf, s->options, 1);
    for (XConfAdaptorLink* l = s->adaptors; l != nullptr; l = l->next)
      std::fprintf(cf, "\tVideoAdaptor \"%s\"\n", Quoted(l->name));
    for (XConfDisplay* d = s->displays; d != nullptr; d = d->next) {
      PrintSubSectionHead(cf, "Display", d->comment);
      // The parser sets both viewport values together, so a read Viewport 0 0 passes this test and
      // is written back. The -1 default from xf86parseDisplaySubSection does not pass it.
      if (d->viewport_x >= 0 || d->viewport_y >= 0)
        std::fprintf(cf, "\t\tViewport   %d %d\n", d->viewport_x, d->viewport_y);
      // Virtual is written unless both values are 0, the value the field holds when no Virtual
      // line was read.
      if (d->virtual_x != 0 || d->virtual_y != 0)
        std::fprintf(cf, "\t\tVirtual   %d %d\n", d->virtual_x, d->virtual_y);
      if (d->depth) std::fprintf(cf, "\t\tDepth     %d\n", d->depth);
      if (d->fbbpp) std::fprintf(cf, "\t\tFbBPP     %d\n", d->fbbpp);
      if (d->visual) std::fprintf(cf, "\t\tVisual    \"%s\"\n", Quoted(d->visual));
      // Only weight_red decides whether the line is written, so a Weight whose red value is 0 is
      // not printed.
      if (d->weight_red != 0)
        std::fprintf(cf, "\t\tWeight    %d %d %d\n", d->weight_red, d->weight_green,
                     d->weight_blue);
      // The values are printed as four hex digits; for example, 255 is written as 0x00ff.
      if (d->black_red != -1)
        std::fprintf(cf, "\t\tBlack     0x%04x 0x%04x 0x%04x\n", d->black_red, d->black_green,
                     d->black_blue);
      if (d->white_red != -1)
        std::fprintf(cf, "\t\tWhite     0x%04x 0x%04x 0x%04x\n", d->white_red, d->white_green,
                     d->white_blue);
      if (d->modes != nullptr) {
        std::fprintf(cf, "\t\tModes   ");
        for (XConfModeName* m = d->modes; m != nullptr; m = m->next)
          std::fprintf(cf, " \"%s\"", Quoted(m->name));
        std::fprintf(cf, "\n");
      }
      xf86printOptionList(cf, d->options, 2);
      // EndSubSection is indented by one tab, matching the SubSection head rather than the two-tab
      // body lines.
      std::fprintf(cf, "\tEndSubSection\n");
    }
    std::fprintf(cf, "EndSection\n\n");
  }
}

// Returns the first screen whose identifier compares equal to name, or nullptr if there is none.
// Screens named only by Driver have a null identifier until xf86validateScreen fills it in.
XConfScreen* xf86findScreen(const char* name, XConfScreen* list) {
  for (; list != nullptr; list = list->next) {
    if (xf86nameCompare(name, list->identifier) == 0) return list;
  }
  return nullptr;
}

// Builds each name index once, then resolves every screen's monitor, device and adaptor names to
// records. The first undefined or conflicting reference is reported and 0 is returned, with later
// screens left unresolved. The function returns 1 only when every screen resolves.
int xf86validateScreen(XConfFile* file) {
  const NameIndex<XConfMonitor> monitors(file->monitors);
  const NameIndex<XConfModes> modes(file->modes);
  const NameIndex<XConfDevice> devices(file->devices);
  const NameIndex<XConfVideoAdaptor> adaptors(file->videoadaptors);
  for (XConfScreen* s = file->screens; s != nullptr; s = s->next) {
    // After this line the two fields share one string, which is why FreeScreen frees identifier
    // only when it differs from driver.
    if (s->identifier == nullptr) s->identifier = s->driver;
    if (s->monitor_name != nullptr) {
      s->monitor = monitors.Find(s->monitor_name);
      if (s->monitor == nullptr) {
        xf86validationError("Undefined Monitor \"%s\" referenced by Screen \"%s\".",
                            s->monitor_name, s->identifier);
        return 0;
      }
      if (!ValidateMonitorModes(s, modes)) return 0;
    }
    // Device is required. With no Device line, Find(nullptr) returns the first device whose
    // identifier is missing or empty; if there is none, the error prints "(null)".
    s->device = devices.Find(s->device_name);
    if (s->device == nullptr) {
      xf86validationError("Undefined Device \"%s\" referenced by Screen \"%s\".",
                          s->device_name != nullptr ? s->device_name : "(null)", s->identifier);
      return 0;
    }
    for (XConfAdaptorLink* l = s->adaptors; l != nullptr; l = l->next) {
      XConfVideoAdaptor* adaptor = adaptors.Find(l->name);
      if (adaptor == nullptr) {
        xf86validationError("Undefined VideoAdaptor \"%s\" referenced by Screen \"%s\".",
                            l->name, s->identifier);
        return 0;
      }
      // An adaptor belongs to one screen. The first screen that lists it claims it through
      // screen_identifier, and the same screen may list it again. If screens A and B both list
      // "xv0", validating B fails.
      if (adaptor->screen_identifier != nullptr &&
          xf86nameCompare(adaptor->screen_identifier, s->identifier) != 0) {
        xf86validationError("VideoAdaptor \"%s\" already referenced by Screen \"%s\".",
                            l->name, adaptor->screen_identifier);
        return 0;
      }
      l->adaptor = adaptor;
      // SetString frees any screen_identifier left from an earlier claim before storing this one;
      // FreeAdaptor frees the stored value.
      SetString(&adaptor->screen_identifier, xf86configStrdup(s->identifier));
    }
  }
  return 1;
}

// Each node's next pointer is saved before the node is freed, because the node is gone after
// FreeScreen returns.
void xf86freeScreenList(XConfScreen* list) {
  while (list != nullptr) {
    XConfScreen* next = list->next;
    FreeScreen(list);
    list = next;
  }
}

void xf86freeDisplayList(XConfDisplay* list) {
  while (list != nullptr) {
    XConfDisplay* next = list->next;
    FreeDisplay(list);
    list = next;
  }
}

// Frees each mode-name node together with its name string.
void xf86freeModeList(XConfModeName* list) {
  while (list != nullptr) {
    XConfModeName* next = list->next;
    std::free(list->name);
    std::free(list);
    list = next;
  }
}

// Frees each adaptor link and its name. The adaptor record that validation linked to stays in the
// file's videoadaptors list.
void xf86freeAdaptorLinkList(XConfAdaptorLink* list) {
  while (list != nullptr) {
    XConfAdaptorLink* next = list->next;
    std::free(list->name);
    std::free(list);
    list = next;
  }
}
