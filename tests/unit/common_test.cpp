#include <gtest/gtest.h>
#include <unicode/utf8.h>

#include <utility>

#include "common/ascii.hpp"
#include "common/clock.hpp"
#include "common/convert.hpp"
#include "common/failure.hpp"
#include "common/ip_address.hpp"
#include "common/json.hpp"
#include "common/text.hpp"

namespace tavik {
namespace {

TEST(JsonBytes, WritesCompactFormWithExactEscapes) {
  Json v = Json::object();
  v["ok"] = true;
  v["text"] = std::string("a\"b\\c/\b\f\n\r\t\x01\x1f\x7f名");
  v["float"] = 4.0;
  v["small"] = 0.1;
  v["int"] = -3;
  v["list"] = Json::array({nullptr, false});
  EXPECT_EQ(
      json_bytes(v),
      "{\"ok\":true,\"text\":\"a\\\"b\\\\c/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f名\",\"float\":4.0,"
      "\"small\":0.1,\"int\":-3,\"list\":[null,false]}");
}

TEST(JsonRead, DuplicateKeyKeepsFirstPlaceAndLastValue) {
  Json v = parse_json_text(" {\"a\":1,\"b\":2,\"a\":3} ");
  EXPECT_EQ(json_bytes(v), "{\"a\":3,\"b\":2}");
}

TEST(JsonRead, NonFiniteLiteralsOnlyWhenAllowed) {
  EXPECT_THROW(parse_json_text("{\"a\":NaN}"), InputFailure);
  Json v =
      parse_json_text("{\"s\":\"NaN null\",\"a\":NaN,\"n\":null,\"b\":-Infinity,\"c\":[Infinity]}",
                      {.allow_nonfinite = true});
  EXPECT_EQ(v["s"], "NaN null");
  EXPECT_TRUE(std::isnan(v["a"].get<double>()));
  EXPECT_TRUE(v["n"].is_null());
  EXPECT_EQ(v["b"].get<double>(), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(v["c"][0].get<double>(), std::numeric_limits<double>::infinity());

  // Literals beyond the double range are infinities for device documents.
  Json big = parse_json_text(
      "{\"a\":1e400,\"b\":-1e400,\"c\":[12,-0.5e3],\"d\":" + std::string(400, '9') + "}",
      {.allow_nonfinite = true});
  EXPECT_EQ(big["a"].get<double>(), std::numeric_limits<double>::infinity());
  EXPECT_EQ(big["b"].get<double>(), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(json_bytes(big["c"]), "[12,-500.0]");
  EXPECT_EQ(big["d"].get<double>(), std::numeric_limits<double>::infinity());
  EXPECT_THROW(parse_json_text("{\"a\":1e400}"), InputFailure);
}

TEST(JsonRead, RefusesDeepNestingAndMalformedText) {
  EXPECT_THROW(parse_json_text(std::string(100, '[') + std::string(100, ']')), InputFailure);
  EXPECT_NO_THROW(parse_json_text(std::string(10, '[') + std::string(10, ']')));
  EXPECT_THROW(parse_json_text("   "), InputFailure);
  EXPECT_THROW(parse_json_text("\xEF\xBB\xBF{}"), InputFailure);
}

TEST(Conversions, TextOf) {
  EXPECT_EQ(text_of(Json("x")), "x");
  EXPECT_EQ(text_of(Json(42)), "42");
  EXPECT_EQ(text_of(Json(80.9)), "80.9");
  EXPECT_EQ(text_of(Json(4.0)), "4.0");
}

TEST(Conversions, IntegerOf) {
  EXPECT_EQ(integer_of(Json(80.9)), 80);
  EXPECT_EQ(integer_of(Json(-80.9)), -80);
  EXPECT_EQ(integer_of(Json(true)), 1);
  EXPECT_EQ(integer_of(Json(" -12 ")), -12);
  EXPECT_EQ(integer_of(Json("+7")), 7);
  EXPECT_THROW(integer_of(Json("abc")), InputFailure);
  EXPECT_THROW(integer_of(Json("1.5")), InputFailure);
  EXPECT_THROW(integer_of(Json("")), InputFailure);
  EXPECT_THROW(integer_of(Json::array()), InternalFailure);
  EXPECT_THROW(integer_of(Json::object()), InternalFailure);
}

TEST(Conversions, TruthAndFirstSet) {
  for (const char* falsy : {"false", "null", "0", "0.0", "\"\"", "[]", "{}"}) {
    EXPECT_FALSE(truth_of(parse_json_text(falsy))) << falsy;
  }
  for (const char* truthy : {"true", "1", "-1", "\"0\"", "\"false\"", "[0]", "{\"a\":0}"}) {
    EXPECT_TRUE(truth_of(parse_json_text(truthy))) << truthy;
  }
  Json body = parse_json_text(R"({"device_id":"","id":0,"ip":"1.2.3.4"})");
  const Json* v = first_set(body, {"device_id", "id", "ip"});
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(*v, "1.2.3.4");
}

TEST(Text, TrimAndCase) {
  EXPECT_EQ(trim("\u3000\u00a0 名 字\t\r\n"), "名 字");
  EXPECT_EQ(trim(" \u3000 "), "");
  EXPECT_EQ(to_upper("straße"), "STRASSE");
  EXPECT_EQ(to_upper("txva7-0a1b"), "TXVA7-0A1B");
  EXPECT_EQ(to_lower("İDLE"), "i̇dle");
  EXPECT_EQ(to_lower("COMPLETE"), "complete");
}

TEST(Text, Utf8) {
  EXPECT_TRUE(is_valid_utf8("名单 ok"));
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));
  EXPECT_EQ(utf8_replace_invalid("a\xFF"
                                 "b"),
            "a\xEF\xBF\xBD"
            "b");
}

// The validator works on blocks of many bytes at once: each boundary case of
// the encoding must get the byte-by-byte verdict wherever it lies in a block,
// including cut off at the very end of the text.
TEST(Text, Utf8VerdictMatchesTheDecoderAtEveryPosition) {
  const std::string_view cases[] = {"\x7F",
                                    "\xC2\x80",
                                    "\xDF\xBF",
                                    "\xE0\xA0\x80",
                                    "\xEF\xBF\xBF",
                                    "\xED\x9F\xBF",
                                    "\xF0\x90\x80\x80",
                                    "\xF4\x8F\xBF\xBF",
                                    "\xE4\xB8\xAD\xE6\x96\x87",
                                    "\x80",
                                    "\xBF",
                                    "\xC0\x80",
                                    "\xC1\xBF",
                                    "\xE0\x9F\xBF",
                                    "\xED\xA0\x80",
                                    "\xF0\x8F\xBF\xBF",
                                    "\xF4\x90\x80\x80",
                                    "\xF5\x80\x80\x80",
                                    "\xFF",
                                    "\xC2",
                                    "\xE4\xB8",
                                    "\xF0\x90\x80",
                                    "\xC2\x41",
                                    "\xE4\x41\x80"};
  const auto reference = [](std::string_view text) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto n = static_cast<std::int32_t>(text.size());
    for (std::int32_t i = 0; i < n;) {
      UChar32 c;
      U8_NEXT(s, i, n, c);
      if (c < 0) return false;
    }
    return true;
  };
  for (std::string_view sequence : cases) {
    for (std::size_t at = 0; at < 140; at += 1 + at / 16) {
      std::string text(at, 'a');
      text += sequence;
      const std::string padded = text + std::string(150 - at, 'b');
      EXPECT_EQ(is_valid_utf8(padded), reference(padded)) << ::testing::PrintToString(padded);
      EXPECT_EQ(is_valid_utf8(text), reference(text)) << ::testing::PrintToString(text);
    }
  }
}

// Only A-Z and a-z fold: bytes beyond ASCII (UTF-8 of "Ä", the dotless i) and
// the neighbours of the letter ranges ('@', '[', '`', '{') stay as they are.
TEST(Ascii, CaseFoldsLettersOnly) {
  EXPECT_EQ(to_ascii_lower("Content-TYPE @[`{ \xC3\x84 \xC4\xB1"),
            "content-type @[`{ \xC3\x84 \xC4\xB1");
  EXPECT_EQ(to_ascii_upper("txva7-abcdef \xC3\xA4"), "TXVA7-ABCDEF \xC3\xA4");
  const struct {
    const char* a;
    const char* b;
    int order;  // sign of compare_ignoring_case(a, b)
  } cases[] = {
      {"Origin", "origin", 0}, {"JS", "js", 0}, {"", "", 0},
      {"a", "B", -1},          {"B", "a", 1},   {"web", "webm", -1},
      {"[", "A", -1},          {"@", "a", -1},  {"\xC3\x84", "\xC3\xA4", -1},
  };
  for (const auto& c : cases) {
    const int got = compare_ignoring_case(c.a, c.b);
    EXPECT_EQ((got > 0) - (got < 0), c.order) << c.a << " vs " << c.b;
    EXPECT_EQ(equals_ignoring_case(c.a, c.b), c.order == 0) << c.a << " vs " << c.b;
  }
  EXPECT_TRUE(starts_with_ignoring_case("HTTP://host", "http://"));
  EXPECT_TRUE(starts_with_ignoring_case("rq-mwps4-00", "RQ-MWPS4-"));
  EXPECT_FALSE(starts_with_ignoring_case("http:/", "http://"));
  EXPECT_FALSE(starts_with_ignoring_case("https://", "http://"));
}

// The address checks are the program's own on every system: IPv4 in the strict
// dotted form, IPv6 exactly as glibc's inet_pton reads it.
TEST(IpAddress, StrictDottedIpv4) {
  EXPECT_EQ(parse_ipv4("192.168.1.20"), 0xC0A80114u);
  EXPECT_EQ(parse_ipv4("0.0.0.0"), 0u);
  for (const char* text : {"01.2.3.4", "1.2.3", "1.2.3.4.", "256.1.1.1", "1.2.3.4 ", "0x1.2.3.4",
                           "1..2.3", "", "1.2.3.0004"}) {
    EXPECT_FALSE(parse_ipv4(text)) << text;
  }
  EXPECT_EQ(ipv4_text(0xC0A80114u), "192.168.1.20");
}

TEST(IpAddress, Ipv6AsInetPtonReadsIt) {
  for (const char* text :
       {"::", "::1", "1::", "1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7::", "::2:3:4:5:6:7:8", "ABCD:ef01::1",
        "::ffff:1.2.3.4", "1:2:3:4:5:6:1.2.3.4", "::0.0.0.0"}) {
    EXPECT_TRUE(is_ipv6(text)) << text;
  }
  for (const char* text : {":",
                           ":1",
                           "1:",
                           ":::",
                           "1::2::3",
                           "1:2:3:4:5:6:7:8:9",
                           "::1:2:3:4:5:6:7:8",
                           "1:2:3:4:5:6:7:8::",
                           "12345::",
                           "g::",
                           "::ffff:01.2.3.4",
                           "::1.2.3",
                           "::1.2.3.4.",
                           "::1.2.3.256",
                           "1:2:3:4:5:6:7:1.2.3.4",
                           "::1.2.3.4:5",
                           "fe80::1%eth0",
                           "[::1]",
                           "1.2.3.4",
                           ""}) {
    EXPECT_FALSE(is_ipv6(text)) << text;
  }
  EXPECT_FALSE(is_ipv6(std::string_view("::1\0", 4)));
  EXPECT_NO_THROW(require_ip_address("::1"));
  EXPECT_THROW(require_ip_address("1.2.3"), InputFailure);
}

TEST(Clock, HalfEvenRounding) {
  EXPECT_EQ(round_half_even(2.5), 2.0);
  EXPECT_EQ(round_half_even(3.5), 4.0);
  EXPECT_EQ(round_half_even(12.5), 12.0);
  EXPECT_EQ(round_half_even(-0.5), -0.0);
  EXPECT_EQ(round_half_even(87.5), 88.0);
}

TEST(Clock, TimestampShape) {
  const std::string t = timestamp_text();
  ASSERT_EQ(t.size(), 19u);
  EXPECT_EQ(t[10], 'T');
}

}  // namespace
}  // namespace tavik

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "common/completion_pool.hpp"

