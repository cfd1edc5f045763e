#include <gtest/gtest.h>

#include <bit>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "device/battery.hpp"
#include "device/probe.hpp"

namespace tavik {
namespace {

Json doc(const std::string& text) {
  return parse_json_text(text, {.allow_nonfinite = true});
}

// The six output keys, in their order, as compact JSON.
std::string snapshot(const Json& status) {
  Json out = Json::object();
  for (const char* key : {"battery_visible", "battery_valid", "battery_percent", "battery_mv",
                          "battery_runtime_min", "battery_runtime_text"}) {
    EXPECT_TRUE(status.contains(key)) << key;
    out[key] = status.value(key, Json());
  }
  return json_bytes(out);
}

std::string shown(const std::string& percent, const std::string& mv = "null",
                  const std::string& runtime = "null", const std::string& text = "") {
  return "{\"battery_visible\":true,\"battery_valid\":1,\"battery_percent\":" + percent +
         ",\"battery_mv\":" + mv + ",\"battery_runtime_min\":" + runtime +
         ",\"battery_runtime_text\":\"" + text + "\"}";
}

const std::string kHidden =
    "{\"battery_visible\":false,\"battery_valid\":0,\"battery_percent\":null,\"battery_mv\":null,"
    "\"battery_runtime_min\":null,\"battery_runtime_text\":\"\"}";

struct Case {
  const char*
      input;  // the members after "battery_present":1, or a whole document when it starts with "{"
  std::string expected;
  bool online = true;
};

Json input_of(const Case& c) {
  const std::string text = c.input;
  if (text.starts_with("{")) return doc(text);
  return doc("{\"battery_present\":1," + text + "}");
}

TEST(BatteryNormalisation, SnapshotTable) {
  const std::vector<Case> cases = {
      // Presence, online and the percent decide alone when nothing else is reported.
      {R"("battery_percent":87.5)", shown("88")},
      {R"({"battery_present":0,"battery_percent":87.5})", kHidden},
      {R"({"battery_percent":87.5})", kHidden},
      {R"("battery_percent":87.5)", kHidden, false},
      {R"({"battery_hw":"1","battery_percent":50})", shown("50")},
      {R"({"battery_present":true,"battery_percent":50})", shown("50")},
      {R"({"battery_present":"yes","battery_hw":1,"battery_percent":50})", kHidden},
      {R"({"battery_present":null,"battery_hw":1.0,"battery_percent":50})", shown("50")},
      {R"({"battery_present":"","battery_hw":1,"battery_percent":50})", shown("50")},
      {R"({"battery_present":2,"battery_percent":50})", kHidden},
      // Percent: first non-empty key, bounds inclusive, ties to even.
      {R"("battery_percent":"","bat_pct":40)", shown("40")},
      {R"("battery_percent":null,"bat_pct":"40")", shown("40")},
      {R"("bat_pct":40)", shown("40")},
      {R"("battery_percent":"n/a","bat_pct":40)", kHidden},
      {R"("battery_percent":"   ","bat_pct":40)", kHidden},
      {R"("battery_percent":[50],"bat_pct":40)", kHidden},
      {R"("battery_percent":{"v":50},"bat_pct":40)", kHidden},
      {R"("battery_percent":100.4)", kHidden},
      {R"("battery_percent":-0.1)", kHidden},
      {R"("battery_percent":99.5)", shown("100")},
      {R"("battery_percent":12.5)", shown("12")},
      {R"("battery_percent":13.5)", shown("14")},
      {R"("battery_percent":0)", shown("0")},
      {R"("battery_percent":100)", shown("100")},
      {R"("battery_percent":true)", shown("1")},
      {R"("battery_percent":18446744073709551615)", kHidden},
      // Text conversion.
      {R"("battery_percent":" 87.5 ")", shown("88")},
      {R"("battery_percent":".5")", shown("0")},
      {R"("battery_percent":"1e2")", shown("100")},
      {R"("battery_percent":"+5.")", shown("5")},
      {R"("battery_percent":"\u3000 60\t")", shown("60")},
      {R"("battery_percent":"1e-400")", shown("0")},
      {R"("battery_percent":"0x10")", kHidden},
      {R"("battery_percent":"1e")", kHidden},
      {R"("battery_percent":".")", kHidden},
      {R"("battery_percent":"5 0")", kHidden},
      {R"("battery_percent":"1_0")", kHidden},
      {R"("battery_percent":"１２")", kHidden},
      // Non-finite values count as no value and end the search.
      {R"("battery_percent":NaN,"bat_pct":40)", kHidden},
      {R"("battery_percent":Infinity,"bat_pct":40)", kHidden},
      {R"("battery_percent":"nan","bat_pct":40)", kHidden},
      {R"("battery_percent":"-inf","bat_pct":40)", kHidden},
      {R"("battery_percent":"1e400","bat_pct":40)", kHidden},
      // Validity flag.
      {R"("battery_valid":0,"battery_percent":50)", kHidden},
      {R"("battery_valid":false,"battery_percent":50)", kHidden},
      {R"("battery_valid":2,"battery_percent":50)", kHidden},
      {R"("battery_valid":1,"battery_percent":50)", shown("50")},
      {R"("battery_valid":"1","battery_percent":50)", shown("50")},
      {R"("battery_valid":true,"battery_percent":50)", shown("50")},
      {R"("battery_valid":"abc","battery_percent":50)", shown("50")},
      {R"("battery_valid":NaN,"battery_percent":50)", shown("50")},
      // Voltage.
      {R"("battery_percent":50,"battery_mv":2499)", kHidden},
      {R"("battery_percent":50,"battery_mv":5001)", kHidden},
      {R"("battery_percent":50,"battery_mv":2500)", shown("50", "2500")},
      {R"("battery_percent":50,"battery_mv":5000)", shown("50", "5000")},
      {R"("battery_percent":50,"battery_mv":3700.5)", shown("50", "3700")},
      {R"("battery_percent":50,"bat_mv":"3701.5")", shown("50", "3702")},
      {R"("battery_percent":50,"battery_mv":"abc","bat_mv":6000)", shown("50")},
      // Sample age.
      {R"("battery_percent":50,"battery_sample_age_ms":180000)", shown("50")},
      {R"("battery_percent":50,"battery_sample_age_ms":0)", shown("50")},
      {R"("battery_percent":50,"battery_sample_age_ms":180001)", kHidden},
      {R"("battery_percent":50,"battery_sample_age_ms":-1)", kHidden},
      {R"("battery_percent":50,"battery_sample_age_ms":"x")", shown("50")},
      // Runtime hides only itself.
      {R"("battery_percent":50,"battery_runtime_min":125)",
       shown("50", "null", "125", "2 h 5 min")},
      {R"("battery_percent":50,"battery_runtime_min":45)", shown("50", "null", "45", "0 h 45 min")},
      {R"("battery_percent":50,"battery_runtime_min":0)", shown("50", "null", "0", "0 h 0 min")},
      {R"("battery_percent":50,"battery_runtime_min":9999)",
       shown("50", "null", "9999", "166 h 39 min")},
      {R"("battery_percent":50,"battery_runtime_min":60.5)",
       shown("50", "null", "60", "1 h 0 min")},
      {R"("battery_percent":50,"battery_runtime_min":10000)", shown("50")},
      {R"("battery_percent":50,"battery_runtime_min":-1)", shown("50")},
      {R"("battery_percent":50,"battery_runtime_min":"","bat_runtime_min":"90")",
       shown("50", "null", "90", "1 h 30 min")},
      // Everything at once.
      {R"("battery_valid":1,"battery_percent":"77.5","battery_mv":3900,"battery_runtime_min":600,"battery_sample_age_ms":1000)",
       shown("78", "3900", "600", "10 h 0 min")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(snapshot(normalize_battery_status(input_of(c), c.online)), c.expected)
        << c.input << (c.online ? "" : " (offline)");
  }
}

TEST(BatteryNormalisation, KeysKeepTheirPlacesAndInputKeysStayAsTheyCame) {
  const Json input = doc(
      R"({"a":1,"battery_mv":"3700","battery_present":"1","bat_pct":"40","battery_runtime_text":"x",)"
      R"("bat_runtime_min":"30","battery_sample_age_ms":"5","z":null})");
  EXPECT_EQ(
      json_bytes(normalize_battery_status(input)),
      R"({"a":1,"battery_mv":3700,"battery_present":"1","bat_pct":"40","battery_runtime_text":"0 h 30 min",)"
      R"("bat_runtime_min":"30","battery_sample_age_ms":"5","z":null,"battery_visible":true,)"
      R"("battery_valid":1,"battery_percent":40,"battery_runtime_min":30})");
}

TEST(BatteryNormalisation, AbsentDataGivesTheHiddenKeysAlone) {
  EXPECT_EQ(json_bytes(normalize_battery_status(Json())), kHidden);
  EXPECT_EQ(json_bytes(normalize_battery_status(Json::object(), true)), kHidden);
}

// The merged status normalises what the probe already normalised.
TEST(BatteryNormalisation, SecondPass) {
  struct Twice {
    const char* input;
    std::string first;
    std::string second;
  };
  const std::vector<Twice> cases = {
      {R"("battery_percent":87.5,"battery_mv":3700.5,"battery_runtime_min":125.5)",
       shown("88", "3700", "126", "2 h 6 min"), shown("88", "3700", "126", "2 h 6 min")},
      {R"("battery_percent":101)", kHidden, kHidden},
      // The first pass wrote null while the other key of the quantity holds a number.
      {R"("battery_percent":50,"battery_mv":"abc","bat_mv":6000)", shown("50"), kHidden},
      {R"("battery_percent":50,"battery_mv":NaN,"bat_mv":3700.6)", shown("50"),
       shown("50", "3701")},
      {R"("battery_percent":50,"battery_runtime_min":"x","bat_runtime_min":30)", shown("50"),
       shown("50", "null", "30", "0 h 30 min")},
      {R"("battery_percent":50,"battery_runtime_min":10000,"bat_runtime_min":30)", shown("50"),
       shown("50", "null", "30", "0 h 30 min")},
      {R"("battery_percent":50,"battery_runtime_min":10000,"bat_runtime_min":10001)", shown("50"),
       shown("50")},
  };
  for (const Twice& c : cases) {
    const Json first =
        normalize_battery_status(doc("{\"battery_present\":1," + std::string(c.input) + "}"));
    EXPECT_EQ(snapshot(first), c.first) << c.input;
    EXPECT_EQ(snapshot(normalize_battery_status(first)), c.second) << c.input;
  }

  // An offline record gains the six hidden keys after its own five.
  const Json offline =
      doc(R"({"ip":"127.0.0.9","online":false,"error":"x","latency_ms":1,"checked_at":"t"})");
  EXPECT_EQ(json_bytes(normalize_battery_status(offline, false)),
            R"({"ip":"127.0.0.9","online":false,"error":"x","latency_ms":1,"checked_at":"t",)" +
                kHidden.substr(1));
}

TEST(BatteryNumberReader, StopsAtTheFirstKeyWithAValue) {
  const Json d = doc(R"({"a":null,"b":"","c":"abc","d":5,"e":" 7 ","f":false})");
  EXPECT_EQ(battery_number(d, {"a", "b", "d"}), 5.0);
  EXPECT_EQ(battery_number(d, {"a", "c", "d"}), std::nullopt);
  EXPECT_EQ(battery_number(d, {"missing", "e"}), 7.0);
  EXPECT_EQ(battery_number(d, {"f", "d"}), 0.0);
  EXPECT_EQ(battery_number(d, {"a", "b", "missing"}), std::nullopt);
  EXPECT_EQ(battery_number(Json(), {"a"}), std::nullopt);
}

// The device's texts are read as numbers in exactly one form: no hex floats, no words for
// infinity or NaN, no group separators; underflow reads as zero of the number's sign, overflow
// is refused. The values are exact (compared bit for bit, so -0 is not 0).
TEST(DecimalTextValue, FormsAndLimitsTable) {
  const double refused = std::numeric_limits<double>::quiet_NaN();
  const std::string zeros(400, '0');
  const std::pair<std::string, double> cases[] = {
      {"87.5", 87.5},
      {"+1.5", 1.5},
      {"-2", -2.0},
      {"-0", -0.0},
      {"+0.0", 0.0},
      {".5", 0.5},
      {"5.", 5.0},
      {"-.25e1", -2.5},
      {"1e3", 1000.0},
      {"1E+3", 1000.0},
      {"2500e-3", 2.5},
      {"0.1", 0.1},
      {"0007", 7.0},
      {" \t7\n ", 7.0},
      {"\u00a0"
       "42"
       "\u3000",
       42.0},  // no-break and ideographic spaces are trimmed too
      {"4e-324", 0x1p-1074},
      {"1e-310", 1e-310},
      {"1e-400", 0.0},
      {"-1e-400", -0.0},
      {"1e-99999999999999999999", 0.0},
      {"0." + zeros + "1", 0.0},
      {"0." + zeros + "1e401", 1.0},
      {"1" + zeros + "e-400", 1.0},
      {"1.7976931348623157e308", 0x1.fffffffffffffp+1023},
      {"1.7976931348623159e308", refused},
      {"1e309", refused},
      {"-1e309", refused},
      {"1e99999999999999999999", refused},
      {"1" + zeros, refused},
      {"0x1p3", refused},
      {"0x10", refused},
      {"inf", refused},
      {"-Infinity", refused},
      {"nan", refused},
      {"1,5", refused},
      {"1 000", refused},
      {"1_000", refused},
      {"", refused},
      {"  ", refused},
      {".", refused},
      {"+", refused},
      {"+-1", refused},
      {"--1", refused},
      {"1e", refused},
      {"1e+", refused},
      {"e5", refused},
      {"1.2.3", refused},
      {"12abc", refused},
      {"\uff11", refused},  // a full-width digit one
  };
  for (const auto& [text, expected] : cases) {
    const std::optional<double> value = decimal_text_value(text);
    if (std::isnan(expected)) {
      EXPECT_EQ(value, std::nullopt) << text;
    } else {
      ASSERT_TRUE(value.has_value()) << text;
      EXPECT_EQ(std::bit_cast<std::uint64_t>(*value), std::bit_cast<std::uint64_t>(expected))
          << text << " gives " << *value;
    }
  }
}

// Every number of the accepted form reads as the C library's strtod reads it in the C locale
// (correctly rounded, zero on underflow, refused on overflow): long digit strings, subnormals,
// values next to the limits and leading zeros included.
TEST(DecimalTextValue, SameValuesAsStrtodInTheCLocale) {
  ASSERT_STREQ(std::localeconv()->decimal_point, ".");
  std::mt19937 random(20261231);
  auto below = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
  auto digits = [&](int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out.push_back(static_cast<char>('0' + below(10)));
    return out;
  };
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    if (const int sign = below(3); sign > 0) text.push_back(sign == 1 ? '+' : '-');
    const int whole = below(4) == 0 ? below(30) : below(4);
    text +=
        std::string(static_cast<std::size_t>(below(3) == 0 ? below(5) : 0), '0') + digits(whole);
    if (whole == 0 || below(2) == 0) text += "." + digits(below(3) == 0 ? below(40) : below(6));
    if (text.find_first_of("0123456789") == std::string::npos) text += "1";
    if (below(2) == 0) {
      text.push_back(below(2) == 0 ? 'e' : 'E');
      if (const int sign = below(3); sign > 0) text.push_back(sign == 1 ? '+' : '-');
      const int range[] = {10, 330, 400, 1000};
      text += std::to_string(below(range[below(4)]));
    }
    const double reference = std::strtod(text.c_str(), nullptr);
    const std::optional<double> value = decimal_text_value(text);
    if (std::isinf(reference)) {
      EXPECT_EQ(value, std::nullopt) << text;
    } else {
      ASSERT_TRUE(value.has_value()) << text;
      EXPECT_EQ(std::bit_cast<std::uint64_t>(*value), std::bit_cast<std::uint64_t>(reference))
          << text;
    }
  }
}

}  // namespace
}  // namespace tavik
