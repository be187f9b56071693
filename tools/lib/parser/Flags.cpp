// ServerFlags section and the option lists every section shares.

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "tools/lib/parser/read.h"
#include "tools/lib/parser/scan.h"
#include "tools/lib/parser/write.h"
#include "tools/lib/parser/xconfig.h"

using namespace xconf;

namespace {

// Also serves as the source of option names: FlagName returns these spellings, such as
// "blanktime".
const XConfKeyword kFlagsTab[] = {
    {kTokEndSection, "endsection"},
    {kTokNoTrapSignals, "notrapsignals"},
    {kTokDontZap, "dontzap"},
    {kTokDontZoom, "dontzoom"},
    {kTokDisableVidMode, "disablevidmodeextension"},
    {kTokAllowNonLocalXvidtune, "allownonlocalxvidtune"},
    {kTokDisableModInDev, "disablemodindev"},
    {kTokAllowNonLocalModInDev, "allownonlocalmodindev"},
    {kTokAllowMouseOpenFail, "allowmouseopenfail"},
    {kTokOption, "option"},
    {kTokBlankTime, "blanktime"},
    {kTokStandbyTime, "standbytime"},
    {kTokSuspendTime, "suspendtime"},
    {kTokOffTime, "offtime"},
    {kTokDefaultLayout, "defaultserverlayout"},
    {-1, ""},
};

// The option name of a flag keyword is the keyword as the table holds it.
const char* FlagName(int token) {
  // Searches linearly and returns "" for a token that is not in the table.
  for (const XConfKeyword* k = kFlagsTab; k->token != -1; ++k) {
    if (k->token == token) return k->name;
  }
  return "";
}

// Each flag keyword becomes an option. Bare flags get no value, the time keywords get their
// integer as decimal text, and DefaultServerLayout gets its string. Because these go through Add,
// a repeated keyword replaces the earlier value in place, whereas a repeated Option line keeps the
// first one.
void ParseFlagsBody(XConfFlags* flags) {
  // Option lines and flag keywords add to the same list.
  OptionAppender options(&flags->options);
  for (;;) {
    int token = xf86getToken(kFlagsTab);
    char** c = &flags->comment;
    switch (token) {
      case kTokEndSection: return;
      case kTokComment: flags->comment = xf86addComment(flags->comment, xf86tokenString()); break;
      case kTokOption: options.ParseLine(); break;
      case kTokNoTrapSignals:
      case kTokDontZap:
      case kTokDontZoom:
      case kTokDisableVidMode:
      case kTokAllowNonLocalXvidtune:
      case kTokDisableModInDev:
      case kTokAllowNonLocalModInDev:
      case kTokAllowMouseOpenFail:
        options.Add(xf86configStrdup(FlagName(token)), nullptr);
        break;
      case kTokBlankTime:
      case kTokStandbyTime:
      case kTokSuspendTime:
      case kTokOffTime: {
        // Example: "BlankTime 10" adds the option "blanktime" with the value "10".
        int value = ExpectInt(c, FlagName(token));
        options.Add(xf86configStrdup(FlagName(token)),
                    xf86configStrdup(std::to_string(value).c_str()));
        break;
      }
      case kTokDefaultLayout: {
        char* value = ExpectString(c, FlagName(token));
        options.Add(xf86configStrdup(FlagName(token)), value);
        break;
      }
      default: FailToken(token);
    }
  }
}

}  // namespace

// On ParseAbort the partial record is freed and null is returned.
XConfFlags* xf86parseFlagsSection() {
  XConfFlags* flags = nullptr;
  try {
    flags = NewRecord<XConfFlags>();
    ParseFlagsBody(flags);
  } catch (const ParseAbort&) {
    xf86freeFlags(flags);
    return nullptr;
  }
  return flags;
}

// A section that has only comments is still written, so the comments are kept.
void xf86printServerFlagsSection(FILE* cf, XConfFlags* flags) {
  // A section with only comments is kept for its comments.
  if (flags == nullptr || (flags->options == nullptr && flags->comment == nullptr)) return;
  PrintSectionHead(cf, "ServerFlags", flags->comment);
  xf86printOptionList(cf, flags->options, 1);
  std::fprintf(cf, "EndSection\n\n");
}

