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

bool ReplaceFile(const char* path, const std::string& text, const struct stat* like) {
  std::string target = ResolveLink(path);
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

namespace {

// The write of WriteFileWithBackup and ReplaceFileWithBackup; `inPlace`
// allows the in-place write where no backup or new file can be made.
SafeWrite WriteWithBackup(const char* path, const std::string& text, bool inPlace) {
  SafeWrite result;
  const std::string target = ResolveLink(path);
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
    if (!ReplaceFile(target.c_str(), text)) return failed(path);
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
    if (!ReplaceFile(backup.c_str(), original, &st)) return failed("cannot make the backup " + backup);
    if (!ReplaceFile(target.c_str(), text)) return failed(path);
    result.ok = true;
    return result;
  }

  // A temporary file or the backup cannot be made: the file is
  // written in place, and its old text, kept here, is put back when the new
  // one cannot be written whole.
  int fd = open(target.c_str(), O_WRONLY | O_CLOEXEC);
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
  return WriteWithBackup(path, text, true);
}

SafeWrite ReplaceFileWithBackup(const char* path, const std::string& text) {
  return WriteWithBackup(path, text, false);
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
