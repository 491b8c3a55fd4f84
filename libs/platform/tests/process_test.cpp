#include "ostrel/platform/process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace ostrel::platform {
namespace {

using namespace std::chrono_literals;

std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  ssize_t r;
  while ((r = ::read(fd, buf, sizeof buf)) > 0) {
    out.append(buf, static_cast<std::size_t>(r));
  }
  return out;
}

SpawnOptions probe(std::vector<std::string> args) {
  SpawnOptions o;
  o.program = OSTREL_PROCESS_PROBE;
  o.args = std::move(args);
  o.pipe_stdout = true;
  return o;
}

bool pid_alive(pid_t pid) {
  return ::kill(pid, 0) == 0;
}

TEST(Process, ExitStatusIsRememberedAfterReaping) {
  auto p = spawn_process(probe({"exit", "7"}));
  ASSERT_TRUE(p);
  EXPECT_TRUE(wait_for_handle(*p, 5000));
  EXPECT_EQ(process_exit_status(*p).code, 7);
  EXPECT_TRUE(p->exit_status().exited);
  EXPECT_EQ(p->exit_status().code, 7);  // again, after the reap
  EXPECT_TRUE(p->wait_for(0ms));
}

TEST(Process, RunningProcessReadsAsStillActive) {
  SpawnOptions o;
  o.program = "/bin/sleep";
  o.args = {"30"};
  auto p = spawn_process(o);
  ASSERT_TRUE(p);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(p->wait_for(100ms));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 90ms);
  const ProcessExit e = p->exit_status();
  EXPECT_FALSE(e.exited);
  EXPECT_EQ(e.code, kStillActive);
  p->terminate(1);
  EXPECT_TRUE(p->wait_for(5000ms));
  EXPECT_EQ(p->exit_status().code, 1);
}

TEST(Process, EnvironmentIsOnlyWhatIsGiven) {
  auto o = probe({"env"});
  o.env = {"OSTREL_CAPTURE_DISPLAY=2", "PATH=/usr/bin:/bin"};
  auto p = spawn_process(o);
  ASSERT_TRUE(p);
  EXPECT_EQ(read_all(p->stdout_pipe().get()), "OSTREL_CAPTURE_DISPLAY=2\nPATH=/usr/bin:/bin\n");
  p->wait();
  EXPECT_EQ(p->exit_status().code, 0);
}

TEST(Process, StandardInputPipe) {
  SpawnOptions o;
  o.program = "/bin/cat";
  o.pipe_stdin = true;
  o.pipe_stdout = true;
  auto p = spawn_process(o);
  ASSERT_TRUE(p);
  ASSERT_EQ(::write(p->stdin_pipe().get(), "hello", 5), 5);
  p->stdin_pipe().reset();
  EXPECT_EQ(read_all(p->stdout_pipe().get()), "hello");
  EXPECT_TRUE(p->wait_for(5000ms));
}

TEST(Process, MissingProgramFails) {
  SpawnOptions o;
  o.program = "/nonexistent/program";
  EXPECT_FALSE(spawn_process(o));
}

TEST(Process, DroppingTheHandleEndsAndReapsTheChild) {
  pid_t pid = -1;
  {
    SpawnOptions o;
    o.program = "/bin/sleep";
    o.args = {"30"};
    auto p = spawn_process(o);
    ASSERT_TRUE(p);
    pid = p->pid();
    EXPECT_TRUE(assign_to_job_object(*p));
  }
  // Reaped: no zombie is left behind.
  EXPECT_FALSE(pid_alive(pid));
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
}

TEST(Process, ChildrenEndWithTheProgram) {
  // The probe starts a child through its spawner thread and is then killed;
  // the parent-death signal ends the grandchild too.
  auto parent = spawn_process(probe({"spawn", "/bin/sleep"}));
  ASSERT_TRUE(parent);
  std::string line;
  char c;
  while (::read(parent->stdout_pipe().get(), &c, 1) == 1 && c != '\n') {
    line += c;
  }
  const pid_t grandchild = std::stoi(line);
  EXPECT_TRUE(pid_alive(grandchild));
  parent->terminate(1);
  ASSERT_TRUE(parent->wait_for(5000ms));
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (pid_alive(grandchild) && std::chrono::steady_clock::now() < deadline) {
    // The grandchild is reparented; once killed, its new parent reaps it.
    std::this_thread::sleep_for(10ms);
    if (::waitpid(grandchild, nullptr, WNOHANG) == grandchild) {
      break;
    }
  }
  // Killed (possibly still a zombie of its new parent, which is not us).
  std::string state;
  if (FILE* f = std::fopen(("/proc/" + std::to_string(grandchild) + "/stat").c_str(), "r")) {
    char buf[512] = {};
    if (std::fgets(buf, sizeof buf, f) != nullptr) {
      const char* close_paren = std::strrchr(buf, ')');
      if (close_paren != nullptr) {
        state = std::string(1, close_paren[2]);
      }
    }
    std::fclose(f);
  }
  EXPECT_TRUE(state.empty() || state == "Z") << state;
}

TEST(Process, OwnPath) {
  auto p = spawn_process(probe({"self"}));
  ASSERT_TRUE(p);
  EXPECT_EQ(read_all(p->stdout_pipe().get()), std::string(OSTREL_PROCESS_PROBE) + "\n");
}

}  // namespace
}  // namespace ostrel::platform
