// Replays the fuzz harnesses' inputs (the seed corpus and every committed
// finding in fuzz/regressions) through the same entry points as the fuzzers,
// under this build's sanitizers, so that a finding that comes back fails
// `make test`. The entry points throw OracleViolation for a broken promise;
// a memory error aborts the run with the sanitizer's report.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "support/fuzz_entry_points.hpp"
#include "support/xlsx_matrix.hpp"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's allocation hooks (GCC ships no header for them).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*,
                                                                             std::size_t),
                                                         void (*free_hook)(const volatile void*));
#endif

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
    {"xml_part", fuzz::xml_part},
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

#if defined(__SANITIZE_ADDRESS__)
std::atomic<bool> watching{false};
std::atomic<std::size_t> largest_allocation{0};

void on_malloc(const volatile void*, std::size_t size) {
  if (!watching) return;
  std::size_t seen = largest_allocation;
  while (size > seen && !largest_allocation.compare_exchange_weak(seen, size)) {
  }
}
void on_free(const volatile void*) {}
#endif

// A workbook of a few hundred bytes whose sheet declares 120 MiB: the reader
// used to allocate (and zero) the declared size before inflating anything.
TEST(FuzzRegression, TinyArchiveDeclaringAHugeMemberCostsNoMemory) {
#if !defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "needs the allocation hooks of the sanitizer build";
#else
  static const bool hooked = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0;
  ASSERT_TRUE(hooked);
  // The first member's sizes as its headers declare them: a huge size, and
  // also more compressed bytes than the whole archive holds.
  constexpr std::uint32_t kHuge = 120u * 1024 * 1024;
  for (const std::uint32_t compressed : {0u, 131481u}) {
    std::string archive = fuzz::stored_zip(
        {{"xl/sharedStrings.xml", "<sst><si><t>a</t></si></sst>"},
         {"xl/worksheets/sheet1.xml",
          "<worksheet><sheetData><row><c t=\"s\"><v>0</v></c></row></sheetData></worksheet>"}});
    auto put32 = [&](std::size_t at, std::uint32_t value) {
      for (int i = 0; i < 4; ++i) archive[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    put32(22, kHuge);  // local header: uncompressed size
    const std::size_t central = archive.find("PK\x01\x02");
    ASSERT_NE(central, std::string::npos);
    put32(central + 24, kHuge);                            // central directory: uncompressed size
    if (compressed != 0) put32(central + 20, compressed);  // and compressed size

    largest_allocation = 0;
    watching = true;
    try {
      (void)parse_xlsx(archive);
    } catch (const Failure&) {
      // Refusing the archive is as good as reading it; the memory is the point.
    }
    watching = false;
    EXPECT_LT(largest_allocation.load(), 1024u * 1024u)
        << "bytes in one allocation, compressed size " << compressed;
  }
#endif
}

}  // namespace
}  // namespace tavik
