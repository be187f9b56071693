// The library's file routines and the root its system paths are taken below.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdio>
#include <string>

// True when the path names a directory.
bool IsDir(const char* path);
// 1 when the path can be opened for reading, else 0.
int FileExist(const char* path);
// Reads the whole file into `text`. False with errno set when it cannot.
bool ReadWholeFile(const std::string& path, std::string* text);
// How opening or reading a file that must be a regular file went.
enum class RegularFile {
  kOk,
  kCannotOpen,  // missing, unreadable, ... (errno says why)
  kNotRegular,  // a directory, a pipe, a device or a socket
  kTooLarge,    // more bytes than the reader's bound
};

// Opens `path` for reading when it names a regular file (a symbolic link is
// followed). Anything else is refused without being read or waited on: the
// type is checked before the open, the open does not block (a pipe without a
// writer would hold it forever) and the type is checked again on the opened
// descriptor, so nothing swapped in between gets through. Null when refused,
// with `how` saying why.
FILE* OpenRegularFile(const char* path, RegularFile* how = nullptr);
// Reads the whole of a regular file opened as above into `text`, refusing
// one of more than `limit` bytes before it is read (by its size) or as soon
// as more arrive than its size said.
RegularFile ReadRegularFile(const char* path, size_t limit, std::string* text);

// The file a path names, through a symbolic link; the path itself when it
// is no link or the link leads nowhere.
std::string ResolveLink(const char* path);

// Writes the text into a temporary file beside the target and renames it
// into place, so the old file stays whole until the new one is complete on
// disk. An existing file keeps its mode and owner, and a symbolic link keeps
// pointing at it. False with errno set when anything failed; the old file is
// then untouched. With `like`, the new file takes that file's mode and owner
// instead.
bool ReplaceFile(const char* path, const std::string& text, const struct stat* like = nullptr);

// How a write through WriteFileWithBackup went.
struct SafeWrite {
  bool ok = false;
  std::string failure;  // why nothing was written
  int error = 0;        // the errno of that failure, 0 when it has none
  std::string notice;   // what the user should know of a write that went through
};

// The file a write to `path` on behalf of `user` goes to: every symbolic
// link on the way is followed, but a link in a directory that everyone may
// write and that has the sticky bit (as /tmp) only when `user` or the
// directory's owner made it; anyone could have planted any other link
// there. A path that leads to no file yet stays as it was given, so a link
// that leads nowhere is replaced, not followed. `ok` false with the link
// named in `failure` when it is refused.
SafeWrite ResolveForWrite(const char* path, uid_t user, std::string* target);

// The tools' way of writing a file the user owns: the caller must be
// allowed to write the file itself, and the path is followed as
// ResolveForWrite follows it for the process's user. Its old text is kept
// as "<path>.bak", a new file (with the file's mode and owner) renamed over
// that name, so a link there is replaced and never written through; the
// new text then replaces the file whole (ReplaceFile). A failed backup
// stops the write. In a directory where
// neither can be made, the file is written in place and its old text put
// back when the new one cannot be written whole; the notice then says that
// no backup was made. A path that is not a regular file (a device, a pipe)
// is refused before it is read.
SafeWrite WriteFileWithBackup(const char* path, const std::string& text);
// As WriteFileWithBackup, but the file is only ever replaced whole: where
// its backup or a new file beside it cannot be made, nothing is written
// and the failure names the directory.
SafeWrite ReplaceFileWithBackup(const char* path, const std::string& text);
// The write of a file for `user`, who may be another user than the
// process's: the path's links are followed as `user` may (ResolveForWrite),
// and the file is replaced whole, after its old text is kept as
// "<path>.bak" when `backup` is set (as ReplaceFileWithBackup does).
SafeWrite ReplaceFileFor(const char* path, const std::string& text, uid_t user, bool backup);

// Every fixed system path the tools read (/proc/bus/pci, /proc/modules,
// /lib/modules, the X server's driver directories, the board database's
// default place) is taken below one root directory: "/" on a real system,
// a fixture tree in tests.

// Sets the root; an empty text means "/".
void SysRootSet(const std::string& root);
const std::string& SysRootGet();

// The absolute system path `path` under the root.
std::string SysRootPath(const std::string& path);
