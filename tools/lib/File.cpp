#include "tools/lib/File.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

bool IsDir(const char* path) {
  struct stat st;
  if (path == nullptr || stat(path, &st) != 0) return false;
  return S_ISDIR(st.st_mode);
}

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
  const int flags = fcntl(fd, F_GETFL);
  if (fstat(fd, &st) != 0 || flags == -1) {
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
  FILE* file = nullptr;
  if (fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) file = fdopen(fd, "r");
  if (file == nullptr) {
    const int error = errno;
    close(fd);
    errno = error;
    return nullptr;
  }
  *how = RegularFile::kOk;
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

void SyncDirectory(const std::string& dir) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace

std::string ResolveLink(const char* path) {
  struct stat st;
  if (lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
    char resolved[PATH_MAX];
    if (realpath(path, resolved) != nullptr) return resolved;
  }
  return path;
}

namespace {

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Puts `text` in place of the file's bytes: truncate, write, sync.
bool Overwrite(int fd, const std::string& text) {
  if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) return false;
  return WriteAll(fd, text) && fsync(fd) == 0;
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::string* text) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char block[8192];
  for (;;) {
    const ssize_t n = read(fd, block, sizeof block);
    if (n > 0) {
      text->append(block, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      const int saved = errno;
      close(fd);
      errno = saved;
      return n == 0;
    }
  }
}

namespace {

// ReplaceFile on the very name `target`: a symbolic link there is replaced,
// not followed.
bool ReplaceAt(const std::string& target, const std::string& text, const struct stat* like) {
  struct stat st;
  bool exists = stat(target.c_str(), &st) == 0;
  mode_t mode;
  if (like != nullptr) {
    mode = like->st_mode & 07777;
  } else if (exists) {
    mode = st.st_mode & 07777;
  } else {
    mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  const struct stat* owner = like != nullptr ? like : exists ? &st : nullptr;

  std::string dir = DirectoryOf(target);
  size_t slash = target.rfind('/');
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string temp = dir + "/." + base + ".XXXXXX";

  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, text) && fchmod(fd, mode) == 0;
  if (ok && owner != nullptr) {
    // Keep the owner where we may; a failure here is not a write failure.
    if (fchown(fd, owner->st_uid, owner->st_gid) != 0) errno = 0;
  }
  ok = ok && fsync(fd) == 0;
  int saved = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (ok && rename(temp.c_str(), target.c_str()) != 0) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    unlink(temp.c_str());
    errno = saved;
    return false;
  }
  SyncDirectory(dir);
  return true;
}

}  // namespace

bool ReplaceFile(const char* path, const std::string& text, const struct stat* like) {
  return ReplaceAt(ResolveLink(path), text, like);
}

