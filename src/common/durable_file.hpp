#pragma once
// Replacing and removing files so that a power cut or a killed process leaves
// either the old whole file or the new whole file, never a torn one; and the
// messages that tell the user why that failed, built here and nowhere else.
#include <filesystem>
#include <string_view>

namespace tavik {

// Creates the target's folder if needed, writes the bytes to `temporary`
// (a name in the same folder), forces them to disk, renames the temporary
// file over `target` and makes the rename durable. A temporary file left by
// an earlier cut-off write is removed first; the new one is created
// exclusively and never through a symbolic link, so a link planted at its
// name cannot redirect the write.
//
// Failures throw InternalFailure with
//   "{failure_prefix}{创建文件夹|写入|替换} {path} 失败（{reason}）",
// the reason said plainly in Chinese; {path} relative to the folder given to
// show_paths_relative_to (the file name alone for a path outside it).
void write_file_durably(const std::filesystem::path& target, const std::filesystem::path& temporary,
                        std::string_view bytes, std::string_view failure_prefix);

// Removes the file and makes the removal durable. Failures throw
// InternalFailure with "{failure_prefix}删除 {file name} 失败（{reason}）".
void remove_file_durably(const std::filesystem::path& target, std::string_view failure_prefix);

// The folder that the messages above name paths relative to: the data folder,
// set once at start-up. Replies never show where this computer keeps its files.
void show_paths_relative_to(const std::filesystem::path& data_root);

}  // namespace tavik
