#pragma once
// Replacing and removing files so that a power cut or a killed process leaves either the old
// whole file or the new whole file, never a torn one. The steps and their guarantees differ by
// system; the messages for the user are built by common/durable_file from what these report.
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/file_error.hpp"

namespace tavik::platform {

struct ReplaceFailure {
  enum class Step { write, replace };
  Step step;  // write: `temporary` could not be written; replace: it could not replace the target
  FileError error;
};

// Writes the bytes to a fresh file named `temporary` (in the target's folder), forces them to
// disk and moves it over `target` in one atomic step that is itself made durable. Whatever sits
// at the temporary name is removed first and never written through: the new file is created
// exclusively and never through a link. The folder must exist. nullopt when all went well.
std::optional<ReplaceFailure> replace_file_durably(const std::filesystem::path& target,
                                                   const std::filesystem::path& temporary,
                                                   std::string_view bytes);

// Removes a file (a link itself, never what it points to) and makes the removal durable.
std::optional<FileError> remove_file_durably(const std::filesystem::path& target);

}  // namespace tavik::platform