namespace {

// Whether a write for `user` may follow the symbolic link `link` found in
// the directory `dir`: in a directory everyone may write that has the
// sticky bit, only a link of the user's own or of the directory's owner is
// followed, as the kernel's protected-links rule has it (which may be off).
bool MayFollow(const std::string& dir, const struct stat& link, uid_t user) {
  struct stat d;
  if (stat(dir.c_str(), &d) != 0) return false;
  if ((d.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH)) return true;
  return link.st_uid == user || link.st_uid == d.st_uid;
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

}  // namespace

SafeWrite ResolveForWrite(const char* path, uid_t user, std::string* target) {
  // As many links as the kernel follows in one path.
  constexpr int kMaxLinks = 40;
  SafeWrite result;
  const std::string given = path;
  std::vector<std::string> rest;
  PushComponents(given, &rest);
  // The part walked so far, without links: "" is the working directory.
  std::string done = !given.empty() && given[0] == '/' ? "/" : "";
  int links = 0;
  bool found = true;
  while (!rest.empty()) {
    const std::string name = std::move(rest.back());
    rest.pop_back();
    if (name == ".") continue;
    if (name == "..") {
      // `done` holds no link, so its parent is its text's parent.
      const size_t slash = done.rfind('/');
      const std::string last = slash == std::string::npos ? done : done.substr(slash + 1);
      if (done.empty() || last == "..") {
        done += done.empty() ? ".." : "/..";
      } else if (done != "/") {
        done.erase(slash == std::string::npos ? 0 : slash == 0 ? 1 : slash);
      }
      continue;
    }
    const std::string next = done.empty() ? name : done == "/" ? "/" + name : done + "/" + name;
    struct stat st;
    if (lstat(next.c_str(), &st) != 0) {
      // Nothing further exists to follow: the write itself says what is
      // missing.
      found = false;
      break;
    }
    if (!S_ISLNK(st.st_mode)) {
      done = next;
      continue;
    }
    if (!MayFollow(done.empty() ? "." : done, st, user)) {
      result.failure = next +
                       ": not followed: a symbolic link that another user made in a directory everyone may "
                       "write";
      return result;
    }
    std::string contents(PATH_MAX, '\0');
    ssize_t n = -1;
    if (++links > kMaxLinks) {
      errno = ELOOP;
    } else if ((n = readlink(next.c_str(), contents.data(), contents.size())) >= PATH_MAX) {
      n = -1;
      errno = ENAMETOOLONG;
    }
    if (n < 0) {
      result.error = errno;
      result.failure = given + ": " + std::strerror(result.error);
      return result;
    }
    contents.resize(static_cast<size_t>(n));
    if (!contents.empty() && contents[0] == '/') done = "/";
    PushComponents(contents, &rest);
  }
  *target = found && !given.empty() ? (done.empty() ? "." : done) : given;
  result.ok = true;
  return result;
}

namespace {

// The write of WriteFileWithBackup and ReplaceFileWithBackup; `inPlace`
// allows the in-place write where no backup or new file can be made.
SafeWrite WriteWithBackup(const char* path, const std::string& text, bool inPlace, uid_t user) {
  std::string target;
  if (SafeWrite refused = ResolveForWrite(path, user, &target); !refused.ok) return refused;
  SafeWrite result;
  const std::string dir = DirectoryOf(target);
  struct stat st;
  const bool exists = stat(target.c_str(), &st) == 0;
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
  if (exists && S_ISDIR(st.st_mode)) return fail(std::string(path) + ": " + std::strerror(EISDIR), EISDIR);
  // A device or a pipe is never read: its text may not end, and no new file
  // may take its place.
  if (exists && !S_ISREG(st.st_mode)) return fail(std::string(path) + ": not a regular file", 0);
  // The caller must be allowed to write the file itself; that a new file
  // could be renamed over it is not enough.
  if (exists && access(target.c_str(), W_OK) != 0) return failed(path);
  // The backup goes beside the path the user named, which is not the
  // file's own directory when the path is a symbolic link.
  const std::string backup = std::string(path) + ".bak";
  const std::string backupDir = DirectoryOf(path);
  const bool targetDirWritable = access(dir.c_str(), W_OK | X_OK) == 0;
  const int targetDirError = errno;
  const bool backupDirWritable = access(backupDir.c_str(), W_OK | X_OK) == 0;
  const int backupDirError = errno;
  const bool dirWritable = targetDirWritable && backupDirWritable;
  if (!exists) {
    if (!targetDirWritable) return fail(dir + ": " + std::strerror(targetDirError), targetDirError);
    if (!ReplaceAt(target, text, nullptr)) return failed(path);
    result.ok = true;
    return result;
  }
  if (!dirWritable && !inPlace) {
    if (!targetDirWritable) return fail(dir + ": " + std::strerror(targetDirError), targetDirError);
    return fail(backupDir + ": " + std::strerror(backupDirError), backupDirError);
  }
  std::string original;
  if (!ReadWholeFile(target, &original)) return failed(path);

  if (dirWritable) {
    // The backup's name is replaced, never followed: a link there may lead
    // to any file, and no file but the backup may take the old text.
    if (!ReplaceAt(backup, original, &st)) return failed("cannot make the backup " + backup);
    if (!ReplaceAt(target, text, nullptr)) return failed(path);
    result.ok = true;
    return result;
  }

  // A temporary file or the backup cannot be made: the file is
  // written in place, and its old text, kept here, is put back when the new
  // one cannot be written whole.
  int fd = open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return failed(path);
  if (Overwrite(fd, text)) {
    const bool closed = close(fd) == 0;
    if (!closed) return failed(path);
    result.ok = true;
    result.notice =
        "No backup could be made: " + (backupDirWritable ? dir : backupDir) + ": " + std::strerror(EACCES);
    return result;
  }
  const int saved = errno;
  const bool restored = Overwrite(fd, original);
  close(fd);
  return fail(std::string(path) + ": " + std::strerror(saved) +
                  (restored ? "; the file keeps its previous text"
                            : "; its previous text could not be written back either"),
              saved);
}

}  // namespace

SafeWrite WriteFileWithBackup(const char* path, const std::string& text) {
  return WriteWithBackup(path, text, true, geteuid());
}

SafeWrite ReplaceFileWithBackup(const char* path, const std::string& text) {
  return WriteWithBackup(path, text, false, geteuid());
}

SafeWrite ReplaceFileFor(const char* path, const std::string& text, uid_t user, bool backup) {
  if (backup) return WriteWithBackup(path, text, false, user);
  std::string target;
  SafeWrite result = ResolveForWrite(path, user, &target);
  if (!result.ok) return result;
  result.ok = ReplaceAt(target, text, nullptr);
  if (!result.ok) {
    result.error = errno;
    result.failure = std::string(path) + ": " + std::strerror(result.error);
  }
  return result;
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
