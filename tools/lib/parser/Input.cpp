// InputDevice sections, and the input-device records that the legacy
// Keyboard and Pointer sections become.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/lib/parser/read.h"
#include "tools/lib/parser/scan.h"
#include "tools/lib/parser/write.h"

using namespace xconf;

namespace {

// Keywords recognised inside an InputDevice section; the entry with -1 ends the table.
const XConfKeyword kInputTab[] = {
    {kTokEndSection, "endsection"},
    {kTokIdentifier, "identifier"},
    {kTokOption, "option"},
    {kTokDriver, "driver"},
    {-1, ""},
};

// Reads keyword lines until EndSection, which is accepted only once an Identifier has been seen.
// Any other keyword goes to FailToken.
void ParseInputBody(XConfInput* input) {
  OptionAppender options(&input->options);
  for (;;) {
    int token = xf86getToken(kInputTab);
    // The helpers get the section's comment slot alongside the value they read.
    char** c = &input->comment;
    switch (token) {
      case kTokEndSection:
        if (input->identifier == nullptr) Fail("%s", kMsgNoIdentifier);
        return;
      case kTokComment: input->comment = xf86addComment(input->comment, xf86tokenString()); break;
      case kTokIdentifier: SetIdentifier(&input->identifier, c); break;
      case kTokDriver: SetString(&input->driver, ExpectString(c, "Driver")); break;
      case kTokOption: options.ParseLine(); break;
      default: FailToken(token);
    }
  }
}

}  // namespace

void xconf::FreeInput(XConfInput* input) {
  std::free(input->identifier);
  std::free(input->driver);
  xf86optionListFree(input->options);
  std::free(input->comment);
  std::free(input);
}

// Adds an option to the record's list; the name goes through xf86configStrdup, while value is
// handed over as given.
void xconf::AddInputOption(XConfInput* input, const char* name, char* value) {
  input->options = xf86addNewOption(input->options, xf86configStrdup(name), value);
}

// Runs body on a new record. If a ParseAbort comes out of either step, whatever was built is freed
// and nullptr is answered, so callers get either a whole record or nothing.
XConfInput* xconf::ParseInputRecord(void (*body)(XConfInput*)) {
  XConfInput* input = nullptr;
  try {
    input = NewRecord<XConfInput>();
    body(input);
  } catch (const ParseAbort&) {
    if (input != nullptr) FreeInput(input);
    return nullptr;
  }
  return input;
}

XConfInput* xf86parseInputSection() { return ParseInputRecord(ParseInputBody); }

void xf86printInputSection(FILE* cf, XConfInput* list) {
  for (XConfInput* i = list; i != nullptr; i = i->next) {
    PrintSectionHead(cf, "InputDevice", i->comment);
    if (i->identifier) std::fprintf(cf, "\tIdentifier  \"%s\"\n", Quoted(i->identifier));
    if (i->driver) std::fprintf(cf, "\tDriver      \"%s\"\n", Quoted(i->driver));
    xf86printOptionList(cf, i->options, 1);
    std::fprintf(cf, "EndSection\n\n");
  }
}

// Answers the first record in list order whose identifier matches name under xf86nameCompare, or
// nullptr if none does.
XConfInput* xf86findInput(const char* name, XConfInput* list) {
  for (; list != nullptr; list = list->next) {
    if (xf86nameCompare(name, list->identifier) == 0) return list;
  }
  return nullptr;
}

XConfInput* xf86findInputByDriver(const char* driver, XConfInput* list) {
  for (; list != nullptr; list = list->next) {
    if (xf86nameCompare(driver, list->driver) == 0) return list;
  }
  return nullptr;
}

// Reports the first InputDevice without a Driver, naming it by identifier, and answers 0. It
// answers 1 when every record has a driver, an empty list included.
int xf86validateInput(XConfFile* file) {
  for (XConfInput* i = file->inputs; i != nullptr; i = i->next) {
    if (i->driver == nullptr) {
      xf86validationError("InputDevice section \"%s\" must have a Driver line.", i->identifier);
      return 0;
    }
  }
  return 1;
}

void xf86freeInputList(XConfInput* list) {
  while (list != nullptr) {
    // next is read before the node is freed, since the node's memory is gone afterwards.
    XConfInput* next = list->next;
    FreeInput(list);
    list = next;
  }
}
