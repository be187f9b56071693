// orvaneconfig-write: the write of an apply that the GUI's user may not
// make, run once through a privilege tool:
//
//   orvaneconfig-write [--backup] REPORT USER SOURCE OUTPUT
//
// It replaces OUTPUT whole with the text of SOURCE through the library's
// own write (with --backup, the old text kept as "OUTPUT.bak"; without, an
// OUTPUT that is not there yet is made new), following the output's links
// as USER, who chose the path, may follow them. How that went goes into
// REPORT, an empty file of USER's that the GUI made and reads afterwards: a
// privilege tool's status and error output say nothing reliable of the
// command it ran. A report that is no longer empty tells of a run before
// this one (a tool may run its command twice): nothing is written again.
// Every path is taken from the root, as the tool may run this in any
// folder.
#include <fcntl.h>
#include <sys/file.h>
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
// What a report holds while its run writes: no report the GUI reads.
constexpr char kTaken[] = "-\n";

int Usage() {
  std::fprintf(stderr, "usage: %s [--backup] REPORT USER SOURCE OUTPUT (each path from the root)\n",
               kWriteHelperName);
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

// Whether a report may take this run's outcome: an empty regular file of
// the user's own with no other name.
bool Trusted(const struct stat& st, uid_t user) {
  return S_ISREG(st.st_mode) && st.st_uid == user && st.st_nlink == 1 && st.st_size == 0;
}

// The report, opened for writing only when it is trusted: never a link, a
// pipe, a device, a file of anyone else's or with a second name, nor one a
// run before this one wrote. Its name is looked at without opening what it
// names; the file found is then opened through that look itself, so a name
// swapped in between changes nothing. Held locked from then on, so a second
// run at the same time finds it taken.
int OpenReport(const char* path, uid_t user) {
  const int at = open(path, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (at < 0) return -1;
  struct stat st;
  if (fstat(at, &st) != 0 || !Trusted(st, user)) {
    close(at);
    errno = EPERM;
    return -1;
  }
  const std::string self = "/proc/self/fd/" + std::to_string(at);
  const int fd = open(self.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  const int error = errno;
  close(at);
  if (fd < 0) {
    errno = error;
    return -1;
  }
  struct stat opened;
  if (fstat(fd, &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino ||
      flock(fd, LOCK_EX | LOCK_NB) != 0 || fstat(fd, &opened) != 0 || !Trusted(opened, user)) {
    close(fd);
    errno = EPERM;
    return -1;
  }
  return fd;
}

bool WriteAll(int fd, const std::string& text) {
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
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
  // A relative path would be taken from whatever folder the tool chose.
  for (const char* path : {report, source, output})
    if (path[0] != '/') return Usage();
  // The report is checked first: a write whose outcome cannot be told is
  // not made. It is marked as taken before the write, so that a second run
  // writes nothing even when this one cannot report.
  const int fd = OpenReport(report, user);
  if (fd < 0 || !WriteAll(fd, kTaken)) {
    std::fprintf(stderr, "%s: %s: %s\n", kWriteHelperName, report, std::strerror(errno));
    if (fd >= 0) close(fd);
    return kRefused;
  }
  const SafeWrite written = Write(source, output, user, backup);
  if (!written.ok) std::fprintf(stderr, "%s: %s\n", kWriteHelperName, written.failure.c_str());
  const std::string text = FormatWriteReport(written);
  bool reported = ftruncate(fd, 0) == 0 && lseek(fd, 0, SEEK_SET) == 0 && WriteAll(fd, text);
  reported = reported && fsync(fd) == 0;
  reported = close(fd) == 0 && reported;
  if (!reported) std::fprintf(stderr, "%s: %s: %s\n", kWriteHelperName, report, std::strerror(errno));
  return written.ok && reported ? 0 : kWriteFailed;
}
