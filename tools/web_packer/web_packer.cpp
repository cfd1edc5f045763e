// Packs the front end's files into the zip archive that the single-file program carries:
//   web_packer OUTPUT.zip SOURCE_DIR FILE...   (FILE relative to SOURCE_DIR, e.g. web/index.html)
// The same files give the same bytes: entries in the order given, one fixed time stamp, no
// extra fields. The program names its unpacked copy by a hash of these bytes, so a rebuild of
// unchanged files reuses the copy a user already has.
#include <zip.h>

#include <cstdio>
#include <ctime>
#include <string>

namespace {

// Already compressed formats are stored as they are.
bool compressed_already(const std::string& name) {
  for (const char* suffix : {".woff2", ".woff", ".png", ".jpg", ".jpeg", ".gif", ".webp"}) {
    const std::string s = suffix;
    if (name.size() >= s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0)
      return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: web_packer OUTPUT.zip SOURCE_DIR FILE...\n");
    return 2;
  }
  const std::string output = argv[1];
  const std::string source_dir = argv[2];
  std::remove(output.c_str());
  int error = 0;
  zip_t* archive = zip_open(output.c_str(), ZIP_CREATE | ZIP_EXCL, &error);
  if (archive == nullptr) {
    std::fprintf(stderr, "web_packer: cannot create %s (libzip error %d)\n", output.c_str(), error);
    return 1;
  }
  constexpr std::time_t kFixedTime = 1577836800;  // 2020-01-01
  for (int i = 3; i < argc; ++i) {
    const std::string name = argv[i];
    const std::string path = source_dir + "/" + name;
    zip_source_t* source = zip_source_file(archive, path.c_str(), 0, -1);  // the whole file
    const zip_int64_t index =
        source == nullptr ? -1 : zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      if (source != nullptr) zip_source_free(source);
      std::fprintf(stderr, "web_packer: %s: %s\n", path.c_str(), zip_strerror(archive));
      zip_discard(archive);
      return 1;
    }
    const auto entry = static_cast<zip_uint64_t>(index);
    zip_set_file_compression(archive, entry,
                             compressed_already(name) ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 9);
    zip_file_set_mtime(archive, entry, kFixedTime, 0);
  }
  if (zip_close(archive) != 0) {
    std::fprintf(stderr, "web_packer: %s: %s\n", output.c_str(), zip_strerror(archive));
    zip_discard(archive);
    return 1;
  }
  return 0;
}
