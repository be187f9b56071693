// orvaneconfig-write: the write of an apply that the GUI's user may not
// make, run once through a privilege tool:
//
//   orvaneconfig-write [--backup] REPORT USER SOURCE OUTPUT
//
// It replaces OUTPUT whole with the text of SOURCE through the library's
// own write (with --backup, the old text kept as "OUTPUT.bak"), following
// the output's links as USER, who chose the path, may follow them. How
// that went goes into REPORT, a file of USER's that the GUI made and reads
// afterwards: a privilege tool's status and error output say nothing
// reliable of the command it ran.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/gui/WriteReport.h"
#include "tools/lib/File.h"
#include "tools/lib/parser/xconfig.h"

namespace {

constexpr int kWriteFailed = 1;
constexpr int kRefused = 2;

int Usage() {
  std::fprintf(stderr, "usage: %s [--backup] REPORT USER SOURCE OUTPUT\n", kWriteHelperName);
  return kRefused;
}

// The user id a decimal text names; false for anything else.
bool ParseUser(const char* text, uid_t* user) {
  unsigned long long value = 0;
  if (*text == '\0') return false;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return false;
    value = value * 10 + static_cast<unsigned>(*c - '0');
    if (value >= static_cast<uid_t>(-1)) return false;
  }
  *user = static_cast<uid_t>(value);
  return true;
}

// The report, opened for writing only when it is a regular file of the
// user's own with no other name: never a link, nor a file of anyone else.
int OpenReport(const char* path, uid_t user) {
  const int fd = open(path, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != user || st.st_nlink != 1) {
    close(fd);
    errno = EPERM;
    return -1;
  }
  return fd;
}

SafeWrite Write(const char* source, const char* output, uid_t user, bool backup) {
  SafeWrite result;
  std::string text;
  switch (ReadRegularFile(source, kConfMaxFileSize, &text)) {
    case RegularFile::kOk: break;
    case RegularFile::kCannotOpen:
      result.error = errno;
      result.failure = std::string(source) + ": " + std::strerror(result.error);
      return result;
    case RegularFile::kNotRegular:
      result.failure = std::string(source) + ": not a regular file";
      return result;
    case RegularFile::kTooLarge:
      result.error = EFBIG;
      result.failure = std::string(source) + ": " + std::strerror(result.error);
      return result;
  }
  return ReplaceFileFor(output, text, user, backup);
}

}  // namespace

int main(int argc, char* argv[]) {
  int first = 1;
  const bool backup = argc > 1 && std::strcmp(argv[1], "--backup") == 0;
  if (backup) ++first;
  if (argc - first != 4) return Usage();
  const char* report = argv[first];
  const char* source = argv[first + 2];
  const char* output = argv[first + 3];
  uid_t user;
  if (!ParseUser(argv[first + 1], &user)) return Usage();
  // The report is checked first: a write whose outcome cannot be told is
  // not made.
  const int fd = OpenReport(report, user);
  if (fd < 0) {
    std::fprintf(stderr, "%s: %s: %s\n", kWriteHelperName, report, std::strerror(errno));
    return kRefused;
  }
  const SafeWrite written = Write(source, output, user, backup);
  if (!written.ok) std::fprintf(stderr, "%s: %s\n", kWriteHelperName, written.failure.c_str());
  const std::string text = FormatWriteReport(written);
  bool reported = ftruncate(fd, 0) == 0;
  for (size_t done = 0; reported && done < text.size();) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) reported = false;
    else done += static_cast<size_t>(n);
  }
  reported = reported && fsync(fd) == 0;
  reported = close(fd) == 0 && reported;
  if (!reported) std::fprintf(stderr, "%s: %s: %s\n", kWriteHelperName, report, std::strerror(errno));
  return written.ok && reported ? 0 : kWriteFailed;
}