// Accepts null. It frees the option list and the comment along with the record.
void xf86freeFlags(XConfFlags* flags) {
  if (flags == nullptr) return;
  xf86optionListFree(flags->options);
  std::free(flags->comment);
  std::free(flags);
}

namespace {

// Frees a single option and the strings it owns; it does not follow next.
void FreeOption(XConfOption* option) {
  std::free(option->name);
  std::free(option->value);
  std::free(option->comment);
  std::free(option);
}

// An option found under a new name takes it, with the new value, in place.
void ReplaceOption(XConfOption* option, char* name, char* value, int used) {
  std::free(option->name);
  std::free(option->value);
  option->name = name;
  option->value = value;
  option->used = used;
}

}  // namespace

// The option is zero-filled, so next, used and comment all start empty. It takes ownership of both
// strings and frees them if allocation fails, so the caller leaks nothing.
XConfOption* xf86newOption(char* name, char* value) {
  auto* option = static_cast<XConfOption*>(std::calloc(1, sizeof(XConfOption)));
  if (option == nullptr) {
    std::free(name);
    std::free(value);
    return nullptr;
  }
  option->name = name;
  option->value = value;
  return option;
}

// A name already in the list replaces that option in place, keeping its position. Otherwise a new
// option goes at the end. If allocation fails the list is returned unchanged.
XConfOption* addNewOption2(XConfOption* list, char* name, char* value, int used) {
  XConfOption* option = xf86findOption(list, name);
  if (option != nullptr) {
    ReplaceOption(option, name, value, used);
    return list;
  }
  option = xf86newOption(name, value);
  if (option == nullptr) return list;
  option->used = used;
  return xf86addListItem(list, option);
}

XConfOption* xf86addNewOption(XConfOption* list, char* name, char* value) {
  return addNewOption2(list, name, value, 0);
}

// A count of -1 means pairs ends at its first null entry. An odd count is rejected with null. A
// repeated name takes the later value, at the first one's position.
XConfOption* xf86optionListCreate(const char** pairs, int count, int used) {
  if (count == -1) {
    count = 0;
    while (pairs[count] != nullptr) ++count;
  }
  if (count % 2 != 0) {
    std::fprintf(stderr, "xf86optionListCreate: count must be an even number.\n");
    return nullptr;
  }
  XConfOption* list = nullptr;
  for (int i = 0; i < count; i += 2) {
    list = addNewOption2(list, xf86configStrdup(pairs[i]), xf86configStrdup(pairs[i + 1]), used);
  }
  return list;
}

// Copies the names, values, comments and used flags. The first allocation failure stops the copy
// and returns what has been copied so far.
XConfOption* xf86optionListDup(XConfOption* list) {
  XConfOption* copy = nullptr;
  for (XConfOption* o = list; o != nullptr; o = o->next) {
    XConfOption* option = xf86newOption(xf86configStrdup(o->name), xf86configStrdup(o->value));
    if (option == nullptr) break;
    option->used = o->used;
    option->comment = xf86configStrdup(o->comment);
    copy = xf86addListItem(copy, option);
  }
  return copy;
}

// Consumes both lists. Each tail entry replaces the head entry of the same name in place, freeing
// that head entry. Tail entries with no match go to the end in their original order. Example: head
// a=1,b=2 and tail b=3,c=4 give a=1,b=3,c=4.
XConfOption* xf86optionListMerge(XConfOption* head, XConfOption* tail) {
  XConfOption* rest = nullptr;
  XConfOption* next;
  for (XConfOption* t = tail; t != nullptr; t = next) {
    next = t->next;
    t->next = nullptr;
    XConfOption* prev = nullptr;
    XConfOption* h = head;
    while (h != nullptr && xf86nameCompare(h->name, t->name) != 0) {
      prev = h;
      h = h->next;
    }
    if (h != nullptr) {
      // The tail entry takes the place of the head entry of that name.
      t->next = h->next;
      if (prev != nullptr) prev->next = t;
      else head = t;
      FreeOption(h);
    } else {
      rest = xf86addListItem(rest, t);
    }
  }
  return xf86addListItem(head, rest);
}

XConfOption* xf86findOption(XConfOption* list, const char* name) {
  for (XConfOption* o = list; o != nullptr; o = o->next) {
    if (xf86nameCompare(o->name, name) == 0) return o;
  }
  return nullptr;
}

