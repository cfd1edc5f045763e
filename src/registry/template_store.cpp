#include "registry/template_store.hpp"

#include <numeric>

#include "common/clock.hpp"
#include "common/convert.hpp"
#include "common/durable_file.hpp"
#include "common/failure.hpp"
#include "common/path_text.hpp"
#include "common/text.hpp"
#include "platform/file_error.hpp"
#include "registry/document_file.hpp"
#include "registry/meeting_store.hpp"

namespace tavik {

namespace {

[[noreturn]] void refuse(FailureKind reason, const std::string& message) {
  throw DocumentRefusal(reason, message);
}

std::string template_name(const Json& body) {
  const Json* value = member(body, "name");
  if (!value || !value->is_string()) refuse(FailureKind::invalid, "缺少模板名称");
  std::string name = trim(value->get_ref<const std::string&>());
  if (name.empty()) refuse(FailureKind::invalid, "缺少模板名称");
  if (character_count(name) > MAX_TEMPLATE_NAME_CHARS) {
    refuse(FailureKind::invalid,
           "模板名称过长：最多 " + std::to_string(MAX_TEMPLATE_NAME_CHARS) + " 个字");
  }
  return name;
}

// templates.json as written: its object, version, updated_at and list, then
// the entries, each within MAX_TEMPLATE_VALUES and two levels deeper than a
// template in a request body.
constexpr std::size_t kFileValues = MAX_TEMPLATES * MAX_TEMPLATE_VALUES + 4;
constexpr std::size_t kFileDepth = MAX_DOCUMENT_DEPTH + 2;

Json parse_templates_file(std::string_view text) {
  if (!is_valid_utf8(text)) throw InputFailure("内容不是有效的 UTF-8 文本");
  check_value_counts(text, MAX_DOCUMENT_MEMBERS, kFileValues);
  return parse_json_text(text, {.allow_nonfinite = false, .max_depth = kFileDepth});
}

std::string damaged_copy_name(const std::filesystem::path& path) {
  std::string stamp = timestamp_text();
  std::erase(stamp, ':');
  return path_utf8(path.stem()) + ".damaged-" + stamp + path_utf8(path.extension());
}

}  // namespace

TemplateStore::TemplateStore(std::filesystem::path path, std::function<void(std::string_view)> note)
    : path_(std::move(path)), note_(std::move(note)) {}

void TemplateStore::load_once() {
  if (loaded_) return;
  loaded_ = true;
  const std::optional<std::string> bytes = read_whole_file(path_);
  if (!bytes) return;  // no file yet
  try {
    const Json document = parse_templates_file(*bytes);
    const Json* list = member(document, "templates");
    if (!document.is_object() || !list || !list->is_array()) {
      throw InternalFailure("没有模板列表");
    }
    for (const Json& entry : *list) {
      if (!entry.is_object()) continue;
      entries_.push_back(entry);
      sizes_.push_back(json_bytes(entry).size());
    }
  } catch (const std::exception& e) {
    entries_.clear();
    sizes_.clear();
    keep_damaged_ = true;
    if (note_) {
      note_("模板文件 " + path_utf8(path_.filename()) + " 无法读取，模板列表暂为空（" + e.what() +
            "）；下次保存模板前它会改名保留");
    }
  }
}

void TemplateStore::write() {
  if (keep_damaged_) {
    const std::filesystem::path aside =
        path_.parent_path() / path_from_utf8(damaged_copy_name(path_));
    std::error_code ec;
    std::filesystem::rename(path_, aside, ec);
    if (ec && std::filesystem::exists(path_)) {
      throw InternalFailure("无法保存模板：损坏的 " + path_utf8(path_.filename()) +
                            " 无法改名保留（" + platform::file_error_of(ec).system_text + "）");
    }
    if (!ec && note_) note_("损坏的模板文件已改名保留为 " + path_utf8(aside.filename()));
    keep_damaged_ = false;
  }
  Json document = Json::object();
  document["version"] = 1;
  document["updated_at"] = timestamp_text();
  document["templates"] = Json::array();
  for (const Json& entry : entries_) document["templates"].push_back(entry);
  std::filesystem::path temporary = path_;
  temporary.replace_extension(".tmp");
  write_file_durably(path_, temporary, json_indented(document), "无法保存模板：");
}

std::string TemplateStore::all_encoded() {
  std::lock_guard guard(lock_);
  load_once();
  std::string text = "[";
  for (const Json& entry : entries_) {
    if (text.size() > 1) text += ',';
    text += json_bytes(entry);
  }
  text += ']';
  return text;
}

SavedTemplate TemplateStore::save(const Json& body) {
  const std::string name = template_name(body);
  const Json* template_object = member(body, "template");
  if (!template_object || !template_object->is_object()) {
    refuse(FailureKind::invalid, "模板内容 template 必须是对象");
  }
  check_template_logo(*template_object);
  Json entry = Json::object();
  entry["name"] = name;
  entry["template"] = *template_object;
  entry["updated_at"] = timestamp_text();
  const std::string stored = json_bytes(entry);
  const std::size_t size = stored.size();
  if (size > MAX_TEMPLATE_BYTES) {
    refuse(FailureKind::too_large,
           "模板过大：" + size_text(size) + "，一个模板最多 " + size_text(MAX_TEMPLATE_BYTES));
  }
  // Counted as the file is read again, per template: so every template that
  // is acknowledged loads after a restart, however many there are.
  try {
    check_value_counts(stored, MAX_DOCUMENT_MEMBERS, MAX_TEMPLATE_VALUES);
  } catch (const InputFailure& e) {
    refuse(FailureKind::invalid, std::string("模板无法保存：加上名称和保存时间之后，") + e.what());
  }

  std::lock_guard guard(lock_);
  load_once();
  std::size_t at = 0;
  while (at < entries_.size() && text_of_member(entries_[at], "name") != name) ++at;
  const bool added = at == entries_.size();
  if (added && entries_.size() >= MAX_TEMPLATES) {
    refuse(FailureKind::conflict,
           "模板数量已达上限（" + std::to_string(MAX_TEMPLATES) + " 个），请先删除不再需要的模板");
  }
  const std::size_t others =
      std::accumulate(sizes_.begin(), sizes_.end(), std::size_t{0}) - (added ? 0 : sizes_[at]);
  if (others + size > MAX_TEMPLATES_TOTAL_BYTES) {
    refuse(FailureKind::too_large, "模板总量过大：最多 " + size_text(MAX_TEMPLATES_TOTAL_BYTES) +
                                       "，请删除一些带 Logo 的模板或换用小一些的 Logo");
  }
  const std::vector<Json> before = entries_;
  const std::vector<std::size_t> sizes_before = sizes_;
  if (added) {
    entries_.push_back(entry);
    sizes_.push_back(size);
  } else {
    entries_[at] = entry;
    sizes_[at] = size;
  }
  try {
    write();
  } catch (...) {
    // The list in memory stays what the file holds.
    entries_ = before;
    sizes_ = sizes_before;
    throw;
  }
  return {name, entry["updated_at"].get<std::string>(), entries_.size()};
}

void TemplateStore::remove(const Json& body) {
  const std::string name = template_name(body);
  std::lock_guard guard(lock_);
  load_once();
  std::size_t at = 0;
  while (at < entries_.size() && text_of_member(entries_[at], "name") != name) ++at;
  if (at == entries_.size()) refuse(FailureKind::not_found, "模板不存在");
  const Json removed = entries_[at];
  const std::size_t removed_size = sizes_[at];
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(at));
  sizes_.erase(sizes_.begin() + static_cast<std::ptrdiff_t>(at));
  try {
    write();
  } catch (...) {
    entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(at), removed);
    sizes_.insert(sizes_.begin() + static_cast<std::ptrdiff_t>(at), removed_size);
    throw;
  }
}

}  // namespace tavik
