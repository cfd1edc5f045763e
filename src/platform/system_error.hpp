#pragma once
// The system's own words for its error codes, and which of the file errors a user can do
// something about a code stands for. Two kinds of code meet here: errno of the C runtime (set by
// the C and POSIX functions on every system) and the system's own code of its last failure
// (errno again on POSIX systems, GetLastError() on Windows).
#include <string>

namespace tavik::platform {

// The system's own code of the calling thread's last failure.
using SystemError = unsigned long;
SystemError last_error();

// The system's own text for a code of its own, as UTF-8 without a trailing line break.
// Thread-safe, like everything here: connection threads report failures at once.
std::string error_text(SystemError code);
// error_text(last_error()).
std::string last_error_text();

// The C runtime's text for an errno value.
std::string errno_text(int error);

// The file errors that get plain words of their own.
enum class FileProblem {
  other,
  no_permission,
  read_only,
  disk_full,
  quota_exceeded,
  missing_folder,
  disk_fault,
};

FileProblem errno_file_problem(int error);
FileProblem file_problem(SystemError code);

}  // namespace tavik::platform