// Returns "" for an option that exists with no value, which callers can tell apart from the null
// of a missing option.
char* xf86findOptionValue(XConfOption* list, const char* name) {
  XConfOption* option = xf86findOption(list, name);
  if (option == nullptr) return nullptr;
  return option->value != nullptr ? option->value : const_cast<char*>("");
}

char* xf86optionName(XConfOption* option) { return option != nullptr ? option->name : nullptr; }

char* xf86optionValue(XConfOption* option) { return option != nullptr ? option->value : nullptr; }

XConfOption* xf86nextOption(XConfOption* option) {
  return option != nullptr ? option->next : nullptr;
}

// The next pointer is saved before each option is freed.
void xf86optionListFree(XConfOption* list) {
  while (list != nullptr) {
    XConfOption* next = list->next;
    FreeOption(list);
    list = next;
  }
}

// Indents each line by tabs tab characters. When an option has a comment, the comment is written
// after it; otherwise a newline ends the line.
void xf86printOptionList(FILE* stream, XConfOption* list, int tabs) {
  for (XConfOption* o = list; o != nullptr; o = o->next) {
    for (int i = 0; i < tabs; ++i) std::fputc('\t', stream);
    if (o->value != nullptr)
      std::fprintf(stream, "Option\t    \"%s\" \"%s\"", xconf::Quoted(o->name),
                   xconf::Quoted(o->value));
    else
      std::fprintf(stream, "Option\t    \"%s\"", xconf::Quoted(o->name));
    if (o->comment != nullptr) xconf::PrintComment(stream, o->comment);
    else std::fputc('\n', stream);
  }
}

void xf86debugListOptions(XConfOption* list) {
  for (XConfOption* o = list; o != nullptr; o = o->next) {
    std::fprintf(stderr, "Option: %s Value: %s\n", o->name != nullptr ? o->name : "",
                 o->value != nullptr ? o->value : "");
  }
}

// 32 bytes hold any unsigned long in decimal. The caller owns the returned copy.
char* xf86uLongToString(unsigned long value) {
  char buffer[32];
  std::snprintf(buffer, sizeof(buffer), "%lu", value);
  return strdup(buffer);
}

// Each call builds a fresh index over the whole list, so one call takes time linear in the list's
// length.
XConfOption* xf86parseOption(XConfOption* list) {
  OptionAppender(&list).ParseLine();
  return list;
}

// Indexes the existing options and points tail_ at the last next pointer, so each Append links in
// constant time.
OptionAppender::OptionAppender(XConfOption** list) : head_(list), tail_(list) {
  for (XConfOption* o = *list; o != nullptr; o = o->next) {
    Index(o);
    tail_ = &o->next;
  }
}

namespace {
// Fibonacci hashing: the slot is the top bits of the hash times this.
constexpr uint64_t kSpread = 0x9E3779B97F4A7C15ull;
}  // namespace

// Probes linearly from the slot picked by the top bits of hash times kSpread. An entry matches
// only when both its hash and its name agree. An empty table finds nothing.
XConfOption* OptionAppender::Lookup(const char* name, size_t hash) const {
  if (slots_.empty()) return nullptr;
  const size_t mask = slots_.size() - 1;
  // The table always has free slots, which end every probe.
  for (size_t i = (hash * kSpread) >> shift_;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.option == nullptr) return nullptr;
    if (slot.hash == hash && xf86nameCompare(slot.option->name, name) == 0) return slot.option;
  }
}

// Assumes a free slot exists. Index keeps the load at or below three quarters, so one always does.
void OptionAppender::Place(const Slot& slot) {
  const size_t mask = slots_.size() - 1;
  size_t i = (slot.hash * kSpread) >> shift_;
  while (slots_[i].option != nullptr) i = (i + 1) & mask;
  slots_[i] = slot;
}

// The table starts at 16 slots and doubles each time it grows. shift_ becomes 64 minus log2 of the
// size, so the top bits always give an index within range; with 16 slots the shift is 60, giving
// slots 0 to 15. An allocation failure becomes ParseAbort.
void OptionAppender::Grow() {
  std::vector<Slot> old;
  old.swap(slots_);
  const size_t size = old.empty() ? 16 : 2 * old.size();
  try {
    slots_.assign(size, Slot{0, nullptr});
  } catch (const std::bad_alloc&) {
    throw ParseAbort{};
  }
  shift_ = 64 - std::countr_zero(size);
  for (const Slot& slot : old) {
    if (slot.option != nullptr) Place(slot);
  }
}