namespace tavik {
namespace {

TEST(CompletionPool, DeliversInCompletionOrderWithinTheBound) {
  std::atomic<int> running{0}, peak{0};
  std::vector<std::function<int()>> tasks;
  for (int i = 0; i < 6; ++i) {
    tasks.push_back([i, &running, &peak] {
      const int now = ++running;
      int seen = peak.load();
      while (now > seen && !peak.compare_exchange_weak(seen, now)) {
      }
      // Later tasks finish first.
      std::this_thread::sleep_for(std::chrono::milliseconds(20 * (6 - i)));
      --running;
      return i;
    });
  }
  std::vector<int> order;
  run_in_completion_order<int>(6, tasks, [&](int&& r) { order.push_back(r); });
  EXPECT_EQ(order, (std::vector<int>{5, 4, 3, 2, 1, 0}));
  EXPECT_LE(peak.load(), 6);

  std::vector<int> bounded;
  peak = 0;
  run_in_completion_order<int>(2, tasks, [&](int&& r) { bounded.push_back(r); });
  EXPECT_EQ(bounded.size(), 6u);
  EXPECT_LE(peak.load(), 2);
}

TEST(CompletionPool, EveryTaskRunsBeforeAFailureIsPassedOn) {
  std::atomic<int> ran{0};
  std::vector<std::function<int()>> tasks;
  for (int i = 0; i < 8; ++i) {
    tasks.push_back([i, &ran]() -> int {
      ++ran;
      if (i == 0) throw InternalFailure("boom");
      return i;
    });
  }
  EXPECT_THROW(run_in_completion_order<int>(1, tasks, [](int&&) {}), InternalFailure);
  EXPECT_EQ(ran.load(), 8);
}

}  // namespace
}  // namespace tavik

