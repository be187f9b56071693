// Extensions section.

#include <cstdio>
#include <cstdlib>

#include "tools/lib/parser/read.h"
#include "tools/lib/parser/scan.h"
#include "tools/lib/parser/write.h"
#include "tools/lib/parser/xconfig.h"

using namespace xconf;

namespace {

// The section accepts only Option lines, EndSection and comments.
const XConfKeyword kExtensionsTab[] = {
    {kTokEndSection, "endsection"},
    {kTokOption, "option"},
    {-1, ""},
};

// Any other token goes to FailToken, which ends the section through ParseAbort.
void ParseExtensionsBody(XConfExtensions* ext) {
  OptionAppender options(&ext->options);
  for (;;) {
    int token = xf86getToken(kExtensionsTab);
    switch (token) {
      case kTokEndSection: return;
      case kTokComment: ext->comment = xf86addComment(ext->comment, xf86tokenString()); break;
      case kTokOption: options.ParseLine(); break;
      default: FailToken(token);
    }
  }
}

}  // namespace

// xf86freeExtensions also accepts null, so a failure before the record exists is handled as well.
XConfExtensions* xf86parseExtensionsSection() {
  XConfExtensions* ext = nullptr;
  try {
    ext = NewRecord<XConfExtensions>();
    ParseExtensionsBody(ext);
  } catch (const ParseAbort&) {
    xf86freeExtensions(ext);
    return nullptr;
  }
  return ext;
}

// A section with neither options nor comments is left out of the output entirely.
void xf86printExtensionsSection(FILE* cf, XConfExtensions* ext) {
  if (ext == nullptr || (ext->options == nullptr && ext->comment == nullptr)) return;
  PrintSectionHead(cf, "Extensions", ext->comment);
  xf86printOptionList(cf, ext->options, 1);
  std::fprintf(cf, "EndSection\n\n");
}

void xf86freeExtensions(XConfExtensions* ext) {
  if (ext == nullptr) return;
  xf86optionListFree(ext->options);
  std::free(ext->comment);
  std::free(ext);
}
