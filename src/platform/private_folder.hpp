#pragma once
// Folders that only the user can change, and the file calls the program makes in them. The
// packaged program serves files it once unpacked into such a folder; whoever could change them
// could run scripts with the control centre's rights, so a folder counts only when it really
// is the user's own: not a link (or Windows reparse point) to somewhere else, owned by the user,
// and, on POSIX systems, writable by nobody else, with no folder above it that another user
// could swap it out of.
//
// Failures come as std::error_code of the system's own kind; folder_error_reason turns one into
// words for the user.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>

#include "platform/open_file.hpp"

namespace tavik::platform {

enum class FolderFault {
  kNone,
  kMissing,
  kNotFolder,
  kLink,          // a symbolic link or reparse point: where it leads is not the user's choice
  kForeignOwner,  // belongs to another user
  kOpenToOthers,  // its group or everybody may write into it
  kOpenAbove,     // a folder above it (`where`) lets others rename it away and plant their own
  kUnreadable,    // the check itself failed: `error`
};

struct FolderCheck {
  FolderFault fault = FolderFault::kNone;
  std::error_code error;
  std::filesystem::path where;
  bool ok() const { return fault == FolderFault::kNone; }
};

// Looks at `folder` itself, never following a link.
FolderCheck check_private_folder(const std::filesystem::path& folder);

// Looks at every folder above `folder` (which need not exist yet): each must belong to the user
// or the administrator and, where others may write to it, keep them from renaming what is not
// theirs (the sticky bit of the temporary folder). On Windows the profile's own access rules
// keep other users out, and this finds nothing.
FolderCheck check_folders_above(const std::filesystem::path& folder);

// Makes the folder `folder` (its parent must exist) for the user alone. Nothing existing is
// changed: a folder or file already there gives errc::file_exists.
std::error_code make_private_folder(const std::filesystem::path& folder);

// A new file at `path` for writing; fails when anything, a link too, is already there.
OpenFile create_new_file(const std::filesystem::path& path, std::error_code& error);
std::error_code write_all(const OpenFile& file, std::span<const unsigned char> bytes);
// Closes a file that was written and reports what the system says about the last writes.
std::error_code close_written(OpenFile& file);

// An existing plain file for reading, never through a link; `size` is its length. A link, a
// folder or anything else but a plain file gives errc::invalid_argument.
OpenFile open_plain_file(const std::filesystem::path& path, std::uint64_t& size,
                         std::error_code& error);
// Reads up to bytes.size() bytes; 0 at the end of the file.
std::size_t read_some(const OpenFile& file, std::span<unsigned char> bytes, std::error_code& error);

// Renames a folder within one folder. When something is in the way at `to` (a folder that is
// not empty), the error is errc::file_exists, whatever the system's own code.
std::error_code rename_folder(const std::filesystem::path& from, const std::filesystem::path& to);

// A short text for temporary names that another process (or thread) of the user is not using
// at the same time: the process id and random digits.
std::string unique_name_suffix();

// Why a folder or file could not be made, written or read, in words an office user can act on.
std::string folder_error_reason(const std::error_code& error);

}  // namespace tavik::platform
