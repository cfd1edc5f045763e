// Replays the fuzz harnesses' inputs (the seed corpus and every committed
// finding in fuzz/regressions) through the same entry points as the fuzzers,
// under this build's sanitizers, so that a finding that comes back fails
// `make test`. The entry points throw OracleViolation for a broken promise;
// a memory error aborts the run with the sanitizer's report.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "../../fuzz/entry_points.hpp"

namespace tavik {
namespace {

namespace fs = std::filesystem;

struct Harness {
  const char* name;
  std::function<void(std::string_view)> run;
};

const Harness kHarnesses[] = {
    {"request_head", fuzz::request_head},
    {"json_body", fuzz::json_body},
    {"xlsx", fuzz::xlsx},
    {"table", fuzz::table},
    {"device_reply", fuzz::device_reply},
};

std::vector<fs::path> inputs_of(const std::string& harness) {
  std::vector<fs::path> files;
  for (const char* folder : {"corpus", "regressions"}) {
    const fs::path dir = fs::path(TAVIK_SOURCE_DIR) / "fuzz" / folder / harness;
    if (!fs::is_directory(dir)) continue;
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string bytes_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(FuzzRegression, EveryCommittedInputPassesItsHarness) {
  for (const Harness& harness : kHarnesses) {
    const auto files = inputs_of(harness.name);
    EXPECT_FALSE(files.empty()) << "no seed corpus for " << harness.name;
    for (const fs::path& file : files) {
      const std::string input = bytes_of(file);
      try {
        harness.run(input);
      } catch (const std::exception& e) {
        ADD_FAILURE() << harness.name << " " << file.parent_path().filename().string() << "/"
                      << file.filename().string() << ": " << e.what();
      }
    }
  }
}

// The reader quotes the bytes it stopped at; a cut multi-byte sequence must
// not leave the message half a character.
TEST(FuzzRegression, JsonErrorMessagesStayText) {
  for (const std::string text : {"{\"a\":1,\xC3\xA9}", "\xE4\xB8", "[\xE4\xB8\xAD]"}) {
    try {
      (void)decode_json(text);
      ADD_FAILURE() << "accepted " << text;
    } catch (const InputFailure& e) {
      EXPECT_TRUE(is_valid_utf8(e.what())) << e.what();
    }
  }
}

// A device that sends a broken header line and closes: the verdict is "not
// HTTP" whether the bytes came in one piece or one by one.
TEST(FuzzRegression, BrokenHeaderVerdictDoesNotDependOnArrival) {
  const std::string reply = "HTTP/1.1 200 OK\r\nno colon here\r\nContent-Type: te";
  auto fault_of = [&](std::size_t piece) {
    HttpReplyReader reader;
    try {
      for (std::size_t at = 0; at < reply.size(); at += piece) {
        if (reader.feed(std::string_view(reply).substr(at, piece))) return std::string("done");
      }
      reader.finish();
      return std::string("done");
    } catch (const ReplyParseError& e) {
      return std::string(e.fault() == ReplyFault::not_http ? "not_http" : "other");
    }
  };
  EXPECT_EQ(fault_of(reply.size()), "not_http");
  EXPECT_EQ(fault_of(1), "not_http");
  EXPECT_EQ(fault_of(7), "not_http");

  // Cut off inside a well-formed header it stays incomplete, the status line
  // without a reason phrase included.
  for (const std::string cut :
       {"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n", "HTTP/1.1 200\r\nA: b"}) {
    for (std::size_t piece : {cut.size(), std::size_t{1}}) {
      HttpReplyReader reader;
      for (std::size_t at = 0; at < cut.size(); at += piece) {
        ASSERT_FALSE(reader.feed(std::string_view(cut).substr(at, piece)));
      }
      try {
        reader.finish();
        ADD_FAILURE() << "finished " << cut;
      } catch (const ReplyParseError& e) {
        EXPECT_EQ(e.fault(), ReplyFault::incomplete) << cut << " in pieces of " << piece;
      }
    }
  }
}

}  // namespace
}  // namespace tavik
