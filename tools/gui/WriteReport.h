// The report through which the write helper tells the GUI how a write
// made with another user's rights went.
#pragma once

#include <string>

#include "tools/lib/File.h"

// The name of the write helper, installed beside the GUI program.
inline constexpr char kWriteHelperName[] = "orvaneconfig-write";

// The report's text for a write: "0" for a write that went through, else
// the failure's system error and its text. Where the text ends with that
// error's own text, the error's text is left for the reader to put back in
// its language.
std::string FormatWriteReport(const SafeWrite& written);
// The write a report's text tells of, its system errors in this process's
// language. False, with `written` untouched, when the text is no report (as
// when the helper never ran).
bool ParseWriteReport(const std::string& text, SafeWrite* written);
