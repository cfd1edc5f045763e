#include "platform/durable_files.hpp"

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <utility>

#include "platform/system_error.hpp"
#include "platform/windows/win32_error.hpp"

namespace tavik::platform {

namespace {

// A virus scanner or an editor may hold the target (or the new file itself) open for a moment;
// Windows then refuses the replace or the removal, where a POSIX system would not. About a
// second of retries rides out such a look without keeping a caller waiting long on a real
// refusal.
constexpr int kAttempts = 10;
constexpr DWORD kPauseMs = 100;

DWORD attributes_of(const std::filesystem::path& path) {
  return ::GetFileAttributesW(path.c_str());
}

bool is_folder(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Windows answers "access denied" both for a file in use and for a folder or a read-only file in
// the way; only the first can pass.
bool may_pass(DWORD error, const std::filesystem::path& path) {
  if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) return true;
  if (error != ERROR_ACCESS_DENIED) return false;
  const DWORD attributes = attributes_of(path);
  return attributes == INVALID_FILE_ATTRIBUTES ||
         !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY));
}

// Runs `attempt` until it succeeds or fails for a reason that waiting cannot cure; the Win32
// error of the last attempt, ERROR_SUCCESS when it succeeded.
template <typename Attempt>
DWORD with_retries(const std::filesystem::path& path, Attempt attempt) {
  for (int n = 1;; ++n) {
    if (attempt()) return ERROR_SUCCESS;
    const DWORD error = ::GetLastError();
    if (n == kAttempts || !may_pass(error, path)) return error;
    ::Sleep(kPauseMs);
  }
}

// Whether another program holds the file open without letting it be replaced (an editor, a
// virus scanner): asking for the right to delete it is then refused as a sharing violation.
bool held_open_elsewhere(const std::filesystem::path& path) {
  const HANDLE probe = ::CreateFileW(path.c_str(), DELETE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (probe != INVALID_HANDLE_VALUE) {
    ::CloseHandle(probe);
    return false;
  }
  return ::GetLastError() == ERROR_SHARING_VIOLATION;
}

// The cause of a failed operation on `path`: a folder in the way, or a file another program
// holds open, named as such (Windows says "access denied" for both).
FileError error_at(const std::filesystem::path& path, DWORD error) {
  FileError result = win32_file_error(error);
  if (error == ERROR_ACCESS_DENIED) {
    const DWORD attributes = attributes_of(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return result;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
      result.fault = FileFault::is_link;
    else if (is_folder(attributes))
      // Windows' own words ("access denied") would send the user looking for a permission;
      // the C runtime's text says what stands there, as it does on POSIX systems.
      result = {FileFault::is_folder, errno_text(EISDIR)};
    else if (held_open_elsewhere(path))
      result = win32_file_error(ERROR_SHARING_VIOLATION);
  }
  return result;
}

// Removes the entry at `path` itself: a file, or a link or junction (never what it points to);
// a read-only flag does not stand in the way, as file modes do not on POSIX systems. A real
// folder stays. ERROR_SUCCESS when nothing is left at the name.
DWORD remove_entry(const std::filesystem::path& path) {
  const DWORD attributes = attributes_of(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    return error == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : error;
  }
  if (attributes & FILE_ATTRIBUTE_READONLY)
    ::SetFileAttributesW(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  const bool linked_folder =
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) && (attributes & FILE_ATTRIBUTE_DIRECTORY);
  return with_retries(path, [&] {
    const BOOL done =
        linked_folder ? ::RemoveDirectoryW(path.c_str()) : ::DeleteFileW(path.c_str());
    return done || ::GetLastError() == ERROR_FILE_NOT_FOUND;
  });
}

class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { close(); }
  HANDLE get() const { return handle_; }
  bool close() {
    if (handle_ == INVALID_HANDLE_VALUE) return true;
    return ::CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE)) != 0;
  }

 private:
  HANDLE handle_;
};

// Writes the whole text to a fresh file and forces it to disk, so that the move that follows
// never exposes an empty or half-written file after a power cut.
std::optional<FileError> write_fresh(const std::filesystem::path& path, std::string_view bytes) {
  // Whatever sits at the name is a leftover of a write that was cut off (or something planted
  // there): it is never written through, only removed.
  if (const DWORD error = remove_entry(path); error != ERROR_SUCCESS) return error_at(path, error);
  // CREATE_NEW fails on any existing name, and with FILE_FLAG_OPEN_REPARSE_POINT a link that
  // appeared meanwhile counts as one instead of being followed.
  Handle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    FileError result = error_at(path, error);
    if (error == ERROR_FILE_EXISTS) {
      const DWORD attributes = attributes_of(path);
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        result.fault = FileFault::is_link;
    }
    return result;
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(file.get(), bytes.data() + done, chunk, &written, nullptr))
      return win32_file_error(::GetLastError());
    if (written == 0) return win32_file_error(ERROR_WRITE_FAULT);
    done += written;
  }
  if (!::FlushFileBuffers(file.get())) return win32_file_error(::GetLastError());
  if (!file.close()) return win32_file_error(::GetLastError());
  return std::nullopt;
}

}  // namespace

std::optional<ReplaceFailure> replace_file_durably(const std::filesystem::path& target,
                                                   const std::filesystem::path& temporary,
                                                   std::string_view bytes) {
  if (auto error = write_fresh(temporary, bytes))
    return ReplaceFailure{ReplaceFailure::Step::write, std::move(*error)};
  // Write-through: the call returns once the new name is on disk, which is what syncing the
  // folder does on POSIX systems.
  const DWORD error = with_retries(target, [&] {
    return ::MoveFileExW(temporary.c_str(), target.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  });
  if (error != ERROR_SUCCESS)
    return ReplaceFailure{ReplaceFailure::Step::replace, error_at(target, error)};
  return std::nullopt;
}

std::optional<FileError> remove_file_durably(const std::filesystem::path& target) {
  // A missing file is a failure here, as it is for unlink.
  const DWORD attributes = attributes_of(target);
  if (attributes == INVALID_FILE_ATTRIBUTES) return win32_file_error(::GetLastError());
  if (is_folder(attributes) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return error_at(target, ERROR_ACCESS_DENIED);
  if (const DWORD error = remove_entry(target); error != ERROR_SUCCESS)
    return error_at(target, error);
  return std::nullopt;
}

}  // namespace tavik::platform
