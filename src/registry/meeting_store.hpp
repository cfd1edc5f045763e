#pragma once
// Meetings the designer keeps on the server: one file per meeting,
// data/meetings/{id}.json, replaced whole on every save.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "registry/document_refusal.hpp"

namespace tavik {

inline constexpr std::size_t MAX_MEETING_BYTES = 8 * 1024 * 1024;  // one meeting, as stored
inline constexpr std::size_t MAX_LOGO_BYTES = 2 * 1024 * 1024;     // the logo's data URL text
inline constexpr std::size_t MAX_MEETINGS = 200;
inline constexpr std::size_t MAX_MEETING_NAME_CHARS = 100;
inline constexpr std::size_t MAX_MEETING_DATE_CHARS = 40;
// Longest text of one roster cell (header or row) a save may keep: names,
// titles and companies need far less, and the roster is drawn on every sign.
inline constexpr std::size_t MAX_ROSTER_CELL_CHARS = 1000;
inline constexpr std::string_view DEFAULT_MEETING_NAME = "未命名会议";

// Sixteen lower-case hexadecimal digits: the only IDs the store hands out,
// and the only text that ever becomes part of a meeting's file name.
bool is_meeting_id(std::string_view text);

// Throws DocumentRefusal (invalid, too_large) when a template object (of a
// meeting or of the shared list) has a logo that is not text or is too large.
void check_template_logo(const Json& template_object);

struct MeetingSummary {
  std::string id;
  std::string name;
  std::string date;
  std::string created_at;
  std::string updated_at;
  std::int64_t revision = 0;
  std::size_t row_count = 0;
  // Order of the saves made since start (0 for meetings only read from
  // disk): timestamps have whole seconds, and the list must still show the
  // meeting saved last first.
  std::uint64_t save_sequence = 0;
};

struct MeetingListing {
  std::vector<MeetingSummary> meetings;  // most recently saved first
  std::vector<std::string> damaged;      // file names of meeting files that cannot be read
};

class MeetingStore {
 public:
  // The folder is read on first use, not here, so that start-up stays quick
  // however many meetings there are. note receives one line for each
  // meeting file that cannot be read.
  explicit MeetingStore(std::filesystem::path folder,
                        std::function<void(std::string_view)> note = {});

  MeetingListing list();
  // The stored meeting as compact JSON text. Refusals: invalid, not_found;
  // a file that cannot be read any more is an InternalFailure.
  std::string get(std::string_view id);
  // Creates a meeting (no id in the body) or replaces one (its id), and
  // returns its summary. Refusals: invalid, not_found, conflict (a stale
  // revision, or MAX_MEETINGS reached), too_large.
  MeetingSummary save(const Json& body);
  // Refusals: invalid, not_found.
  void remove(std::string_view id);

  const std::filesystem::path& folder() const { return folder_; }

 private:
  void load_once();
  std::filesystem::path file_of(std::string_view id) const;
  std::string new_id() const;

  std::filesystem::path folder_;
  std::function<void(std::string_view)> note_;
  std::mutex lock_;
  bool loaded_ = false;
  std::map<std::string, MeetingSummary, std::less<>> index_;
  std::set<std::string, std::less<>> damaged_;  // IDs whose files could not be read
  std::uint64_t saves_ = 0;
};

}  // namespace tavik
