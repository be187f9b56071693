// Runs a program for a test and keeps what it prints, without a shell: each
// argument reaches the program as it is, whatever blanks, quotes or other
// characters a path holds.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace testsupport {

struct CommandRun {
  int status = -1;  // the exit status (128 + the signal that ended it); -1 when it could not start
  std::string out;  // its standard output
};

// Runs argv[0] (looked up on the PATH) with the other words as its
// arguments, standard input empty and standard error dropped.
inline CommandRun RunCommand(const std::vector<std::string>& argv) {
  CommandRun run;
  if (argv.empty()) return run;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return run;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return run;
  }
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0 || dup2(null, STDIN_FILENO) < 0 || dup2(fds[1], STDOUT_FILENO) < 0 ||
        dup2(null, STDERR_FILENO) < 0)
      _exit(127);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(fds[1]);
  char block[4096];
  for (;;) {
    const ssize_t n = read(fds[0], block, sizeof block);
    if (n > 0) {
      run.out.append(block, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return run;
  }
  if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.status = 128 + WTERMSIG(status);
  return run;
}

}  // namespace testsupport
