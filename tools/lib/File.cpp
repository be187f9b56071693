#include "tools/lib/File.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

bool IsDir(const char* path) {
  struct stat st;
  if (path == nullptr || stat(path, &st) != 0) return false;
  return S_ISDIR(st.st_mode);
}

namespace {

// The regular file open without blocking as `fd` as a stream that blocks
// again; null with errno set, and `fd` closed, when it cannot be.
FILE* BlockingStream(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  FILE* file = nullptr;
  if (flags != -1 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) file = fdopen(fd, "r");
  if (file == nullptr) {
    const int error = errno;
    close(fd);
    errno = error;
  }
  return file;
}

}  // namespace

FILE* OpenRegularFile(const char* path, RegularFile* how) {
  RegularFile ignored;
  if (how == nullptr) how = &ignored;
  *how = RegularFile::kCannotOpen;
  struct stat st;
  if (path == nullptr || stat(path, &st) != 0) return nullptr;
  // A device is not even opened: opening some has effects of its own.
  if (!S_ISREG(st.st_mode)) {
    *how = RegularFile::kNotRegular;
    return nullptr;
  }
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  if (fstat(fd, &st) != 0) {
    const int error = errno;
    close(fd);
    errno = error;
    return nullptr;
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    *how = RegularFile::kNotRegular;
    return nullptr;
  }
  FILE* file = BlockingStream(fd);
  if (file != nullptr) *how = RegularFile::kOk;
  return file;
}

RegularFile ReadRegularFile(const char* path, size_t limit, std::string* text) {
  text->clear();
  RegularFile how;
  FILE* file = OpenRegularFile(path, &how);
  if (file == nullptr) return how;
  struct stat st;
  if (fstat(fileno(file), &st) != 0) {
    std::fclose(file);
    return RegularFile::kCannotOpen;
  }
  if (static_cast<unsigned long long>(st.st_size) > limit) {
    std::fclose(file);
    return RegularFile::kTooLarge;
  }
  // A file that grows while it is read, or whose size says nothing (as in
  // /proc), is still read no further than one byte past the limit.
  char block[64 * 1024];
  size_t n;
  while ((n = std::fread(block, 1, sizeof block, file)) > 0) {
    if (n > limit + 1 - text->size()) n = limit + 1 - text->size();
    text->append(block, n);
    if (text->size() > limit) {
      std::fclose(file);
      text->clear();
      return RegularFile::kTooLarge;
    }
  }
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) {
    text->clear();
    return RegularFile::kCannotOpen;
  }
  return RegularFile::kOk;
}

int FileExist(const char* path) {
  if (path == nullptr) return 0;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  close(fd);
  return 1;
}

