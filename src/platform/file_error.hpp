#pragma once
// Why the file system refused an operation, sorted into the causes the program explains to the
// user in words of its own; anything else keeps the system's own text. Each system maps its
// error numbers here, so the messages built from them read the same everywhere.
#include <string>
#include <system_error>

#include "platform/system_error.hpp"

namespace tavik::platform {

enum class FileFault {
  other,                // only the system's own text says what happened
  no_permission,        // access denied (on Windows also a file another program holds open)
  read_only,            // the file system or medium is read-only
  disk_full,            // no space left
  quota_exceeded,       // the user's disk quota is used up
  missing_folder,       // a folder of the path does not exist
  disk_fault,           // the disk or the medium reported an input/output error
  is_folder,            // a folder stands where a file was expected
  not_folder,           // a part of the path that should be a folder is a file
  too_many_open_files,  // the process or the system is out of file handles
  name_too_long,        // the path or one of its names is too long
  is_link,              // a link stands where the program would not follow one
  already_exists,       // something with that name exists and could not be removed
  in_use,               // another program holds the file open (Windows refuses then)
};

struct FileError {
  FileFault fault = FileFault::other;
  // The system's own words for the error, UTF-8.
  std::string system_text;
};

// The cause of a failure that std::filesystem reported.
FileError file_error_of(const std::error_code& error);
// The cause of a failure that the system's own calls reported (platform::last_error()).
FileError file_error_of_system(SystemError code);

}  // namespace tavik::platform
