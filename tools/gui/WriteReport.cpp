/*
 * Turns a SafeWrite into a short text report and back again. FormatWriteReport writes a head line
 * with the error number and a flag, followed by the failure text. ParseWriteReport reads that
 * head, rejects malformed text without touching its output, and rebuilds the failure, adding the
 * strerror text in this process's language when the flag is 1. A write that went through is only
 * the fixed line "0\n".
 */
#include "tools/gui/WriteReport.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace {

// Errors beyond this are no system error of this system.
constexpr int kErrorBound = 4096;

// Report lines: "<error> <1 when the error's text is to be put back>", then
// the failure's text to the end.
constexpr char kWentThrough[] = "0\n";

}  // namespace

std::string FormatWriteReport(const SafeWrite& written) {
  if (written.ok) return kWentThrough;
  std::string text = written.failure;
  // Errors outside 1 to 4095 are reported as 0, so no strerror text is ever cut from or added to
  // such a failure.
  const int error = written.error > 0 && written.error < kErrorBound ? written.error : 0;
  bool appendError = false;
  if (error != 0) {
    const std::string cause = std::string(": ") + std::strerror(error);
    // For error 2 and a failure ending in ": " plus strerror(2), the head becomes "2 1" and that
    // ending is cut. Any other failure keeps its full text under "2 0".
    if (text.size() >= cause.size() && text.compare(text.size() - cause.size(), cause.size(), cause) == 0) {
      text.erase(text.size() - cause.size());
      appendError = true;
    }
  }
  return std::to_string(error) + (appendError ? " 1\n" : " 0\n") + text;
}

bool ParseWriteReport(const std::string& text, SafeWrite* written) {
  if (text == kWentThrough) {
    *written = SafeWrite{};
    written->ok = true;
    return true;
  }
  const size_t newline = text.find('\n');
  if (newline == std::string::npos) return false;
  const std::string head = text.substr(0, newline);
  int error = 0;
  size_t i = 0;
  for (; i < head.size() && head[i] >= '0' && head[i] <= '9'; ++i) {
    error = error * 10 + (head[i] - '0');
    // Stops at the bound while reading digits, so a long run of digits can neither overflow nor
    // give a value that FormatWriteReport would not write.
    if (error >= kErrorBound) return false;
  }
  // The head must be exactly digits, one space and a 0 or 1 flag. "13 1" passes, while "13 10", "
  // 1" and "13" fail.
  if (i == 0 || i + 2 != head.size() || head[i] != ' ' || (head[i + 1] != '0' && head[i + 1] != '1')) return false;
  const bool appendError = head[i + 1] == '1';
  // A flag of 1 with error 0 would need strerror(0), which FormatWriteReport never asks for, so
  // such text is rejected.
  if (error == 0 && appendError) return false;
  std::string failure = text.substr(newline + 1);
  if (failure.empty()) return false;
  if (appendError) failure += std::string(": ") + std::strerror(error);
  *written = SafeWrite{};
  written->failure = failure;
  written->error = error;
  return true;
}
