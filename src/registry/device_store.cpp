#include "registry/device_store.hpp"

#include <fstream>
#include <iterator>
#include <sstream>

#include "common/clock.hpp"
#include "common/convert.hpp"
#include "common/durable_file.hpp"
#include "common/failure.hpp"
#include "common/ip_address.hpp"
#include "common/path_text.hpp"
#include "common/text.hpp"
#include "platform/line_ending.hpp"

namespace tavik {

namespace {

constexpr const char* DEFAULT_GROUP = "默认分组";

// Registry files are flat; a deeper document is refused like any malformed one.
constexpr std::size_t MAX_FILE_DEPTH = 512;

// The registry is a text file a user may open in the system's own editor, so
// its lines end as that system's files do. Every line break of the indented
// text is one; line breaks inside strings are escaped.
std::string with_native_line_endings(std::string text) {
  const std::string_view ending = platform::native_line_ending();
  if (ending == "\n") return text;
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (const char c : text) {
    if (c == '\n')
      out += ending;
    else
      out += c;
  }
  return out;
}

std::string upper_key(std::string_view key) {
  return to_upper(trim(key));
}

// Expects upper to come from upper_key. A key of " ab12 " arrives as AB12 and also finds a record
// stored as Ab12, because the stored ID is upper-cased here too.
bool matches_key(const Json& record, const std::string& upper, std::string_view raw) {
  return to_upper(text_of_member(record, "device_id")) == upper ||
         text_of_member(record, "ip") == raw;
}

struct TextMember {
  const char* key;
  const char* label;
};

constexpr TextMember kTextMembers[] = {
    {"device_id", "设备 ID（device_id）"},
    {"name", "设备名称（name）"},
    {"group", "分组（group）"},
};

std::size_t characters(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

}  // namespace

std::optional<std::string> device_text_refusal(const Json& data) {
  for (const TextMember& text_member : kTextMembers) {
    const Json* value = member(data, text_member.key);
    if (!value || value->is_null()) continue;
    // Counted as upsert stores it: the text of the value, trimmed.
    if (characters(trim(text_of(*value))) > MAX_DEVICE_TEXT_CHARS) {
      return std::string(text_member.label) + "过长：最多 " +
             std::to_string(MAX_DEVICE_TEXT_CHARS) + " 个字";
    }
  }
  return std::nullopt;
}

DeviceStore::DeviceStore(std::filesystem::path path) : path_(std::move(path)) {
  load();
}

void DeviceStore::load() {
  std::lock_guard guard(lock_);
  devices_.clear();
  encoded_.reset();
  load_notice_.clear();
  aside_pending_ = false;
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(path_, ec))) return;
  std::ifstream in(path_, std::ios::binary);
  std::string bytes;
  if (in) bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (!in.bad() && in.is_open() && load_records(bytes)) return;
  devices_.clear();
  // A file that holds nothing is no list to lose.
  if (in.is_open() && !in.bad() && trim(bytes).empty()) return;
  aside_pending_ = true;
  set_aside();
}

// Reads the records of a file; false when it is no registry (not UTF-8, not
// JSON, not an object, or a "devices" member that is no list).
bool DeviceStore::load_records(const std::string& bytes) {
  if (!is_valid_utf8(bytes)) return false;
  Json document;
  try {
    // A leading byte-order mark is refused by the reader itself. Values a
    // user may add by hand (NaN, Infinity, 1e400) are read as in device
    // documents instead of costing the whole list.
    document = parse_json_text(bytes, {.allow_nonfinite = true, .max_depth = MAX_FILE_DEPTH});
  } catch (const Failure&) {
    return false;
  }
  if (!document.is_object()) return false;
  const Json* list = member(document, "devices");
  if (!list) return true;
  if (!list->is_array()) return false;
  for (const auto& item : *list) {
    if (item.is_object()) devices_.push_back(item);
  }
  return true;
}

