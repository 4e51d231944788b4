// Tests of scripts/with-xservers as a user stops it: the virtual X servers
// and the window manager it started are gone once it ends, also when it is
// interrupted twice while it stops them.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string scriptPath() {
  std::string here = __FILE__;
  return here.substr(0, here.rfind("/tests/gui/")) + "/scripts/with-xservers";
}

bool onPath(const char *program) {
  std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// The state letter of a process, 0 when it is gone.
char processState(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return 0;
  size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : 0;
}

bool running(pid_t pid) {
  char state = processState(pid);
  return state != 0 && state != 'Z' && state != 'X';
}

// The children of a process, with their command names.
std::vector<std::pair<pid_t, std::string>> childrenOf(pid_t parent) {
  std::vector<std::pair<pid_t, std::string>> out;
  DIR *proc = opendir("/proc");
  if (proc == nullptr) return out;
  while (dirent *entry = readdir(proc)) {
    pid_t pid = pid_t(std::atoi(entry->d_name));
    if (pid <= 0) continue;
    std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent) out.push_back({pid, line.substr(open + 1, close - open - 1)});
  }
  closedir(proc);
  return out;
}

class XServers : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!onPath("Xvfb") || !onPath("mwm") || !onPath("xprop")) GTEST_SKIP() << "Xvfb, mwm or xprop missing";
  }
  void TearDown() override {
    // Whatever the script left is stopped here, by its pid.
    for (auto &child : started)
      if (running(child.first)) kill(child.first, SIGKILL);
    if (script > 0 && processState(script) != 0) {
      kill(script, SIGKILL);
      waitpid(script, nullptr, 0);
    }
  }

  // Starts the script with one server under mwm and a long command, in a
  // session of its own with the default signal actions, as from a terminal;
  // waits until the command runs.
  bool start() {
    std::string path = scriptPath();
    script = fork();
    if (script < 0) return false;
    if (script == 0) {
      setsid();
      signal(SIGINT, SIG_DFL);
      signal(SIGTERM, SIG_DFL);
      execl(path.c_str(), path.c_str(), "--depth", "24", "--mwm", "--", "sleep", "60", static_cast<char *>(nullptr));
      _exit(127);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      started = childrenOf(script);
      for (auto &child : started)
        if (child.second == "sleep") return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  pid_t script = -1;
  std::vector<std::pair<pid_t, std::string>> started;
};

TEST_F(XServers, InterruptsStopEveryServerAndTheWindowManager) {
  struct Case {
    const char *what;
    std::vector<int> signals;
  } cases[] = {
      {"one interrupt", {SIGINT}},
      {"a second interrupt while the servers stop", {SIGINT, SIGINT}},
      {"a terminate, then an interrupt", {SIGTERM, SIGINT}},
  };
  for (const Case &c : cases) {
    ASSERT_TRUE(start()) << c.what << ": the script did not start its command";
    ASSERT_GE(started.size(), 3u) << c.what;
    for (int sig : c.signals) {
      kill(script, sig);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    int status = 0;
    ASSERT_EQ(waitpid(script, &status, 0), script) << c.what;
    script = -1;
    ASSERT_TRUE(WIFEXITED(status)) << c.what;
    EXPECT_NE(WEXITSTATUS(status), 0) << c.what;
    for (auto &child : started) EXPECT_FALSE(running(child.first)) << c.what << ": " << child.second << " left";
    TearDown();
    started.clear();
  }
}

}  // namespace