#include "common/pooled_buffer.hpp"

namespace tavik {
namespace {

// A large buffer given back is handed out again with its pages, so the next
// upload of about the same size writes to memory already faulted in; only the
// last two are kept.
TEST(PooledBuffer, LargeBuffersAreReusedAndSmallOnesAreOrdinary) {
  constexpr std::size_t kLarge = 3 * 1024 * 1024;
  const char* first = nullptr;
  {
    PooledBuffer body(kLarge);
    first = body.data();
    std::memset(body.data(), 'x', kLarge);
    body.set_size(kLarge);
    EXPECT_EQ(body.view().size(), kLarge);
  }
  {
    PooledBuffer again(kLarge - 1000);
    EXPECT_EQ(again.data(), first);
    EXPECT_EQ(again.size(), 0u);
    EXPECT_EQ(again.capacity(), kLarge - 1000);
    // Moving hands the memory over; the moved-from buffer is empty.
    PooledBuffer moved = std::move(again);
    EXPECT_EQ(moved.data(), first);
    EXPECT_EQ(again.data(), nullptr);  // NOLINT(bugprone-use-after-move)
  }
  {
    PooledBuffer a(kLarge);
    PooledBuffer b(kLarge);
    PooledBuffer c(kLarge);
    EXPECT_NE(a.data(), b.data());
    EXPECT_NE(b.data(), c.data());
  }
  PooledBuffer small(100);
  std::memcpy(small.data(), "abc", 3);
  small.set_size(3);
  EXPECT_EQ(small.view(), "abc");
  PooledBuffer empty(0);
  EXPECT_EQ(empty.size(), 0u);
}

}  // namespace
}  // namespace tavik