// Names other than the empty one go through the hash table.
XConfOption* OptionAppender::Find(const char* name) const {
  // An empty name finds the first option whose name is empty or made only
  // of blanks, tabs and underscores; a name that is not empty never finds
  // an option of empty name.
  if (name == nullptr || *name == '\0') return first_blank_;
  return Lookup(name, NameKeyHash(name));
}

// Empty names are never hashed, and for a repeated name the earliest option stays in the table.
// The table grows before the load would pass three quarters. Example: with 16 slots and 12 held,
// 13*4=52 > 48, so it doubles to 32. The first call, with no slots yet, always grows.
void OptionAppender::Index(XConfOption* option) {
  if (first_blank_ == nullptr && NameKeyIsEmpty(option->name)) first_blank_ = option;
  if (option->name == nullptr || *option->name == '\0') return;
  const size_t hash = NameKeyHash(option->name);
  if (Lookup(option->name, hash) != nullptr) return;  // an earlier option of the name stays
  if ((held_ + 1) * 4 > slots_.size() * 3) Grow();
  Place(Slot{hash, option});
  ++held_;
}

// Empties every slot and files the whole list again in order, which rebuilds first_blank_ as well.
void OptionAppender::Reindex() {
  for (Slot& slot : slots_) slot = Slot{0, nullptr};
  held_ = 0;
  first_blank_ = nullptr;
  for (XConfOption* o = *head_; o != nullptr; o = o->next) Index(o);
}

// Links the option at the end of the list, then files it in the index.
void OptionAppender::Append(XConfOption* option) {
  *tail_ = option;
  tail_ = &option->next;
  Index(option);
}

// A name already present replaces that option's name and value in place and clears its used flag.
// A new name is appended. If allocation fails nothing is added, and xf86newOption has already
// freed both strings.
void OptionAppender::Add(char* name, char* value) {
  XConfOption* option = Find(name);
  if (option == nullptr) {
    option = xf86newOption(name, value);
    if (option != nullptr) Append(option);
    return;
  }
  // An empty name finds the first option of blank name; when that option
  // had a name of blanks and underscores and loses it, a later option of
  // such a name becomes the one these names find, so the list is filed
  // again. That happens once at most in a list: the option keeps its empty
  // name, and stays the first of blank name, afterwards.
  const bool loses_name = (name == nullptr || *name == '\0') && option->name != nullptr &&
                          *option->name != '\0';
  ReplaceOption(option, name, value, 0);
  if (loses_name) Reindex();
}

// Reads one or two quoted strings. A trailing comment is picked up only after a value. A missing
// first string is reported and the line is skipped without ending the section.
void OptionAppender::ParseLine() {
  char* comment = nullptr;
  int token = xf86getSubToken(&comment);
  if (token != kTokString) {
    xf86parseError("The Option keyword requires 1 or 2 quoted strings to follow it.");
    std::free(comment);
    return;
  }
  char* name = xf86takeString();
  char* value = nullptr;
  token = xf86getSubToken(&comment);
  if (token == kTokString) {
    value = xf86takeString();
    // Fetches the next token only to see whether it is a comment; any other token is pushed back
    // for the section loop.
    token = xf86getToken(nullptr);
    if (token == kTokComment) comment = xf86addComment(comment, xf86tokenString());
    else xf86unGetToken(token);
  } else {
    xf86unGetToken(token);
  }
  XConfOption* existing = Find(name);
  if (existing != nullptr) {
    // The first of two like-named lines wins; its comment keeps the other's.
    if (comment != nullptr) existing->comment = JoinComments(existing->comment, comment);
    std::free(name);
    std::free(value);
    std::free(comment);
    return;
  }
  // If allocation fails here, the comment is freed; the name and value were already freed by
  // xf86newOption.
  XConfOption* option = xf86newOption(name, value);
  if (option == nullptr) {
    std::free(comment);
    return;
  }
  option->comment = comment;
  Append(option);
}
