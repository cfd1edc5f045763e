#pragma once
// Where the running program's executable file lies.
#include <filesystem>

namespace tavik::platform {

// The executable of this process as an absolute path with links followed, in the form the
// system shows paths in. Throws std::filesystem::filesystem_error when the system cannot say.
std::filesystem::path program_file();

}  // namespace tavik::platform
