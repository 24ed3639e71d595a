// A child process for tests: started with its own working directory and
// environment, its standard output and error collected, stopped by signal
// with a bounded wait.
#pragma once

#include <sys/types.h>

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kvx::test {

// The directory of the built programs (build/bin).
std::string binDir();

class Process {
 public:
  // Starts program (a path, or a name in binDir()) with args in dir; env
  // entries are added to (or replace) the test's environment.
  Process(const std::string& program, const std::vector<std::string>& args, const std::string& dir,
          const std::map<std::string, std::string>& env = {});
  ~Process();  // kills what still runs
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  bool running();
  // Sends sig and waits up to ms for the end; gives the exit status (the
  // code, or 128 + signal), or -1 when it did not end in time.
  int stop(int sig, int ms);
  // Waits up to ms for the end without a signal.
  int wait(int ms);
  std::string out() const;
  std::string err() const;
  // Waits until standard output (or error) contains text.
  bool waitOut(const std::string& text, int ms) const;
  bool waitErr(const std::string& text, int ms) const;
  // Writes to the child's standard input.
  void input(const std::string& text);
  void closeInput();

 private:
  void pump();

  pid_t pid_ = -1;
  int status_ = -1;
  bool reaped_ = false;
  int outFd_ = -1, errFd_ = -1, inFd_ = -1;
  mutable std::mutex m_;
  std::string out_, err_;
  std::thread reader_;
  bool drained_ = false;  // both pipes reached their end
};

}  // namespace kvx::test
