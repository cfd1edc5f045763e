#include "registry/meeting_store.hpp"

#include <algorithm>
#include <random>

#include "common/clock.hpp"
#include "common/convert.hpp"
#include "common/durable_file.hpp"
#include "common/failure.hpp"
#include "common/path_text.hpp"
#include "common/system_error.hpp"
#include "common/text.hpp"
#include "registry/document_file.hpp"

namespace tavik {

namespace {

// Members the store sets itself; a body's values for them are not copied.
constexpr std::string_view kServerMembers[] = {"id",         "name",       "date",
                                               "created_at", "updated_at", "revision"};

bool is_server_member(std::string_view key) {
  return std::find(std::begin(kServerMembers), std::end(kServerMembers), key) !=
         std::end(kServerMembers);
}

[[noreturn]] void refuse(FailureKind reason, const std::string& message) {
  throw DocumentRefusal(reason, message);
}

// The content is the front end's document: only the members whose shape the
// server relies on, or that a front end bug could easily get wrong, are checked.
void check_type(const Json& body, std::string_view key, Json::value_t type, const char* noun) {
  const Json* value = member(body, key);
  if (!value) return;
  const bool fits =
      type == Json::value_t::number_integer ? value->is_number_integer() : value->type() == type;
  if (!fits) refuse(FailureKind::invalid, "会议的 " + std::string(key) + " 必须是" + noun);
}

std::string checked_text(const Json& body, std::string_view key, std::size_t max_chars,
                         const char* label) {
  const Json* value = member(body, key);
  if (!value) return {};
  if (!value->is_string()) refuse(FailureKind::invalid, std::string(label) + "必须是文字");
  std::string text = trim(value->get_ref<const std::string&>());
  if (character_count(text) > max_chars) {
    refuse(FailureKind::invalid,
           std::string(label) + "过长：最多 " + std::to_string(max_chars) + " 个字");
  }
  return text;
}

void refuse_long_cell(const std::string& where) {
  refuse(FailureKind::invalid, "会议的 " + where + " 过长：名单的一格最多 " +
                                   std::to_string(MAX_ROSTER_CELL_CHARS) + " 个字");
}

bool too_long(const Json& cell) {
  return cell.is_string() &&
         character_count(cell.get_ref<const std::string&>()) > MAX_ROSTER_CELL_CHARS;
}

// Every text cell of roster.headers and roster.rows; called once their types are checked.
void check_roster_cells(const Json& roster) {
  if (const Json* headers = member(roster, "headers")) {
    for (std::size_t i = 0; i < headers->size(); ++i) {
      if (too_long((*headers)[i])) refuse_long_cell("roster.headers[" + std::to_string(i) + "]");
    }
  }
  const Json* rows = member(roster, "rows");
  if (!rows) return;
  for (std::size_t r = 0; r < rows->size(); ++r) {
    const Json& row = (*rows)[r];
    if (!row.is_array()) continue;
    for (std::size_t c = 0; c < row.size(); ++c) {
      if (too_long(row[c])) {
        refuse_long_cell("roster.rows[" + std::to_string(r) + "][" + std::to_string(c) + "]");
      }
    }
  }
}

void check_content(const Json& body) {
  check_type(body, "roster", Json::value_t::object, "对象");
  check_type(body, "columns", Json::value_t::object, "对象");
  check_type(body, "template", Json::value_t::object, "对象");
  check_type(body, "header_row", Json::value_t::number_integer, "整数");
  check_type(body, "revision", Json::value_t::number_integer, "整数");
  for (const char* key : {"assignments", "row_changes", "push_results"}) {
    check_type(body, key, Json::value_t::array, "数组");
  }
  if (const Json* roster = member(body, "roster")) {
    for (const char* key : {"headers", "rows"}) {
      const Json* list = member(*roster, key);
      if (list && !list->is_array()) {
        refuse(FailureKind::invalid, "会议的 roster." + std::string(key) + " 必须是数组");
      }
    }
  }
  if (const Json* roster = member(body, "roster")) check_roster_cells(*roster);
  if (const Json* header_row = member(body, "header_row");
      header_row && header_row->get<std::int64_t>() < 0) {
    refuse(FailureKind::invalid, "会议的 header_row 不能是负数");
  }
  if (const Json* template_object = member(body, "template")) check_template_logo(*template_object);
}

std::size_t row_count_of(const Json& meeting) {
  const Json* roster = member(meeting, "roster");
  const Json* rows = roster ? member(*roster, "rows") : nullptr;
  return rows && rows->is_array() ? rows->size() : 0;
}

MeetingSummary summary_of(const Json& meeting) {
  MeetingSummary summary;
  summary.id = text_of_member(meeting, "id");
  summary.name = text_of_member(meeting, "name");
  summary.date = text_of_member(meeting, "date");
  summary.created_at = text_of_member(meeting, "created_at");
  summary.updated_at = text_of_member(meeting, "updated_at");
  const Json* revision = member(meeting, "revision");
  summary.revision = revision && revision->is_number_integer() ? revision->get<std::int64_t>() : 0;
  summary.row_count = row_count_of(meeting);
  return summary;
}

}  // namespace

bool is_meeting_id(std::string_view text) {
  return text.size() == 16 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

void check_template_logo(const Json& template_object) {
  const Json* logo = member(template_object, "logo");
  if (!logo) return;
  if (!logo->is_string()) refuse(FailureKind::invalid, "Logo 必须是图片的 data URL 文字");
  const std::size_t size = logo->get_ref<const std::string&>().size();
  if (size > MAX_LOGO_BYTES) {
    refuse(FailureKind::too_large, "Logo 过大：" + size_text(size) + "，最多 " +
                                       size_text(MAX_LOGO_BYTES) + "，请换一张小一些的图片");
  }
}

MeetingStore::MeetingStore(std::filesystem::path folder, std::function<void(std::string_view)> note)
    : folder_(std::move(folder)), note_(std::move(note)) {}

std::filesystem::path MeetingStore::file_of(std::string_view id) const {
  return folder_ / (std::string(id) + ".json");
}

void MeetingStore::load_once() {
  if (loaded_) return;
  namespace fs = std::filesystem;
  std::error_code ec;
  // No folder yet (nothing at its name, not even a link): no meetings.
  if (!fs::exists(fs::symlink_status(folder_, ec))) {
    loaded_ = true;
    return;
  }
  fs::directory_iterator entries(folder_, ec);
  if (const std::error_code open_error = ec) {
    // Left unloaded, so that the next request looks again once it is repaired;
    // an empty list would look as if every meeting were gone.
    const fs::file_status status = fs::symlink_status(folder_, ec);
    std::error_code target_ec;
    std::string reason;
    if (fs::is_symlink(status) && !fs::exists(fs::status(folder_, target_ec))) {
      reason = "是一个指向不存在位置的链接";
    } else if (!fs::is_directory(fs::status(folder_, target_ec))) {
      reason = "不是文件夹";
    } else {
      reason = "无法打开（" + file_error_reason(platform::file_error_of(open_error)) + "）";
    }
    throw InternalFailure("无法读取会议列表：数据文件夹中的 " + path_utf8(folder_.filename()) +
                          " " + reason);
  }
  loaded_ = true;
  for (const auto& entry : entries) {
    const std::filesystem::path path = entry.path();
    const std::string id = path_utf8(path.stem());
    // Temporary files of an interrupted save, and anything else put there, are not meetings.
    if (path.extension() != ".json" || !is_meeting_id(id)) continue;
    std::string reason;
    try {
      const std::optional<std::string> bytes = read_whole_file(path);
      if (!bytes) throw InternalFailure("无法打开");
      const Json meeting = parse_document(*bytes);
      if (!meeting.is_object()) throw InternalFailure("内容不是 JSON 对象");
      if (text_of_member(meeting, "id") != id) throw InternalFailure("文件名与会议编号不一致");
      index_[id] = summary_of(meeting);
      continue;
    } catch (const std::exception& e) {
      reason = e.what();
    }
    damaged_.insert(id);
    if (note_) {
      note_("会议文件 " + path_utf8(path.filename()) + " 无法读取，未列出（文件保持原样）：" +
            reason);
    }
  }
}

std::string MeetingStore::new_id() const {
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  static constexpr char kDigits[] = "0123456789abcdef";
  for (;;) {
    std::uint64_t bits = generator();
    std::string id(16, '0');
    for (char& c : id) {
      c = kDigits[bits & 0xF];
      bits >>= 4;
    }
    std::error_code ec;
    // A damaged file keeps its name: a new meeting never takes it over.
    if (!index_.contains(id) && !damaged_.contains(id) && !std::filesystem::exists(file_of(id), ec))
      return id;
  }
}

MeetingListing MeetingStore::list() {
  std::lock_guard guard(lock_);
  load_once();
  MeetingListing listing;
  for (const auto& [id, summary] : index_) listing.meetings.push_back(summary);
  std::stable_sort(listing.meetings.begin(), listing.meetings.end(),
                   [](const MeetingSummary& a, const MeetingSummary& b) {
                     if (a.updated_at != b.updated_at) return a.updated_at > b.updated_at;
                     return a.save_sequence > b.save_sequence;
                   });
  for (const std::string& id : damaged_) listing.damaged.push_back(id + ".json");
  return listing;
}

std::string MeetingStore::get(std::string_view id) {
  if (!is_meeting_id(id)) refuse(FailureKind::invalid, "会议编号无效");
  std::lock_guard guard(lock_);
  load_once();
  if (damaged_.contains(id)) {
    throw InternalFailure("会议文件 " + std::string(id) + ".json 已损坏，无法打开");
  }
  if (!index_.contains(id)) refuse(FailureKind::not_found, "会议不存在");
  std::optional<std::string> bytes = read_whole_file(file_of(id));
  // Written by this store as compact JSON; checked again because the reply
  // carries the text as it is.
  if (!bytes || !is_valid_utf8(*bytes) || !Json::accept(*bytes)) {
    throw InternalFailure("会议文件 " + std::string(id) + ".json 无法读取或已损坏");
  }
  return std::move(*bytes);
}

MeetingSummary MeetingStore::save(const Json& body) {
  // Everything about the body alone is checked before the lock is taken.
  std::string id;
  // Only an absent id, null or "" asks for a new meeting: 0, false, [] or {}
  // are ids of the wrong type, not requests to create one.
  if (const Json* given = member(body, "id"); given && !given->is_null()) {
    if (!given->is_string()) refuse(FailureKind::invalid, "会议编号无效");
    const std::string& text = given->get_ref<const std::string&>();
    if (!text.empty() && !is_meeting_id(text)) refuse(FailureKind::invalid, "会议编号无效");
    id = text;
  }
  std::string name = checked_text(body, "name", MAX_MEETING_NAME_CHARS, "会议名称");
  if (name.empty()) name = DEFAULT_MEETING_NAME;
  const std::string date = checked_text(body, "date", MAX_MEETING_DATE_CHARS, "会议日期");
  check_content(body);
  const Json* expected_revision = member(body, "revision");
  const std::string now = timestamp_text();

  std::lock_guard guard(lock_);
  load_once();
  std::string created_at = now;
  std::int64_t revision = 1;
  if (id.empty()) {
    if (index_.size() >= MAX_MEETINGS) {
      refuse(FailureKind::conflict,
             "会议数量已达上限（" + std::to_string(MAX_MEETINGS) + " 个），请先删除不再需要的会议");
    }
    id = new_id();
  } else {
    const auto stored = index_.find(id);
    if (stored == index_.end()) refuse(FailureKind::not_found, "会议不存在");
    if (expected_revision && expected_revision->get<std::int64_t>() != stored->second.revision) {
      refuse(FailureKind::conflict, "会议已在别处修改过（第 " +
                                        std::to_string(stored->second.revision) +
                                        " 版），请重新打开后再保存");
    }
    created_at = stored->second.created_at;
    revision = stored->second.revision + 1;
  }

  Json meeting = Json::object();
  meeting["id"] = id;
  meeting["name"] = name;
  meeting["date"] = date;
  meeting["created_at"] = created_at;
  meeting["updated_at"] = now;
  meeting["revision"] = revision;
  for (auto it = body.begin(); it != body.end(); ++it) {
    if (!is_server_member(it.key())) meeting[it.key()] = it.value();
  }
  const std::string text = json_bytes(meeting);
  if (text.size() > MAX_MEETING_BYTES) {
    refuse(FailureKind::too_large, "会议内容过大：" + size_text(text.size()) + "，一个会议最多 " +
                                       size_text(MAX_MEETING_BYTES));
  }
  // What is acknowledged must load again: the stored form, with the members
  // the store adds, is held to the limits the list and a restart read it with.
  try {
    check_value_counts(text, MAX_DOCUMENT_MEMBERS, MAX_DOCUMENT_VALUES);
  } catch (const InputFailure& e) {
    refuse(FailureKind::invalid,
           std::string("会议无法保存：加上服务器记录的 id、name、date、created_at、updated_at、"
                       "revision 之后，") +
               e.what());
  }
  write_file_durably(file_of(id), folder_ / (id + ".tmp"), text, "无法保存会议：");
  MeetingSummary summary = summary_of(meeting);
  summary.save_sequence = ++saves_;
  index_[id] = summary;
  return summary;
}

void MeetingStore::remove(std::string_view id) {
  if (!is_meeting_id(id)) refuse(FailureKind::invalid, "会议编号无效");
  std::lock_guard guard(lock_);
  load_once();
  const auto stored = index_.find(id);
  // A damaged file is never in the index, so it is never removed from here.
  if (stored == index_.end()) refuse(FailureKind::not_found, "会议不存在");
  remove_file_durably(file_of(id), "无法删除会议：");
  index_.erase(stored);
}

}  // namespace tavik
