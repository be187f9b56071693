// The library's file routines and the root its system paths are taken below.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdio>
#include <functional>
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

// The folder the last name of `path` lies in, as text: "." for a bare
// name, "/" for a name in the root.
std::string DirectoryOf(const std::string& path);

// Writes the text in place of the file at `path` as ReplaceFileFor does for
// the process's own user, without a backup. False with errno set when
// anything failed; the old file is then untouched.
bool ReplaceFile(const char* path, const std::string& text);

// How a write through WriteFileWithBackup went.
struct SafeWrite {
  bool ok = false;
  std::string failure;  // why nothing was written
  int error = 0;        // the errno of that failure, 0 when it has none
  std::string notice;   // what the user should know of a write that went through
  bool denied = false;  // the user may not write the file, or the folder it is in
};

// The way a write to `path` on behalf of `user` goes: every symbolic link
// on the way is followed, but a link in a directory that everyone may write
// and that has the sticky bit (as /tmp) only when `user` or the directory's
// owner made it; anyone could have planted any other link there. A path
// that leads to no file yet stays as it was given, so a link that leads
// nowhere is replaced, not followed. The path is walked once, a name at a
// time, each step through the descriptor of the folder reached so far, so
// a name another user swaps meanwhile changes nothing that was walked.
// `target` gets the path of the file the write goes to. `ok` false with the
// link named in `failure` when it is refused.
SafeWrite ResolveForWrite(const char* path, uid_t user, std::string* target);

// Opens `path` for reading as OpenRegularFile does, but through one walk as
// a write for `user` makes it: a link that such a write may not follow is
// refused before anything is read, with the refusal in `refusal` (else
// emptied) and `how` kCannotOpen.
FILE* OpenRegularFileFor(const char* path, uid_t user, RegularFile* how, std::string* refusal);

// The tools' way of writing a file the user owns: the caller must be
// allowed to write the file itself, and the path is walked once as
// ResolveForWrite walks it for the process's user; every later step goes
// through the descriptors of the folders that walk reached. Its old text is
// kept as "<path>.bak", a new file (with the file's mode and owner) renamed
// over that name, so a link there is replaced and never written through;
// the new text then replaces the file whole. A failed backup stops the
// write. In a directory where neither can be made, the file is written in
// place and its old text put back when the new one cannot be written
// whole; the notice then says that no backup was made. A path that is not a
// regular file (a device, a pipe) is refused before it is read. A file that
// is not there yet is made new, never over a name that appeared meanwhile.
// A failure leaves the old file and the old backup whole and removes the
// new files it made.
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

// The steps of a write, at which a hook may look in between: tests swap
// names there as another user could.
enum class WriteStep {
  kStart,       // nothing walked yet
  kWalked,      // the folders and the file are open
  kRead,        // the old text is read
  kBackupMade,  // the backup's new file is complete, not yet renamed
  kBackedUp,    // the backup has its name
  kNewMade,     // the new text's file is complete, not yet renamed
  kReplaced,    // the new text has the file's name
};
// Called at each step of every write until it is set again; an empty hook
// turns it off.
void SetWriteStepHook(std::function<void(WriteStep)> hook);

// Every fixed system path the tools read (/proc/bus/pci, /proc/modules,
// /lib/modules, the X server's driver directories, the board database's
// default place) is taken below one root directory: "/" on a real system,
// a fixture tree in tests.

// Sets the root; an empty text means "/".
void SysRootSet(const std::string& root);
const std::string& SysRootGet();

// The absolute system path `path` under the root.
std::string SysRootPath(const std::string& path);
