/*
 * Reads and checks mode-line values as users type them, converts clocks between MHz and kHz, and
 * turns sync polarities into X configuration flag bits. The clock and timing parsers first check
 * every character themselves and only then hand the text to std::from_chars, so signs, exponents
 * and locale-specific points never reach the number reader. ModeLineTimingOutOfOrder reads the
 * timings through ModeLineTiming's index order.
 */
#include "tools/lib/ModelineUtils.h"

#include <strings.h>

#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>

// The horizontal word picks one of the two H bits and the vertical word adds a V bit, matched
// case-insensitively; a null or unknown word adds nothing. For example, "+HSync" and "-vsync" give
// 0x1 + 0x8 = 0x9.
int ConvertModelineArgsToFlags(const char* hword, const char* vword) {
  int flags = 0;
  if (hword != nullptr) {
    if (strcasecmp(hword, "+hsync") == 0) flags = kModeFlagPHSync;
    else if (strcasecmp(hword, "-hsync") == 0) flags = kModeFlagNHSync;
  }
  if (vword != nullptr) {
    if (strcasecmp(vword, "+vsync") == 0) flags += kModeFlagPVSync;
    else if (strcasecmp(vword, "-vsync") == 0) flags += kModeFlagNVSync;
  }
  return flags;
}

int ConvertEnumModelineArgsToFlags(int hpolarity, int vpolarity) {
  int flags = 0;
  if (hpolarity == kPolarityPositive) flags = kModeFlagPHSync;
  else if (hpolarity == kPolarityNegative) flags = kModeFlagNHSync;
  if (vpolarity == kPolarityPositive) flags += kModeFlagPVSync;
  else if (vpolarity == kPolarityNegative) flags += kModeFlagNVSync;
  return flags;
}

double ConvertKHzToMHz(int32_t khz) { return khz / 1000.0; }

int32_t ConvertDoubleMHzToKHz(double mhz) {
  double khz = std::round(mhz * 1000.0);
  // A NaN fails every comparison, so this test catches NaN as well as values at or below
  // INT32_MIN; NaN alone differs from itself and gives 0.
  if (!(khz > INT32_MIN)) return khz != khz ? 0 : INT32_MIN;  // NaN gives 0
  if (khz >= static_cast<double>(INT32_MAX)) return INT32_MAX;
  return static_cast<int32_t>(khz);
}

namespace {

// One byte of the name array is kept for the terminator, which leaves 103 characters.
constexpr int kMaxNameLength = int(sizeof(UiModeLine{}.name)) - 1;

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

int32_t ConvertMHzToKHz(const char* text) {
  double mhz = 0.0;
  if (text == nullptr || !ParseModeLineClock(text, &mhz)) return 0;
  return ConvertDoubleMHzToKHz(mhz);
}

bool ParseModeLineClock(std::string_view text, double* mhz) {
  text = TrimBlanks(text);
  bool digit = false;
  int points = 0;
  for (char c : text) {
    if (c == '.') {
      ++points;
    } else if (c >= '0' && c <= '9') {
      digit = true;
    } else {
      return false;
    }
  }
  // A lone "." has no digit and is refused, as is "1.2.3".
  if (!digit || points > 1) return false;
  double value = 0.0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return false;
  const double khz = std::round(value * 1000.0);
  // A value that rounds below 1 kHz is refused: "0.0004" gives 0 kHz. NaN also fails the >= test.
  if (!(khz >= 1.0) || khz > double(kModeLineMaxClockKHz)) return false;
  *mhz = khz / 1000.0;
  return true;
}

bool ParseModeLineTiming(std::string_view text, int32_t* value) {
  text = TrimBlanks(text);
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  int32_t v = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars reports an error for digits past INT32_MAX, so "3000000000" is refused; "0" is
  // refused by the v < 1 check.
  if (r.ec != std::errc() || r.ptr != text.data() + text.size() || v < 1) return false;
  *value = v;
  return true;
}

bool IsModeLineNameValid(std::string_view name) {
  if (name.empty() || int(name.size()) > kMaxNameLength) return false;
  for (char c : name)
    if (c == '"' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  return true;
}

int32_t ModeLineTiming(const UiModeLine& line, int index) {
  const int32_t timings[kModeLineTimingCount] = {line.hdisplay, line.hsyncstart, line.hsyncend,
                                                 line.htotal,   line.vdisplay,   line.vsyncstart,
                                                 line.vsyncend, line.vtotal};
  return index >= 0 && index < kModeLineTimingCount ? timings[index] : 0;
}

int ModeLineTimingOutOfOrder(const UiModeLine& line) {
  for (int i = 1; i < kModeLineTimingCount; ++i) {
    // Each direction's order starts afresh at its display value.
    if (i == kModeLineTimingCount / 2) continue;
    if (ModeLineTiming(line, i) < ModeLineTiming(line, i - 1)) return i;
  }
  return -1;
}
