/*
 * Keeps the device records in memory and writes the whole list back to the JSON file after a
 * change. The constructor fills devices_ from path_; upsert and remove alter it under lock_, drop
 * the cached text in encoded_ and call save before letting go of the lock, so the file follows
 * memory in the order of the changes. Readers get copies or a shared immutable text and need no
 * lock to use the result.
 */
#include "registry/device_store.hpp"

#include <fstream>
#include <iterator>
#include <sstream>

#include "common/clock.hpp"
#include "common/convert.hpp"
#include "common/durable_file.hpp"
#include "common/failure.hpp"
#include "common/ip_address.hpp"
#include "common/text.hpp"

namespace tavik {

namespace {

constexpr const char* DEFAULT_GROUP = "默认分组";

// Registry files are flat; a deeper document is refused like any malformed one.
constexpr std::size_t MAX_FILE_DEPTH = 512;

std::string upper_key(std::string_view key) {
  return to_upper(trim(key));
}

// Expects upper to come from upper_key. A key of " ab12 " arrives as AB12 and also finds a record
// stored as Ab12, because the stored ID is upper-cased here too.
bool matches_key(const Json& record, const std::string& upper, std::string_view raw) {
  return to_upper(text_of_member(record, "device_id")) == upper ||
         text_of_member(record, "ip") == raw;
}

}  // namespace

DeviceStore::DeviceStore(std::filesystem::path path) : path_(std::move(path)) {
  load();
}

void DeviceStore::load() {
  std::lock_guard guard(lock_);
  devices_.clear();
  encoded_.reset();
  std::ifstream in(path_, std::ios::binary);
  if (!in) return;
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad() || !is_valid_utf8(bytes)) return;
  Json document;
  try {
    // A leading byte-order mark is refused by the reader itself.
    document = parse_json_text(bytes, {.allow_nonfinite = false, .max_depth = MAX_FILE_DEPTH});
  } catch (const Failure&) {
    return;
  }
  if (!document.is_object()) return;
  const Json* list = member(document, "devices");
  if (!list || !list->is_array()) return;
  for (const auto& item : *list) {
    // upsert assigns members by key, which throws on a JSON string or number, so only objects may
    // enter devices_.
    if (item.is_object()) devices_.push_back(item);
  }
}

void DeviceStore::save() {
  // upsert and remove call this with lock_ already held; the mutex must stay recursive or they
  // would deadlock here.
  std::lock_guard guard(lock_);
  Json document = Json::object();
  document["version"] = 1;
  document["updated_at"] = timestamp_text();
  document["devices"] = Json::array();
  for (const auto& record : devices_) document["devices"].push_back(record);

  std::filesystem::path temporary = path_;
  temporary.replace_extension(".tmp");
  write_file_durably(path_, temporary, json_indented(document), "无法保存设备列表：");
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
    // get_ref throws on a stored value that is not a string, hence the type test before it.
    const bool same_ip =
        stored_ip && stored_ip->is_string() && stored_ip->get_ref<const std::string&>() == ip;
    if (same_id || same_ip) {
      target = &record;
      break;
    }
  }
  if (!target) {
    Json record = Json::object();
    // A later upsert with the same IP and a real device_id finds this record by its IP, and the
    // loop below replaces the placeholder.
    record["device_id"] = id.empty() ? "IP-" + ip : id;
    record["ip"] = ip;
    record["name"] = id.empty() ? ip : id;
    record["group"] = DEFAULT_GROUP;
    record["created_at"] = now;
    devices_.push_back(std::move(record));
    // Taken only after push_back, which may move the records in memory.
    target = &devices_.back();
  }
  for (const char* key : {"device_id", "ip", "name", "group"}) {
    const Json* value = member(data, key);
    // An absent or empty member keeps the stored value, so a partial update cannot blank a name or
    // group.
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
