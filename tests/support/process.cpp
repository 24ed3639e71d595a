/*
 * Starts a child with fork and execve, its three standard streams joined to the test by pipes, and
 * collects what it writes. A reader thread appends the output to two strings under one mutex, so a
 * child that writes a lot does not block on a full pipe while the test is busy elsewhere. The exit
 * status is found by polling waitpid and then kept, because a child can be reaped only once.
 * Waiting for the end has two steps: the child is reaped, then the reader gets a bounded time to
 * reach the end of both pipes.
 */
#include "tests/support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace kvx::test {

std::string binDir() {
#ifdef KVX_BIN_DIR
  return KVX_BIN_DIR;
#else
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  buf[n] = 0;
  std::string s(buf);
  return s.substr(0, s.rfind('/'));
#endif
}

Process::Process(const std::string& program, const std::vector<std::string>& args,
                 const std::string& dir, const std::map<std::string, std::string>& env) {
  int out[2], err[2], in[2];
  // Close-on-exec keeps these ends out of the new program; dup2 clears the flag on the copies 0, 1
  // and 2. Without it the child would hold the write end of its own input and never see that input
  // end.
  if (::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC) || ::pipe2(in, O_CLOEXEC))
    throw std::runtime_error("pipe");
  std::string path = program.find('/') == std::string::npos ? binDir() + "/" + program : program;
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) {
    std::string kv(*e);
    std::string key = kv.substr(0, kv.find('='));
    if (!env.count(key)) envs.push_back(kv);
  }
  for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
  std::vector<char*> argv{const_cast<char*>(path.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  // The strings and pointer arrays are complete by now: after a fork in a process with threads,
  // the child may make only async-signal-safe calls until it execs, and allocating is not one.
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    // A relative program path that contains a slash is resolved after this change of directory, so
    // it counts from dir.
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    ::execve(path.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  ::close(in[0]);
  outFd_ = out[0];
  errFd_ = err[0];
  inFd_ = in[1];
  reader_ = std::thread([this] { pump(); });
}

Process::~Process() {
  // The order matters: the child's end closes its pipe ends, pump() then sees both streams end and
  // returns, and only after the join may the descriptors it reads be closed.
  if (running()) stop(SIGKILL, 5000);
  wait(5000);
  closeInput();
  if (reader_.joinable()) reader_.join();
  ::close(outFd_);
  ::close(errFd_);
}

void Process::pump() {
  bool outOpen = true, errOpen = true;
  struct Drained {
    Process* p;
    ~Drained() {
      std::lock_guard<std::mutex> g(p->m_);
      p->drained_ = true;
    }
  } drained{this};
  while (outOpen || errOpen) {
    // poll ignores an entry whose descriptor is -1 and gives it no revents, so a stream that has
    // ended is not read again.
    pollfd p[2] = {{outOpen ? outFd_ : -1, POLLIN, 0}, {errOpen ? errFd_ : -1, POLLIN, 0}};
    if (::poll(p, 2, 200) < 0) continue;
    char buf[4096];
    if (p[0].revents) {
      ssize_t n = ::read(outFd_, buf, sizeof buf);
      if (n > 0) {
        std::lock_guard<std::mutex> g(m_);
        out_.append(buf, size_t(n));
      } else {
        outOpen = false;
      }
    }
    if (p[1].revents) {
      ssize_t n = ::read(errFd_, buf, sizeof buf);
      if (n > 0) {
        std::lock_guard<std::mutex> g(m_);
        err_.append(buf, size_t(n));
      } else {
        errOpen = false;
      }
    }
  }
}

bool Process::running() {
  if (reaped_) return false;
  int st;
  pid_t r = ::waitpid(pid_, &st, WNOHANG);
  if (r == pid_) {
    reaped_ = true;
    // An exit code of 3 stays 3; death by SIGKILL (9) gives 137.
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return false;
  }
  return true;
}

int Process::wait(int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (running()) {
    if (std::chrono::steady_clock::now() >= end) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Everything the child wrote is read before its end is reported (a child
  // of its own could keep the pipes open: the wait is bounded).
  auto drainEnd = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (;;) {
    {
      std::lock_guard<std::mutex> g(m_);
      if (drained_) break;
    }
    if (std::chrono::steady_clock::now() >= drainEnd) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return status_;
}

int Process::stop(int sig, int ms) {
  if (running()) ::kill(pid_, sig);
  return wait(ms);
}

std::string Process::out() const {
  std::lock_guard<std::mutex> g(m_);
  return out_;
}

std::string Process::err() const {
  std::lock_guard<std::mutex> g(m_);
  return err_;
}

bool Process::waitOut(const std::string& text, int ms) const {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    if (out().find(text) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool Process::waitErr(const std::string& text, int ms) const {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    if (err().find(text) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void Process::input(const std::string& text) {
  size_t off = 0;
  while (inFd_ >= 0 && off < text.size()) {
    ssize_t n = ::write(inFd_, text.data() + off, text.size() - off);
    if (n <= 0) break;
    off += size_t(n);
  }
}

void Process::closeInput() {
  if (inFd_ >= 0) ::close(inFd_);
  inFd_ = -1;
}

}  // namespace kvx::test
