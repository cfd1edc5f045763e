#pragma once
// Reading the front end's saved documents (meetings, templates): JSON text
// from outside, bounded before it is built. They are written and removed with
// common/durable_file, like the registry.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"

namespace tavik {

// Most members one object of a saved document may have. Inserting a member
// into an ordered object searches the members already there, so an object of
// a million members (an 8 MiB body holds that many) would take minutes to
// build; counted first, in one linear pass, it is refused at once. The
// documents keep their long lists (roster rows, assignments) in arrays.
inline constexpr std::size_t MAX_DOCUMENT_MEMBERS = 1000;

// Most values (members and elements, containers included) of one saved
// document: a bound on the memory one request can make the server build.
// A 5000-row roster of 20 columns holds about 105 000.
inline constexpr std::size_t MAX_DOCUMENT_VALUES = 500000;

// Deepest nesting accepted in a saved document.
inline constexpr std::size_t MAX_DOCUMENT_DEPTH = 64;

// Parses JSON text from a request or a saved file: strict UTF-8, at most
// MAX_DOCUMENT_DEPTH deep, MAX_DOCUMENT_MEMBERS members in every object and
// MAX_DOCUMENT_VALUES values. Failures are InputFailures with a message for
// the user.
Json parse_document(std::string_view text);

// Throws InputFailure when some object of the JSON text has more than
// max_members members or the text has more than max_values values.
// Malformed text is left for the parser to report.
void check_value_counts(std::string_view text, std::size_t max_members, std::size_t max_values);

// Whole file contents, or nothing when the file cannot be opened.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

// Number of characters (code points) of UTF-8 text.
std::size_t character_count(std::string_view text);

// Size in bytes as the user reads it: "8.5 MiB", "730 KiB", "12 bytes".
std::string size_text(std::size_t bytes);

}  // namespace tavik
