#pragma once

// The section parsers and the helpers they share.

#include <cstddef>
#include <cstdlib>
#include <vector>

#include "tools/lib/parser/name_index.h"
#include "tools/lib/parser/scan.h"

XConfOption* xf86parseOption(XConfOption* list);

// Section parsers: called after the Section keyword and its name; null on a
// failure (the message has been printed).
XConfDevice* xf86parseDeviceSection();
XConfMonitor* xf86parseMonitorSection();
XConfModes* xf86parseModesSection();
XConfScreen* xf86parseScreenSection();
XConfVideoAdaptor* xf86parseVideoAdaptorSection();
XConfLayout* xf86parseLayoutSection();
XConfInput* xf86parseInputSection();
XConfInput* xf86parseKeyboardSection();
XConfInput* xf86parsePointerSection();
XConfFiles* xf86parseFilesSection();
XConfModule* xf86parseModuleSection();
XConfFlags* xf86parseFlagsSection();
XConfVendor* xf86parseVendorSection();
XConfDri* xf86parseDRISection();
XConfExtensions* xf86parseExtensionsSection();

// ---- Helpers for the section parsers ----
namespace xconf {

// Links the Modes sections a screen's monitor names, found through the
// index; false (the message printed) when one is missing.
bool ValidateMonitorModes(XConfScreen* screen, const NameIndex<XConfModes>& index);

// Thrown after a parse error has been printed; the section parser frees its
// partial record and returns null.
struct ParseAbort {};

extern const char* const kMsgQuotedString;
extern const char* const kMsgNumber;
extern const char* const kMsgPositiveInt;
extern const char* const kMsgMultipleLines;
extern const char* const kMsgUnexpectedEof;
extern const char* const kMsgInvalidKeyword;
extern const char* const kMsgNoIdentifier;

[[noreturn]] void Fail(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Fails with the message that fits an unexpected token: end of file or an
// invalid keyword.
[[noreturn]] void FailToken(int token);

template <typename T>
T* NewRecord();

// A quoted string must follow; returns a fresh copy.
char* ExpectString(char** comment, const char* keyword);
// A number must follow.
int ExpectInt(char** comment, const char* keyword);
double ExpectReal(char** comment, const char* keyword);
// Replaces an owned string.
void SetString(char** field, char* value);
// Stores the identifier, failing when the record already has one.
void SetIdentifier(char** field, char** comment);
// Input-device records, shared by InputDevice and the legacy Keyboard and
// Pointer sections: a record parsed by `body`, freed on a failure.
XConfInput* ParseInputRecord(void (*body)(XConfInput*));
void AddInputOption(XConfInput* input, const char* name, char* value);
void FreeInput(XConfInput* input);

// Stores a frequency written in MHz as kHz.
int MHzToKHz(double mhz);

// Adds the options of a record's lines to its option list in constant time
// per option, doing to the list what xf86parseOption and xf86addNewOption
// do: the list's tail and, for every name, the first option that
// xf86nameCompare finds equal to it are kept while the appender lives, so
// a section of many options reads in linear time instead of searching the
// whole list and walking to its end for each line. A section parser makes
// one for each option list of the record it reads; nothing else may add to
// the list, remove from it or rename its options meanwhile.
class OptionAppender {
 public:
  explicit OptionAppender(XConfOption** list);
  OptionAppender(const OptionAppender&) = delete;
  OptionAppender& operator=(const OptionAppender&) = delete;

  // Reads an Option line behind its keyword, as xf86parseOption does: the
  // first option of a name is kept, a later one dropped and its comment
  // joined to the kept one's.
  void ParseLine();
  // What xf86addNewOption does (takes both strings): an option of that
  // name takes the new name and value in place, else one is appended.
  void Add(char* name, char* value);

 private:
  // One entry of the table of names: an option with a name that is not
  // empty, the first of its name, and the hash of the name.
  struct Slot {
    size_t hash;
    XConfOption* option;  // null: the slot is free
  };

  // The option xf86findOption (list, name) answers.
  XConfOption* Find(const char* name) const;
  void Append(XConfOption* option);
  // Files an option of the list, unless an earlier one has its name.
  void Index(XConfOption* option);
  // Files every option of the list again, from its head.
  void Reindex();
  XConfOption* Lookup(const char* name, size_t hash) const;
  void Place(const Slot& slot);
  void Grow();

  XConfOption** head_;
  XConfOption** tail_;
  // Open addressing with linear probing, at most three quarters full: a
  // line costs one short probe and no allocation of its own.
  std::vector<Slot> slots_;
  size_t held_ = 0;
  int shift_ = 64;  // the slot of a hash is the top bits of its spread
  // The first option whose name is missing, empty or only blanks, tabs and
  // underscores: what an empty name finds.
  XConfOption* first_blank_ = nullptr;
};

}  // namespace xconf

template <typename T>
T* xconf::NewRecord() {
  void* block = calloc(1, sizeof(T));
  if (block == nullptr) throw ParseAbort{};
  return static_cast<T*>(block);
}
