#pragma once
// Files and folders that only the user may open: the access key lives in one, and whoever can
// read it can drive every sign of the office.
#include <filesystem>
#include <system_error>

namespace tavik::platform {

enum class EntryKind { kFolder, kFile };

// Narrows the folder or file at `path` to the user alone, never through a link: POSIX mode 0700
// for a folder, 0600 for a file. On Windows the entry's access list becomes one entry, full
// control for the process's user, with nothing inherited from above; a folder's entry is
// inherited by every file and folder made in it afterwards (and by those already there that
// only inherit theirs), so a file is the user's alone from the moment it is created.
// A link, or an entry of the other kind, at `path` is an error; so is a missing one. Errors are
// the system's own codes (std::system_category; platform::error_text gives their words).
std::error_code restrict_to_user(const std::filesystem::path& path, EntryKind kind);

}  // namespace tavik::platform
