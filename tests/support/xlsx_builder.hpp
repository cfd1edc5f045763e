#pragma once
// Small workbooks written in memory with libzip, for the roster reader tests
// and benchmarks.
#include <zip.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tavik::testing {

struct ZipMember {
  std::string name;
  std::string data;
  bool deflate = true;
};

inline std::string make_zip(const std::vector<ZipMember>& members) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (target == nullptr) throw std::runtime_error("zip source");
  zip_source_keep(target);
  zip_t* archive = zip_open_from_source(target, ZIP_TRUNCATE, &error);
  if (archive == nullptr) throw std::runtime_error("zip open");
  for (const auto& member : members) {
    zip_source_t* source = zip_source_buffer(archive, member.data.data(), member.data.size(), 0);
    const zip_int64_t index = zip_file_add(archive, member.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) throw std::runtime_error("zip add");
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index),
                             member.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
  }
  if (zip_close(archive) != 0) throw std::runtime_error("zip close");
  std::string out;
  zip_source_open(target);
  zip_source_seek(target, 0, SEEK_END);
  out.resize(static_cast<std::size_t>(zip_source_tell(target)));
  zip_source_seek(target, 0, SEEK_SET);
  zip_source_read(target, out.data(), out.size());
  zip_source_close(target);
  zip_source_free(target);
  return out;
}

inline constexpr const char* SHEET_NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

// A worksheet part around the given sheetData content, with the main
// namespace as default ("") or under a prefix ("x").
inline std::string sheet_part(const std::string& rows, const std::string& prefix = "") {
  const std::string p = prefix.empty() ? "" : prefix + ":";
  const std::string xmlns = prefix.empty() ? "xmlns" : "xmlns:" + prefix;
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<" + p + "worksheet " +
         xmlns + "=\"" + SHEET_NS + "\"><" + p + "sheetData>" + rows + "</" + p + "sheetData></" +
         p + "worksheet>";
}

inline std::string shared_part(const std::string& items, const std::string& prefix = "") {
  const std::string p = prefix.empty() ? "" : prefix + ":";
  const std::string xmlns = prefix.empty() ? "xmlns" : "xmlns:" + prefix;
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + p + "sst " + xmlns + "=\"" + SHEET_NS +
         "\">" + items + "</" + p + "sst>";
}

// Workbook with one sheet1 and, when given, shared strings.
inline std::string make_workbook(const std::string& sheet, const std::string& shared = "") {
  std::vector<ZipMember> members{{"xl/worksheets/sheet1.xml", sheet}};
  if (!shared.empty()) members.push_back({"xl/sharedStrings.xml", shared});
  return make_zip(members);
}

}  // namespace tavik::testing
