#pragma once
// Child processes for the integration tests: started without a shell, output
// captured to files, always reaped. Part of the Linux test runner.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace tavik::testing {

class Process {
 public:
  Process() = default;
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  ~Process();

  // Starts argv[0] with the arguments; stdout and stderr go to the two files.
  static Process start(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                       const std::filesystem::path& stdout_file, const std::filesystem::path& stderr_file);

  pid_t pid() const { return pid_; }
  void signal(int sig) const;
  // Exit status, or 128 + signal number; nullopt if still running after timeout.
  std::optional<int> wait(double timeout_seconds);
  // Kills (SIGKILL) if still running and reaps.
  void kill_and_wait();
  std::string stdout_text() const;
  std::string stderr_text() const;

 private:
  pid_t pid_ = -1;
  std::filesystem::path out_, err_;
};

// Polls until text appears in the file or the time runs out.
bool wait_for_text(const std::filesystem::path& file, const std::string& text, double timeout_seconds);

}  // namespace tavik::testing
