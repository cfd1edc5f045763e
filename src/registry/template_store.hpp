#pragma once
// The nameplate templates shared by every browser: one list of named
// templates in data/templates.json, replaced whole on every change.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "registry/document_refusal.hpp"

namespace tavik {

inline constexpr std::size_t MAX_TEMPLATES = 30;
inline constexpr std::size_t MAX_TEMPLATE_BYTES = 3 * 1024 * 1024;  // one entry, its logo included
inline constexpr std::size_t MAX_TEMPLATES_TOTAL_BYTES = 16 * 1024 * 1024;
inline constexpr std::size_t MAX_TEMPLATE_NAME_CHARS = 50;
// Most values of one template as stored (its entry with name and
// updated_at): the same bound as any saved document, counted per template,
// so that a full list of templates still loads.
inline constexpr std::size_t MAX_TEMPLATE_VALUES = 500000;

struct SavedTemplate {
  std::string name;
  std::string updated_at;
  std::size_t count = 0;  // templates in the list after the save
};

class TemplateStore {
 public:
  // The file is read on first use. note receives one line when it cannot be read.
  explicit TemplateStore(std::filesystem::path path,
                         std::function<void(std::string_view)> note = {});

  // Every entry ({"name","template","updated_at"}) in list order, as one
  // compact JSON array.
  std::string all_encoded();
  // Adds the named template at the end, or replaces the one of that name in
  // its place. Refusals: invalid, conflict (MAX_TEMPLATES reached), too_large.
  SavedTemplate save(const Json& body);
  // Refusals: invalid, not_found.
  void remove(const Json& body);

 private:
  void load_once();
  void write();

  std::filesystem::path path_;
  std::function<void(std::string_view)> note_;
  std::mutex lock_;
  bool loaded_ = false;
  bool keep_damaged_ = false;  // the file at path_ could not be read: set it aside before writing
  std::vector<Json> entries_;
  std::vector<std::size_t> sizes_;  // compact size of each entry
};

}  // namespace tavik
