#include "platform/launcher.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <vector>

extern char** environ;

namespace platform {

namespace {

constexpr int kLastShortCode = 32;

int Failure(int code) {
  if (code > 0 && code <= kLastShortCode)
    return code;
  errno = code;
  return 0;
}

std::string FindInPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  for (;;) {
    size_t end = folders.find(':', start);
    std::string folder = folders.substr(start, end - start);
    std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0)
      return candidate;
    if (end == std::string::npos)
      return std::string();
    start = end + 1;
  }
}

int HighestFileLimit() {
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
    return 65536;
  return static_cast<int>(limit.rlim_cur < 65536 ? limit.rlim_cur : 65536);
}

// Only async-signal-safe calls from here on: the caller may have threads.
[[noreturn]] void FailChild(int report_fd) {
  int error = errno;
  ssize_t ignored = write(report_fd, &error, sizeof(error));
  (void)ignored;
  _exit(127);
}

void PrepareGrandchild(const char* folder, int report_fd, int file_limit) {
  sigset_t all;
  sigemptyset(&all);
  sigprocmask(SIG_SETMASK, &all, nullptr);
  signal(SIGPIPE, SIG_DFL);
  if (folder != nullptr && chdir(folder) != 0)
    FailChild(report_fd);
  int null_fd = open("/dev/null", O_RDWR);
  if (null_fd < 0)
    FailChild(report_fd);
  for (int fd = 0; fd <= 2; ++fd) {
    if (null_fd != fd && dup2(null_fd, fd) < 0)
      FailChild(report_fd);
  }
  if (null_fd > 2)
    close(null_fd);
  // The report pipe is close-on-exec already; everything else the caller
  // had open (its log, sockets) must not leak into the started program.
  for (int fd = 3; fd < file_limit; ++fd) {
    if (fd != report_fd)
      close(fd);
  }
}

struct StartRequest {
  std::string program;
  std::vector<std::string> arguments;
  std::string folder;
};

int Start(const StartRequest& request) {
  std::vector<char*> argv;
  for (const std::string& argument : request.arguments)
    argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const char* folder =
      request.folder.empty() ? nullptr : request.folder.c_str();
  int file_limit = HighestFileLimit();
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0)
    return Failure(errno);
  pid_t child = fork();
  if (child < 0) {
    int error = errno;
    close(report[0]);
    close(report[1]);
    return Failure(error);
  }
  if (child == 0) {
    close(report[0]);
    if (setsid() < 0)
      FailChild(report[1]);
    pid_t grandchild = fork();
    if (grandchild < 0)
      FailChild(report[1]);
    if (grandchild > 0)
      _exit(0);  // the program is reparented, so nobody waits for it here
    PrepareGrandchild(folder, report[1], file_limit);
    execve(request.program.c_str(), argv.data(), environ);
    FailChild(report[1]);
  }
  close(report[1]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int error = 0;
  ssize_t got;
  do {
    got = read(report[0], &error, sizeof(error));
  } while (got < 0 && errno == EINTR);
  close(report[0]);
  // End of file without a report means exec closed the pipe: started.
  if (got == static_cast<ssize_t>(sizeof(error)))
    return Failure(error != 0 ? error : ECHILD);
  return kShellOpenStarted;
}

// Runs `program` with `arguments` and collects what it prints (at most
// kMaxAnswer bytes), waiting at most kAnswerTimeout. True only when it ran
// to an exit status of 0.
constexpr size_t kMaxAnswer = 4096;
constexpr auto kAnswerTimeout = std::chrono::seconds(10);

bool RunForAnswer(const std::string& program,
                  const std::vector<std::string>& arguments,
                  std::string* answer) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments)
    argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0)
    return false;
  pid_t child = fork();
  if (child < 0) {
    close(out[0]);
    close(out[1]);
    return false;
  }
  if (child == 0) {
    int null_fd = open("/dev/null", O_RDWR);
    if (null_fd < 0 || dup2(null_fd, 0) < 0 || dup2(out[1], 1) < 0 ||
        dup2(null_fd, 2) < 0)
      _exit(127);
    execve(program.c_str(), argv.data(), environ);
    _exit(127);
  }
  close(out[1]);
  const auto deadline = std::chrono::steady_clock::now() + kAnswerTimeout;
  bool timed_out = false;
  char buffer[512];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd wait_for{out[0], POLLIN, 0};
    const int ready = left.count() > 0
                          ? poll(&wait_for, 1, static_cast<int>(left.count()))
                          : 0;
    if (ready < 0 && errno == EINTR)
      continue;
    if (ready <= 0) {
      timed_out = true;
      break;
    }
    const ssize_t got = read(out[0], buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      break;
    if (answer->size() < kMaxAnswer)
      answer->append(buffer, static_cast<size_t>(got));
  }
  close(out[0]);
  if (timed_out)
    kill(child, SIGKILL);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return !timed_out && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string FirstLine(const std::string& text) {
  return text.substr(0, text.find('\n'));
}

// Whether the desktop has an application for the file at `path`, as
// xdg-open would choose it: its type, then that type's default handler.
bool HasHandler(const std::string& path) {
  const std::string query = FindInPath("xdg-mime");
  if (query.empty())
    return false;
  std::string type;
  if (!RunForAnswer(query, {query, "query", "filetype", path}, &type) ||
      FirstLine(type).empty())
    return false;
  std::string handler;
  return RunForAnswer(query, {query, "query", "default", FirstLine(type)},
                      &handler) &&
         !FirstLine(handler).empty();
}

class SystemLauncherImpl : public Launcher {
 public:
  int Open(const std::string& target,
           const std::string& working_folder) override {
    return ShellOpen(target, working_folder);
  }
};

}  // namespace

int ShellOpen(const std::string& target, const std::string& working_folder) {
  struct stat info;
  if (target.empty() || stat(target.c_str(), &info) != 0)
    return Failure(target.empty() ? ENOENT : errno);
  // The program starts in `working_folder`, so a relative target is
  // resolved against the caller's folder first.
  std::string path = target;
  if (path[0] != '/') {
    std::vector<char> here(4096);
    if (getcwd(here.data(), here.size()) != nullptr)
      path = std::string(here.data()) + "/" + path;
  }
  StartRequest request;
  request.folder = working_folder;
  if (S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0) {
    request.program = path;
    request.arguments = {path};
  } else {
    request.program = FindInPath("xdg-open");
    if (request.program.empty())
      return Failure(ENOENT);
    // xdg-open runs the chosen application in the foreground in some
    // desktops, so its exit status cannot be waited for; asking first is
    // the only way to know that the file will open at all.
    if (!HasHandler(path))
      return Failure(ENOEXEC);
    request.arguments = {request.program, path};
  }
  return Start(request);
}

Launcher& SystemLauncher() {
  static SystemLauncherImpl launcher;
  return launcher;
}

}  // namespace platform