namespace {

bool WriteAll(int fd, const std::string& text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

namespace {

// Puts `text` in place of the file's bytes: truncate, write, sync.
bool Overwrite(int fd, const std::string& text) {
  if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) return false;
  return WriteAll(fd, text) && fsync(fd) == 0;
}

// Reads what is left of an open file into `text`; false with errno set.
bool ReadAll(int fd, std::string* text) {
  char block[8192];
  for (;;) {
    const ssize_t n = read(fd, block, sizeof block);
    if (n > 0) {
      text->append(block, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return n == 0;
    }
  }
}

// An open descriptor, closed with its owner; errno survives the close.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) Reset(std::exchange(other.fd_, -1));
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Reset(); }

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  int Release() { return std::exchange(fd_, -1); }
  void Reset(int fd = -1) {
    if (fd_ >= 0) {
      const int saved = errno;
      close(fd_);
      errno = saved;
    }
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

std::function<void(WriteStep)>& StepHook() {
  static std::function<void(WriteStep)> s_hook;
  return s_hook;
}

void Step(WriteStep step) {
  if (StepHook()) StepHook()(step);
}

// A descriptor that names `fd`'s own file, for the calls that take only a
// path: /proc/self/fd/N leads to that file whatever its names are now.
std::string ProcPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// A path walked once, a name at a time: the folder that holds the file and
// the file itself (if there is one) stay open, so no later step looks a
// name up again.
struct Walk {
  SafeWrite refused;       // ok false: why the walk stopped
  Fd folder;               // the folder that holds the file (O_PATH)
  std::string name;        // the file's name there
  Fd file;                 // the file (O_PATH); none when there is no file yet
  struct stat st {};       // the file's, when there is one
  Fd givenFolder;          // the folder of the name the user gave (O_PATH)
  std::string givenName;   // that name
  std::string target;      // the file's path as walked
  bool replacesLink = false;  // no file yet: the name is a link that leads nowhere
};

// Whether a write for `user` may follow a link owned by `owner` found in
// the folder `dir`: in a folder everyone may write that has the sticky
// bit, only a link of the user's own or of the folder's owner is followed,
// as the kernel's protected-links rule has it (which may be off).
bool MayFollow(int dir, uid_t owner, uid_t user) {
  struct stat d;
  if (fstat(dir, &d) != 0) return false;
  if ((d.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH)) return true;
  return owner == user || owner == d.st_uid;
}

// Pushes the components of `path` so that the first comes off the back.
void PushComponents(const std::string& path, std::vector<std::string>* rest) {
  size_t end = path.size();
  while (end > 0) {
    const size_t slash = path.rfind('/', end - 1);
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    if (end > start) rest->push_back(path.substr(start, end - start));
    if (slash == std::string::npos) break;
    end = slash;
  }
}

std::string Joined(const std::string& dir, const std::string& name) {
  return dir.empty() ? name : dir == "/" ? "/" + name : dir + "/" + name;
}

// The walk's position: an open folder and its path as walked.
struct Position {
  Fd dir;
  std::string text;  // "" is the working folder
};

bool StartAt(Position* at, bool absolute) {
  at->dir.Reset(open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  at->text = absolute ? "/" : "";
  return at->dir.Valid();
}

enum class Reached { kFolder, kMissing, kFailed };

// The walk's failure with `error`, named after the path given.
void Fail(SafeWrite* result, const std::string& given, int error) {
  result->error = error;
  result->failure = given + ": " + std::strerror(error);
}

// The text of the link open as `link` (O_PATH|O_NOFOLLOW), owned by `owner`
// and found at `where` in the folder `at`, once the rule allows it; false
// with `result` saying why not.
bool FollowLink(const Position& at, int link, uid_t owner, const std::string& where, uid_t user, int* links,
                const std::string& given, std::string* contents, SafeWrite* result) {
  // As many links as the kernel follows in one path.
  constexpr int kMaxLinks = 40;
  if (!MayFollow(at.dir.Get(), owner, user)) {
    result->failure = where + ": not followed: a symbolic link that another user made in a directory everyone may "
                              "write";
    return false;
  }
  contents->assign(PATH_MAX, '\0');
  ssize_t n = -1;
  if (++*links > kMaxLinks) {
    errno = ELOOP;
  } else if ((n = readlinkat(link, "", contents->data(), contents->size())) >= PATH_MAX) {
    n = -1;
    errno = ENAMETOOLONG;
  }
  if (n < 0) {
    Fail(result, given, errno);
    return false;
  }
  contents->resize(static_cast<size_t>(n));
  return true;
}

// Walks the folders `rest` names (the first at its back) from `at`,
// following links as the rule allows; every name must be a folder.
Reached WalkFolders(Position* at, std::vector<std::string>* rest, uid_t user, int* links, const std::string& given,
                    SafeWrite* result) {
  while (!rest->empty()) {
    const std::string name = std::move(rest->back());
    rest->pop_back();
    if (name == ".") continue;
    if (name == "..") {
      Fd parent(openat(at->dir.Get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (!parent.Valid()) {
        Fail(result, given, errno);
        return Reached::kFailed;
      }
      at->dir = std::move(parent);
      // The path walked holds no link, so its parent is its text's parent.
      const size_t slash = at->text.rfind('/');
      const std::string last = slash == std::string::npos ? at->text : at->text.substr(slash + 1);
      if (at->text.empty() || last == "..") {
        at->text += at->text.empty() ? ".." : "/..";
      } else if (at->text != "/") {
        at->text.erase(slash == std::string::npos ? 0 : slash == 0 ? 1 : slash);
      }
      continue;
    }
    const std::string where = Joined(at->text, name);
    Fd next(openat(at->dir.Get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!next.Valid() || fstat(next.Get(), &st) != 0) {
      if (errno == ENOENT) return Reached::kMissing;
      Fail(result, given, errno);
      return Reached::kFailed;
    }
    if (S_ISLNK(st.st_mode)) {
      std::string contents;
      if (!FollowLink(*at, next.Get(), st.st_uid, where, user, links, given, &contents, result))
        return Reached::kFailed;
      if (!contents.empty() && contents[0] == '/' && !StartAt(at, true)) {
        Fail(result, given, errno);
        return Reached::kFailed;
      }
      PushComponents(contents, rest);
      continue;
    }
    if (!S_ISDIR(st.st_mode)) {
      Fail(result, given, ENOTDIR);
      return Reached::kFailed;
    }
    at->dir = std::move(next);
    at->text = where;
  }
  return Reached::kFolder;
}

// The last of the names `rest` holds (the first is at its back), taken
// off; empty where the names end at a folder ("/", "a/..").
std::string TakeLastName(std::vector<std::string>* rest) {
  if (rest->empty() || rest->front() == "." || rest->front() == "..") return "";
  std::string name = std::move(rest->front());
  rest->erase(rest->begin());
  return name;
}

// Ends the walk at the folder `at` itself, which no write may replace: its
// kind says so later.
bool EndAtFolder(Position* at, Walk* w) {
  w->file.Reset(openat(at->dir.Get(), ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!w->file.Valid() || fstat(w->file.Get(), &w->st) != 0) return false;
  w->folder = std::move(at->dir);
  w->name = ".";
  w->target = at->text.empty() ? "." : at->text;
  w->refused.ok = true;
  return true;
}

// Walks `path` for a write (or read) on behalf of `user`. The folders of
// the name given are walked first; the name itself is then followed
// through its links to the file, or to the name where there is none yet.
// A link that leads nowhere stays itself: the name given is the one made.
Walk WalkPath(const char* path, uid_t user) {
  Walk w;
  const std::string given = path;
  SafeWrite& result = w.refused;
  // The failure of the last call, named after the path given.
  auto failed = [&](int error) {
    Fail(&result, given, error);
    return std::move(w);
  };
  if (given.empty()) return failed(ENOENT);
  Position at;
  if (!StartAt(&at, given[0] == '/')) return failed(errno);
  std::vector<std::string> rest;
  PushComponents(given, &rest);
  std::string name = TakeLastName(&rest);
  int links = 0;
  switch (WalkFolders(&at, &rest, user, &links, given, &result)) {
    case Reached::kFolder: break;
    case Reached::kMissing: return failed(ENOENT);
    case Reached::kFailed: return w;
  }
  if (name.empty()) return EndAtFolder(&at, &w) ? std::move(w) : failed(errno);
  w.givenFolder.Reset(fcntl(at.dir.Get(), F_DUPFD_CLOEXEC, 0));
  w.givenName = name;
  if (!w.givenFolder.Valid()) return failed(errno);
  bool followed = false;
  for (;;) {
    const std::string where = Joined(at.text, name);
    Fd next(openat(at.dir.Get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!next.Valid() || fstat(next.Get(), &st) != 0) {
      if (errno != ENOENT) return failed(errno);
      break;
    }
    if (!S_ISLNK(st.st_mode)) {
      w.folder = std::move(at.dir);
      w.name = name;
      w.file = std::move(next);
      w.st = st;
      w.target = where;
      result.ok = true;
      return w;
    }
    std::string contents;
    if (!FollowLink(at, next.Get(), st.st_uid, where, user, &links, given, &contents, &result)) return w;
    followed = true;
    if (!contents.empty() && contents[0] == '/' && !StartAt(&at, true)) return failed(errno);
    PushComponents(contents, &rest);
    name = TakeLastName(&rest);
    const Reached reached = WalkFolders(&at, &rest, user, &links, given, &result);
    if (reached == Reached::kFailed) return w;
    if (reached == Reached::kMissing) break;
    // The link leads to a folder.
    if (name.empty()) return EndAtFolder(&at, &w) ? std::move(w) : failed(errno);
  }
  // No file yet: the name given is the one the write makes.
  w.folder.Reset(fcntl(w.givenFolder.Get(), F_DUPFD_CLOEXEC, 0));
  if (!w.folder.Valid()) return failed(errno);
  w.name = w.givenName;
  w.target = given;
  w.replacesLink = followed;
  result.ok = true;
  return w;
}

// The walked file opened again with `flags`, through its own descriptor:
// no name is looked up, so nothing put at its name meanwhile is opened.
// Where /proc is not mounted, the name is opened without following a link
// and must still be the walked file.
int Reopen(const Walk& w, int flags) {
  int fd = open(ProcPath(w.file.Get()).c_str(), flags | O_CLOEXEC | O_NOCTTY);
  if (fd < 0 && errno == ENOENT) fd = openat(w.folder.Get(), w.name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_dev != w.st.st_dev || st.st_ino != w.st.st_ino) {
    close(fd);
    errno = ESTALE;
    return -1;
  }
  return fd;
}

// Whether the process may write the walked file itself.
bool MayWriteFile(const Walk& w) {
  if (access(ProcPath(w.file.Get()).c_str(), W_OK) == 0) return true;
  if (errno != ENOENT) return false;
  return faccessat(w.folder.Get(), w.name.c_str(), W_OK, AT_SYMLINK_NOFOLLOW) == 0;
}

bool MayWriteFolder(int dir) { return faccessat(dir, ".", W_OK | X_OK, 0) == 0; }

void SyncFolder(int dir) {
  Fd opened(openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (opened.Valid()) fsync(opened.Get());
}

// A new file of the process's own in `dir`, named ".<base>.XXXXXX" with six
// random letters, made with O_EXCL: never a name that was there before.
int MakeTemporary(int dir, const std::string& base, std::string* name) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static unsigned long long s_counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned long long drawn = 0;
    if (getrandom(&drawn, sizeof drawn, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof drawn)) {
      struct timespec now {};
      clock_gettime(CLOCK_MONOTONIC, &now);
      drawn = static_cast<unsigned long long>(now.tv_nsec) * 6364136223846793005ull + ++s_counter +
              static_cast<unsigned long long>(getpid());
    }
    std::string suffix;
    for (int i = 0; i < 6; ++i, drawn /= 62) suffix += kLetters[drawn % 62];
    *name = "." + base + "." + suffix;
    const int fd = openat(dir, name->c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

enum class Placing {
  kReplace,    // over whatever has the name
  kNoReplace,  // only where nothing has the name
};

// Puts `text` under `name` in `dir`: a new file made beside it, written,
// synced and renamed over the name, so the name holds the old file or the
// new one whole. The new file takes `mode`, and `owner`'s user and group
// where given (a failure to give it away is no failure of the write). The
// hook hears `made` once the new file is complete. False with errno set;
// the new file is then gone.
bool PutAt(int dir, const std::string& name, const std::string& text, mode_t mode, const struct stat* owner,
           Placing placing, WriteStep made) {
  std::string temp;
  Fd fd(MakeTemporary(dir, name, &temp));
  if (!fd.Valid()) return false;
  bool ok = WriteAll(fd.Get(), text) && fchmod(fd.Get(), mode) == 0 && fsync(fd.Get()) == 0;
  if (ok) Step(made);
  if (ok) {
    if (placing == Placing::kReplace) {
      ok = renameat(dir, temp.c_str(), dir, name.c_str()) == 0;
    } else {
      ok = renameat2(dir, temp.c_str(), dir, name.c_str(), RENAME_NOREPLACE) == 0;
      if (!ok && (errno == EINVAL || errno == ENOSYS)) {
        // A file system without the flag: a second name, then the first
        // goes; linkat, too, never replaces a name.
        ok = linkat(dir, temp.c_str(), dir, name.c_str(), 0) == 0;
        if (ok) unlinkat(dir, temp.c_str(), 0);
      }
    }
  }
  if (!ok) {
    const int saved = errno;
    unlinkat(dir, temp.c_str(), 0);
    errno = saved;
    return false;
  }
  // The file is given away once it has its name: under its temporary name
  // its new owner could have moved it or put another in its place.
  if (owner != nullptr && fchown(fd.Get(), owner->st_uid, owner->st_gid) == 0) fchmod(fd.Get(), mode);
  SyncFolder(dir);
  return true;
}

// What a write does besides the new text.
enum class Keep {
  kNothing,        // the file is replaced whole, no backup
  kBackup,         // the old text goes to "<path>.bak" first, both files replaced whole
  kBackupOrInPlace,  // as kBackup, or written in place where no new file can be made
};

// The tools' write on a path walked for `user`.
SafeWrite WriteFor(const char* path, const std::string& text, uid_t user, Keep keep) {
  Step(WriteStep::kStart);
  Walk w = WalkPath(path, user);
  if (!w.refused.ok) return w.refused;
  Step(WriteStep::kWalked);
  SafeWrite result;
  auto fail = [&](const std::string& why, int error) {
    result.failure = why;
    result.error = error;
    return result;
  };
  // The failure of the last call, named after `name`.
  auto failed = [&](const std::string& name) {
    const int error = errno;
    return fail(name + ": " + std::strerror(error), error);
  };
  auto denied = [&](const std::string& name, int error) {
    result.denied = true;
    return fail(name + ": " + std::strerror(error), error);
  };
  const bool exists = w.file.Valid();
  const std::string dir = DirectoryOf(w.target);
  if (exists && S_ISDIR(w.st.st_mode)) return fail(std::string(path) + ": " + std::strerror(EISDIR), EISDIR);
  // A device or a pipe is never read: its text may not end, and no new file
  // may take its place.
  if (exists && !S_ISREG(w.st.st_mode)) return fail(std::string(path) + ": not a regular file", 0);
  // The caller must be allowed to write the file itself; that a new file
  // could be renamed over it is not enough.
  if (exists && !MayWriteFile(w)) return denied(path, errno);
  const bool targetDirWritable = MayWriteFolder(w.folder.Get());
  const int targetDirError = errno;
  if (!exists) {
    if (!targetDirWritable) return denied(dir, targetDirError);
    mode_t mask = umask(0);
    umask(mask);
    // A dangling link at the name is replaced; anything else that took the
    // name since the walk is left alone.
    if (!PutAt(w.folder.Get(), w.name, text, 0666 & ~mask, nullptr,
               w.replacesLink ? Placing::kReplace : Placing::kNoReplace, WriteStep::kNewMade))
      return failed(path);
    Step(WriteStep::kReplaced);
    result.ok = true;
    return result;
  }
  // The backup goes beside the path the user named, which is not the
  // file's own directory when the path is a symbolic link.
  const std::string backup = std::string(path) + ".bak";
  const std::string backupDir = DirectoryOf(path);
  const bool backupDirWritable = keep == Keep::kNothing || MayWriteFolder(w.givenFolder.Get());
  const int backupDirError = errno;
  const bool dirWritable = targetDirWritable && backupDirWritable;
  if (!dirWritable && keep != Keep::kBackupOrInPlace) {
    if (!targetDirWritable) return denied(dir, targetDirError);
    return denied(backupDir, backupDirError);
  }
  std::string original;
  if (keep != Keep::kNothing) {
    Fd reading(Reopen(w, O_RDONLY | O_NONBLOCK));
    if (!reading.Valid() || !ReadAll(reading.Get(), &original)) return failed(path);
    Step(WriteStep::kRead);
  }
  if (dirWritable) {
    // The backup's name is replaced, never followed: a link there may lead
    // to any file, and no file but the backup may take the old text.
    if (keep != Keep::kNothing) {
      if (!PutAt(w.givenFolder.Get(), w.givenName + ".bak", original, w.st.st_mode & 07777, &w.st,
                 Placing::kReplace, WriteStep::kBackupMade))
        return failed("cannot make the backup " + backup);
      Step(WriteStep::kBackedUp);
    }
    if (!PutAt(w.folder.Get(), w.name, text, w.st.st_mode & 07777, &w.st, Placing::kReplace, WriteStep::kNewMade))
      return failed(path);
    Step(WriteStep::kReplaced);
    result.ok = true;
    return result;
  }

  // A temporary file or the backup cannot be made: the file is written in
  // place, and its old text, kept here, is put back when the new one cannot
  // be written whole.
  Fd writing(Reopen(w, O_WRONLY));
  if (!writing.Valid()) return failed(path);
  if (Overwrite(writing.Get(), text)) {
    if (close(writing.Release()) != 0) return failed(path);
    result.ok = true;
    result.notice =
        "No backup could be made: " + (backupDirWritable ? dir : backupDir) + ": " + std::strerror(EACCES);
    Step(WriteStep::kReplaced);
    return result;
  }
  const int saved = errno;
  const bool restored = Overwrite(writing.Get(), original);
  return fail(std::string(path) + ": " + std::strerror(saved) +
                  (restored ? "; the file keeps its previous text"
                            : "; its previous text could not be written back either"),
              saved);
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::string* text) {
  Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  return fd.Valid() && ReadAll(fd.Get(), text);
}

void SetWriteStepHook(std::function<void(WriteStep)> hook) { StepHook() = std::move(hook); }

SafeWrite ResolveForWrite(const char* path, uid_t user, std::string* target) {
  Walk w = WalkPath(path, user);
  if (w.refused.ok) *target = w.target;
  return w.refused;
}

FILE* OpenRegularFileFor(const char* path, uid_t user, RegularFile* how, std::string* refusal) {
  RegularFile ignored;
  if (how == nullptr) how = &ignored;
  *how = RegularFile::kCannotOpen;
  refusal->clear();
  if (path == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  Walk w = WalkPath(path, user);
  if (!w.refused.ok) {
    if (w.refused.error != 0) {
      errno = w.refused.error;
    } else {
      *refusal = w.refused.failure;
      errno = EPERM;
    }
    return nullptr;
  }
  if (!w.file.Valid()) {
    errno = ENOENT;
    return nullptr;
  }
  // A device is not even opened: opening some has effects of its own.
  if (!S_ISREG(w.st.st_mode)) {
    *how = RegularFile::kNotRegular;
    return nullptr;
  }
  const int fd = Reopen(w, O_RDONLY | O_NONBLOCK);
  if (fd < 0) return nullptr;
  FILE* file = BlockingStream(fd);
  if (file != nullptr) *how = RegularFile::kOk;
  return file;
}

bool ReplaceFile(const char* path, const std::string& text) {
  const SafeWrite written = WriteFor(path, text, geteuid(), Keep::kNothing);
  if (!written.ok) errno = written.error != 0 ? written.error : EPERM;
  return written.ok;
}

SafeWrite WriteFileWithBackup(const char* path, const std::string& text) {
  return WriteFor(path, text, geteuid(), Keep::kBackupOrInPlace);
}

SafeWrite ReplaceFileWithBackup(const char* path, const std::string& text) {
  return WriteFor(path, text, geteuid(), Keep::kBackup);
}

SafeWrite ReplaceFileFor(const char* path, const std::string& text, uid_t user, bool backup) {
  return WriteFor(path, text, user, backup ? Keep::kBackup : Keep::kNothing);
}

namespace {
std::string& Root() {
  static std::string s_root = "/";
  return s_root;
}
}  // namespace

void SysRootSet(const std::string& root) {
  Root() = root.empty() ? "/" : root;
}

const std::string& SysRootGet() { return Root(); }

std::string SysRootPath(const std::string& path) {
  const std::string& root = Root();
  if (root == "/") return path;
  std::string joined = root;
  while (joined.size() > 1 && joined.back() == '/') joined.pop_back();
  if (path.empty() || path.front() != '/') joined += '/';
  return joined + path;
}
