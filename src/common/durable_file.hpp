#pragma once
// Replacing a file so that a power cut or a killed process leaves either the
// old whole file or the new whole file, never a torn one.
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

// The folder that the messages above name paths relative to: the data folder,
// set once at start-up. Replies never show where this computer keeps its files.
void show_paths_relative_to(const std::filesystem::path& data_root);

// Makes a rename or removal in `folder` durable. A folder that cannot be
// opened or synced does not undo a change that has already been made.
void sync_folder(const std::filesystem::path& folder);

}  // namespace tavik
