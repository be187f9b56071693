// VideoAdaptor sections and their VideoPort subsections.

#include <cstdio>
#include <cstdlib>

#include "tools/lib/parser/read.h"
#include "tools/lib/parser/scan.h"
#include "tools/lib/parser/write.h"

using namespace xconf;

namespace {

// Keywords a VideoAdaptor section accepts. SubSection opens a VideoPort subsection.
const XConfKeyword kVideoAdaptorTab[] = {
    {kTokEndSection, "endsection"},
    {kTokIdentifier, "identifier"},
    {kTokVendorName, "vendorname"},
    {kTokBoardName, "BoardName"},
    {kTokBusId, "busid"},
    {kTokDriver, "driver"},
    {kTokOption, "option"},
    {kTokSubSection, "subsection"},
    {-1, ""},
};

const XConfKeyword kVideoPortTab[] = {
    {kTokEndSubSection, "endsubsection"},
    {kTokIdentifier, "identifier"},
    {kTokOption, "option"},
    {-1, ""},
};

// Frees one port with its identifier, options and comment. It does not follow next.
void FreePort(XConfVideoPort* port) {
  std::free(port->identifier);
  xf86optionListFree(port->options);
  std::free(port->comment);
  std::free(port);
}

// Also frees screen_identifier, which xf86validateScreen stores when a screen claims this adaptor,
// and the adaptor's whole port list.
void FreeAdaptor(XConfVideoAdaptor* a) {
  std::free(a->identifier);
  std::free(a->vendor);
  std::free(a->board);
  std::free(a->busid);
  std::free(a->driver);
  xf86optionListFree(a->options);
  xf86freeVideoPortList(a->ports);
  std::free(a->screen_identifier);
  std::free(a->comment);
  std::free(a);
}

// Reads a VideoPort body until EndSubSection. A second Identifier line fails through
// SetIdentifier.
void ParsePortBody(XConfVideoPort* port) {
  OptionAppender options(&port->options);
  for (;;) {
    int token = xf86getToken(kVideoPortTab);
    switch (token) {
      case kTokEndSubSection: return;
      case kTokComment: port->comment = xf86addComment(port->comment, xf86tokenString()); break;
      case kTokIdentifier: SetIdentifier(&port->identifier, &port->comment); break;
      case kTokOption: options.ParseLine(); break;
      default: FailToken(token);
    }
  }
}

// The port is not linked into its adaptor until this function returns. On failure it frees itself
// and rethrows, so ParseAdaptorBody's caller frees only the adaptor.
XConfVideoPort* xf86parseVideoPortSubSection() {
  XConfVideoPort* port = NewRecord<XConfVideoPort>();
  try {
    ParsePortBody(port);
  } catch (const ParseAbort&) {
    FreePort(port);
    throw;
  }
  return port;
}

// Vendor, board, bus ID and driver keep the last line read, because SetString frees the earlier
// string. Identifier may appear only once and is required by EndSection.
void ParseAdaptorBody(XConfVideoAdaptor* a) {
  OptionAppender options(&a->options);
  for (;;) {
    int token = xf86getToken(kVideoAdaptorTab);
    char** c = &a->comment;
    switch (token) {
      case kTokEndSection:
        if (a->identifier == nullptr) Fail("%s", kMsgNoIdentifier);
        return;
      case kTokComment: a->comment = xf86addComment(a->comment, xf86tokenString()); break;
      case kTokIdentifier: SetIdentifier(&a->identifier, c); break;
      case kTokVendorName: SetString(&a->vendor, ExpectString(c, "Vendor")); break;
      case kTokBoardName: SetString(&a->board, ExpectString(c, "Board")); break;
      case kTokBusId: SetString(&a->busid, ExpectString(c, "BusID")); break;
      case kTokDriver: SetString(&a->driver, ExpectString(c, "Driver")); break;
      case kTokOption: options.ParseLine(); break;
      case kTokSubSection:
        // The subsection's quoted name is discarded. Every subsection here is parsed as a
        // VideoPort and printed back under that name.
        std::free(ExpectString(c, "SubSection"));
        a->ports = xf86addListItem(a->ports, xf86parseVideoPortSubSection());
        break;
      default: FailToken(token);
    }
  }
}

}  // namespace

// Parses one VideoAdaptor section. On ParseAbort it frees the partial record and returns nullptr;
// the message was already reported by Fail.
XConfVideoAdaptor* xf86parseVideoAdaptorSection() {
  XConfVideoAdaptor* a = nullptr;
  try {
    a = NewRecord<XConfVideoAdaptor>();
    ParseAdaptorBody(a);
  } catch (const ParseAbort&) {
    if (a != nullptr) FreeAdaptor(a);
    return nullptr;
  }
  return a;
}

// Writes each adaptor's fields in a fixed order, leaving out those that are null, and then its
// ports.
void xf86printVideoAdaptorSection(FILE* cf, XConfVideoAdaptor* list) {
  for (XConfVideoAdaptor* a = list; a != nullptr; a = a->next) {
    PrintSectionHead(cf, "VideoAdaptor", a->comment);
    if (a->identifier) std::fprintf(cf, "\tIdentifier  \"%s\"\n", Quoted(a->identifier));
    if (a->vendor) std::fprintf(cf, "\tVendorName  \"%s\"\n", Quoted(a->vendor));
    if (a->board) std::fprintf(cf, "\tBoardName   \"%s\"\n", Quoted(a->board));
    if (a->busid) std::fprintf(cf, "\tBusID       \"%s\"\n", Quoted(a->busid));
    if (a->driver) std::fprintf(cf, "\tDriver      \"%s\"\n", Quoted(a->driver));
    xf86printOptionList(cf, a->options, 1);
    for (XConfVideoPort* p = a->ports; p != nullptr; p = p->next) {
      PrintSubSectionHead(cf, "VideoPort", p->comment);
      if (p->identifier) std::fprintf(cf, "\t\tIdentifier \"%s\"\n", Quoted(p->identifier));
      xf86printOptionList(cf, p->options, 2);
      std::fprintf(cf, "\tEndSubSection\n");
    }
    std::fprintf(cf, "EndSection\n\n");
  }
}

// Returns the first adaptor whose identifier compares equal to name, or nullptr if there is none.
XConfVideoAdaptor* xf86findVideoAdaptor(const char* name, XConfVideoAdaptor* list) {
  for (; list != nullptr; list = list->next) {
    if (xf86nameCompare(name, list->identifier) == 0) return list;
  }
  return nullptr;
}

// Frees every adaptor, saving next before each node is freed.
void xf86freeVideoAdaptorList(XConfVideoAdaptor* list) {
  while (list != nullptr) {
    XConfVideoAdaptor* next = list->next;
    FreeAdaptor(list);
    list = next;
  }
}

void xf86freeVideoPortList(XConfVideoPort* list) {
  while (list != nullptr) {
    XConfVideoPort* next = list->next;
    FreePort(list);
    list = next;
  }
}
