#include "platform/running_programs.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/temp_folder.h"

namespace fs = boost::filesystem;

namespace {

// A shell command run as a child of the test, ended with the test.
class Child {
 public:
  explicit Child(const std::string& command) {
    pid_ = fork();
    if (pid_ == 0) {
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~Child() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  int pid() const { return pid_; }

  // Waits (boundedly) until the shell has made way for the program whose
  // executable is `exe`: only then does the process hold what it holds
  // for good.
  bool Runs(const std::string& exe) const {
    const std::string link = "/proc/" + std::to_string(pid_) + "/exe";
    for (int i = 0; i < 2000; ++i) {
      boost::system::error_code ignored;
      if (fs::read_symlink(link, ignored).string() == exe)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

 private:
  int pid_ = -1;
};

std::string Sleep() {
  return fs::canonical(fs::path("/bin/sleep")).string();
}

const platform::RunningProgram* Find(
    const std::vector<platform::RunningProgram>& found,
    int pid) {
  for (const platform::RunningProgram& program : found) {
    if (program.pid == pid)
      return &program;
  }
  return nullptr;
}

// What holds on to a folder: a program started from it, a file of it open
// or mapped. A program that only works in it, or holds the folder itself
// open (a shell, a file manager), does not.
TEST(RunningProgramsTest, OnlyProgramsThatHoldItsFilesCount) {
  TempFolder root;
  const std::string folder = root.Join("core");
  fs::create_directories(folder + "/data");
  WriteFile(folder + "/data/file.dat", std::string(4096, 'x'));
  fs::copy_file(Sleep(), folder + "/app");
  fs::permissions(folder + "/app", fs::perms(0755));
  const std::string data = folder + "/data/file.dat";
  struct Case {
    const char* what;
    std::string command;
    std::string exe;
    bool holds;
  };
  const std::vector<Case> cases = {
      {"working in it", "cd " + folder + " && exec sleep 60", Sleep(), false},
      {"holding the folder open", "exec 3<" + folder + "/data; exec sleep 60",
       Sleep(), false},
      {"holding a file open", "exec 3<" + data + "; exec sleep 60", Sleep(),
       true},
      {"started from it", "exec " + folder + "/app 60", folder + "/app",
       true},
      {"with a file mapped",
       "exec python3 -c 'import mmap, sys, time; f = open(sys.argv[1], "
       "\"rb\"); m = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ); "
       "f.close(); open(sys.argv[1] + \".mapped\", \"w\").close(); "
       "time.sleep(60)' " +
           data,
       "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Child child(c.command);
    if (c.exe.empty()) {
      // Mapped once the marker is there.
      for (int i = 0; i < 2000 && !fs::exists(data + ".mapped"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ASSERT_TRUE(fs::exists(data + ".mapped"));
      fs::remove(data + ".mapped");
    } else {
      ASSERT_TRUE(child.Runs(c.exe));
    }
    const std::vector<platform::RunningProgram> found =
        platform::ProgramsUsingFolder(folder);
    const platform::RunningProgram* program = Find(found, child.pid());
    ASSERT_EQ(program != nullptr, c.holds);
    if (program != nullptr && !c.exe.empty()) {
      EXPECT_EQ(program->executable, c.exe);
      EXPECT_EQ(program->name, fs::path(c.exe).filename().string());
    }
  }
}

}  // namespace