// Copies a registry file that cannot be read to
// "devices.unreadable-YYYYMMDD-HHMMSS.json" beside it, before anything can
// replace it: the list starts empty, and the next change would otherwise
// overwrite the only copy of every device in it. A copy with the same bytes
// made by an earlier start is used again.
void DeviceStore::set_aside() {
  namespace fs = std::filesystem;
  const fs::path folder = path_.parent_path();
  const std::string prefix = path_utf8(path_.stem()) + ".unreadable-";
  const std::string extension = path_utf8(path_.extension());
  std::string reason;
  try {
    std::ifstream in(path_, std::ios::binary);
    if (!in) throw std::runtime_error("文件无法打开");
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) throw std::runtime_error("文件无法读取");
    fs::path copy;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder.empty() ? "." : folder, ec)) {
      const std::string name = path_utf8(entry.path().filename());
      if (!name.starts_with(prefix) || !name.ends_with(extension)) continue;
      if (!entry.is_regular_file(ec) || entry.file_size(ec) != bytes.size()) continue;
      std::ifstream old(entry.path(), std::ios::binary);
      if (std::string{std::istreambuf_iterator<char>(old), std::istreambuf_iterator<char>()} ==
          bytes) {
        copy = entry.path();
        break;
      }
    }
    if (copy.empty()) {
      const std::string stamp = file_stamp_text();
      copy = folder / path_from_utf8(prefix + stamp + extension);
      for (int n = 2; fs::exists(fs::symlink_status(copy, ec)); ++n) {
        copy = folder / path_from_utf8(prefix + stamp + "-" + std::to_string(n) + extension);
      }
      fs::path temporary = copy;
      temporary.replace_extension(".tmp");
      write_file_durably(copy, temporary, bytes, "");
    }
    aside_pending_ = false;
    load_notice_ = "注意：设备列表文件 " + path_utf8(path_.filename()) +
                   " 无法读取，已原样另存为 " + path_utf8(copy.filename()) +
                   "（在数据文件夹中），设备列表暂时为空；恢复方法见 README";
  } catch (const std::exception& e) {
    reason = e.what();
    load_notice_ = "注意：设备列表文件 " + path_utf8(path_.filename()) +
                   " 无法读取，也无法另存一份（" + reason +
                   "）；为免丢失其中的设备，在移走或修复该文件之前不会保存任何修改";
  }
}

void DeviceStore::save() {
  std::lock_guard guard(lock_);
  if (aside_pending_) {
    set_aside();
    if (aside_pending_) {
      throw InternalFailure("无法保存设备列表：原有的 " + path_utf8(path_.filename()) +
                            " 无法读取，也无法另存一份；为免丢失其中的设备，请先移走或修复该文件");
    }
  }
  Json document = Json::object();
  document["version"] = 1;
  document["updated_at"] = timestamp_text();
  document["devices"] = Json::array();
  for (const auto& record : devices_) document["devices"].push_back(record);

  std::filesystem::path temporary = path_;
  temporary.replace_extension(".tmp");
  write_file_durably(path_, temporary, with_native_line_endings(json_indented(document)),
                     "无法保存设备列表：");
}

std::vector<Json> DeviceStore::all() const {
  std::lock_guard guard(lock_);
  return devices_;
}

std::shared_ptr<const std::string> DeviceStore::all_encoded() const {
  std::lock_guard guard(lock_);
  if (!encoded_) {
    std::string text = "[";
    for (const auto& record : devices_) {
      // The opening bracket alone is one byte, so a longer text means a record has already been
      // added.
      if (text.size() > 1) text += ',';
      text += json_bytes(record);
    }
    text += ']';
    encoded_ = std::make_shared<const std::string>(std::move(text));
  }
  // A caller may go on using this text after a change: the reset drops only the store's own
  // reference.
  return encoded_;
}

std::optional<Json> DeviceStore::get(std::string_view key) const {
  const std::string upper = upper_key(key);
  std::lock_guard guard(lock_);
  for (const auto& record : devices_) {
    if (matches_key(record, upper, key)) return record;
  }
  return std::nullopt;
}

bool DeviceStore::remove(std::string_view key) {
  const std::string upper = upper_key(key);
  std::lock_guard guard(lock_);
  const auto before = devices_.size();
  std::erase_if(devices_, [&](const Json& record) { return matches_key(record, upper, key); });
  // With no match the list is unchanged, so the cached text stays and no file is written.
  if (devices_.size() == before) return false;
  encoded_.reset();
  save();
  return true;
}

Json DeviceStore::upsert(const Json& data) {
  if (const auto refusal = device_text_refusal(data)) throw InputFailure(*refusal);
  const std::string id = to_upper(trim(text_of_member(data, "device_id")));
  const std::string ip = trim(text_of_member(data, "ip"));
  if (ip.empty()) throw InputFailure("缺少设备 IP");
  require_ip_address(ip);
  const std::string now = timestamp_text();

  std::lock_guard guard(lock_);
  encoded_.reset();
  Json* target = nullptr;
  for (auto& record : devices_) {
    const bool same_id = !id.empty() && to_upper(text_of_member(record, "device_id")) == id;
    const Json* stored_ip = member(record, "ip");
    const bool same_ip =
        stored_ip && stored_ip->is_string() && stored_ip->get_ref<const std::string&>() == ip;
    if (same_id || same_ip) {
      target = &record;
      break;
    }
  }
  if (!target) {
    Json record = Json::object();
    record["device_id"] = id.empty() ? "IP-" + ip : id;
    record["ip"] = ip;
    record["name"] = id.empty() ? ip : id;
    record["group"] = DEFAULT_GROUP;
    record["created_at"] = now;
    devices_.push_back(std::move(record));
    target = &devices_.back();
  }
  for (const char* key : {"device_id", "ip", "name", "group"}) {
    const Json* value = member(data, key);
    if (!value || (value->is_string() && value->get_ref<const std::string&>().empty())) continue;
    std::string text = trim(text_of(*value));
    (*target)[key] = std::string_view(key) == "device_id" ? to_upper(text) : std::move(text);
  }
  (*target)["updated_at"] = now;
  Json copy = *target;
  save();
  return copy;
}

}  // namespace tavik
