// Roster import in process: a 19 MiB UTF-8 CSV, the same list in GB18030 and a
// 100 000-row workbook with shared strings, each taken through the upload
// route's own checks and parse into the reply's text. The inputs are generated here,
// deterministically.
//
//   roster_bench                         run the benchmarks
//   roster_bench --write-inputs DIR      write roster.csv, roster-gb18030.csv and
//                                        roster.xlsx for bench/roster_bench.sh
#include <benchmark/benchmark.h>
#include <unicode/ucnv.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/json.hpp"
#include "roster/table_parser.hpp"
#include "roster/text_decode.hpp"
#include "roster/upload_text_check.hpp"
#include "support/xlsx_builder.hpp"

namespace {

constexpr std::size_t CSV_BYTES = 19u * 1024 * 1024;
constexpr std::size_t XLSX_ROWS = 100000;

constexpr std::array<std::string_view, 40> SURNAMES = {
    "王", "李", "张", "刘", "陈", "杨", "黄", "赵", "吴", "周", "徐", "孙",  "马", "朱",
    "胡", "郭", "何", "高", "林", "罗", "郑", "梁", "谢", "宋", "唐", "许",  "韩", "冯",
    "邓", "曹", "彭", "曾", "肖", "田", "董", "袁", "潘", "于", "蒋", "欧阳"};
constexpr std::array<std::string_view, 32> GIVEN = {
    "伟",   "芳", "娜", "秀英", "敏", "静", "丽", "强",   "磊",   "军",  "洋",
    "勇",   "艳", "杰", "娟",   "涛", "明", "超", "秀兰", "霞",   "平",  "刚",
    "桂英", "华", "玉", "萍",   "红", "玲", "宇", "浩然", "子涵", "一诺"};
constexpr std::array<std::string_view, 12> DEPARTMENTS = {
    "市场部", "销售部", "研发中心",   "财务部",     "人力资源部", "行政部",
    "法务部", "采购部", "客户服务部", "品牌公关部", "信息技术部", "运营管理部"};
constexpr std::array<std::string_view, 16> TITLES = {
    "总经理",   "副总经理", "总监",   "高级经理", "经理", "主管",       "高级工程师", "工程师",
    "产品经理", "项目经理", "会计师", "专员",     "助理", "首席执行官", "首席技术官", "顾问"};
constexpr std::array<std::string_view, 12> COMPANIES = {
    "星河科技有限公司",     "东方电子股份有限公司", "华夏智能制造有限公司",
    "蓝海信息技术有限公司", "金桥国际贸易有限公司", "远航物流集团",
    "青松医疗器械有限公司", "长城建设工程有限公司", "瑞丰新能源科技有限公司",
    "北辰文化传媒有限公司", "天成软件股份有限公司", "云帆数据服务有限公司"};

class Random {
 public:
  template <typename List>
  std::string_view pick(const List& list) {
    state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
    return list[(state_ >> 33) % list.size()];
  }

 private:
  std::uint64_t state_ = 20260301;
};

struct Person {
  std::string id, name, department, title, company, phone;
};

Person person(Random& random, std::size_t i) {
  Person p;
  p.id = std::to_string(100001 + i);
  p.name = std::string(random.pick(SURNAMES)) + std::string(random.pick(GIVEN));
  p.department = random.pick(DEPARTMENTS);
  p.title = random.pick(TITLES);
  p.company = random.pick(COMPANIES);
  p.phone = "138" + std::to_string(10000000 + (i * 7919) % 90000000);
  return p;
}

std::string make_csv() {
  Random random;
  std::string csv = "工号,姓名,部门,职务,公司,电话,备注\r\n";
  for (std::size_t i = 0; csv.size() < CSV_BYTES; ++i) {
    const Person p = person(random, i);
    csv +=
        p.id + "," + p.name + "," + p.department + "," + p.title + "," + p.company + "," + p.phone;
    // Every tenth note is quoted and holds the delimiter.
    csv += i % 10 == 0 ? ",\"驻外, 需提前预约\"\r\n" : ",\r\n";
  }
  return csv;
}

std::string to_gb18030(const std::string& utf8) {
  UErrorCode status = U_ZERO_ERROR;
  std::string out(utf8.size() * 2, '\0');
  const int32_t n = ucnv_convert("gb18030", "UTF-8", out.data(), static_cast<int32_t>(out.size()),
                                 utf8.data(), static_cast<int32_t>(utf8.size()), &status);
  if (U_FAILURE(status)) throw std::runtime_error(u_errorName(status));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string make_xlsx() {
  const std::string ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  std::vector<std::string> strings;
  std::unordered_map<std::string, std::size_t> index;
  std::size_t uses = 0;
  const auto shared = [&](const std::string& text) {
    ++uses;
    auto [it, added] = index.emplace(text, strings.size());
    if (added) strings.push_back(text);
    return std::to_string(it->second);
  };
  const char* columns = "ABCDEF";
  std::string sheet =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<worksheet xmlns=\"" + ns +
      "\"><dimension ref=\"A1:F" + std::to_string(XLSX_ROWS + 1) + "\"/><sheetData>";
  const auto add_row = [&](std::size_t r, const std::array<std::string, 6>& cells,
                           bool number_first) {
    const std::string rn = std::to_string(r);
    sheet += "<row r=\"" + rn + "\" spans=\"1:6\">";
    for (std::size_t c = 0; c < cells.size(); ++c) {
      const std::string ref = std::string(1, columns[c]) + rn;
      if (c == 0 && number_first) {
        sheet += "<c r=\"" + ref + "\"><v>" + cells[c] + "</v></c>";
      } else {
        sheet += "<c r=\"" + ref + "\" t=\"s\"><v>" + shared(cells[c]) + "</v></c>";
      }
    }
    sheet += "</row>";
  };
  add_row(1, {"工号", "姓名", "部门", "职务", "公司", "电话"}, false);
  Random random;
  for (std::size_t i = 0; i < XLSX_ROWS; ++i) {
    Person p = person(random, i);
    add_row(i + 2, {p.id, p.name, p.department, p.title, p.company, p.phone}, true);
  }
  sheet += "</sheetData></worksheet>";
  std::string sst =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<sst xmlns=\"" + ns +
      "\" count=\"" + std::to_string(uses) + "\" uniqueCount=\"" + std::to_string(strings.size()) +
      "\">";
  for (const auto& s : strings) sst += "<si><t>" + s + "</t></si>";
  sst += "</sst>";
  return tavik::testing::make_zip(
      {{"[Content_Types].xml",
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>"},
       {"xl/workbook.xml",
        "<workbook xmlns=\"" + ns +
            "\"><sheets><sheet name=\"名单\" sheetId=\"1\"/></sheets></workbook>"},
       {"xl/worksheets/sheet1.xml", sheet},
       {"xl/sharedStrings.xml", sst}});
}

// Workbooks built to exhaust the reader, each within the upload limit: the
// route must answer them with the table or a refusal, in bounded memory.
std::vector<std::pair<std::string, std::string>> hostile_workbooks() {
  using tavik::testing::make_zip;
  using tavik::testing::shared_part;
  using tavik::testing::sheet_part;
  // Enough repetitions to come close to the 128 MiB a member may inflate to.
  const auto repeat = [](std::string_view unit, std::size_t bytes) {
    std::string out;
    out.reserve(bytes);
    while (out.size() + unit.size() <= bytes) out.append(unit);
    return out;
  };
  constexpr std::size_t near_limit = 120u * 1024 * 1024;
  const auto workbook = [](const std::string& sheet, const std::string& shared = "") {
    std::vector<tavik::testing::ZipMember> members = {{"xl/worksheets/sheet1.xml", sheet}};
    if (!shared.empty()) members.push_back({"xl/sharedStrings.xml", shared});
    return make_zip(members);
  };
  std::vector<std::pair<std::string, std::string>> out;
  out.emplace_back("tiny-shared-strings.xlsx",
                   workbook(sheet_part("<row><c t=\"s\"><v>0</v></c></row>"),
                            shared_part(repeat("<si/>", near_limit))));
  out.emplace_back("tiny-cells-one-row.xlsx",
                   workbook(sheet_part("<row>" + repeat("<c/>", near_limit) + "</row>")));
  out.emplace_back("tiny-rows.xlsx", workbook(sheet_part(repeat("<row><c/></row>", near_limit))));
  std::string deep = repeat("<x>", 3 * 250000) + repeat("</x>", 4 * 250000);
  out.emplace_back("deep-nesting.xlsx",
                   workbook(sheet_part("<row><c t=\"inlineStr\"><is>" + deep + "</is></c></row>")));
  out.emplace_back("too-deep.xlsx", workbook(sheet_part(repeat("<x>", near_limit))));
  {
    std::string strings;
    std::size_t n = 0;
    while (strings.size() < near_limit)
      strings += "<si><t>员工" + std::to_string(n++) + "</t></si>";
    out.emplace_back(
        "huge-shared-table.xlsx",
        workbook(sheet_part("<row><c t=\"s\"><v>" + std::to_string(n - 1) + "</v></c></row>"),
                 shared_part(strings)));
  }
  out.emplace_back(
      "long-string-everywhere.xlsx",
      workbook(sheet_part(repeat("<row><c t=\"s\"><v>0</v></c></row>", 6000 * 34)),
               shared_part("<si><t>" + repeat("长", 20u * 1024 * 1024) + "</t></si>")));
  out.emplace_back("huge-dimension.xlsx",
                   workbook("<worksheet xmlns=\"" + std::string(tavik::testing::SHEET_NS) +
                            "\"><dimension ref=\"A1:XFD1048576\"/><sheetData><row><c r=\"XFD1\">"
                            "<v>1</v></c></row></sheetData></worksheet>"));
  {
    std::vector<tavik::testing::ZipMember> members;
    for (int i = 2; i < 20000; ++i) {
      members.push_back({"xl/worksheets/sheet" + std::to_string(i) + ".xml",
                         sheet_part("<row><c><v>" + std::to_string(i) + "</v></c></row>")});
    }
    out.emplace_back("many-sheets.xlsx", make_zip(members));
  }
  {
    std::string laughs = "<!DOCTYPE sst [<!ENTITY a0 \"hahahahahahahahahaha\">";
    for (int i = 1; i < 10; ++i) {
      laughs += "<!ENTITY a" + std::to_string(i) + " \"" +
                repeat("&a" + std::to_string(i - 1) + ";", 10 * 4) + "\">";
    }
    laughs += "]><sst><si><t>&a9;</t></si></sst>";
    out.emplace_back("entity-expansion.xlsx",
                     workbook(sheet_part("<row><c t=\"s\"><v>0</v></c></row>"), laughs));
  }
  {
    std::string chain = "<!DOCTYPE sst [<!ENTITY e0 \"x\">";
    for (int i = 1; i <= 100000; ++i) {
      chain += "<!ENTITY e" + std::to_string(i) + " \"&e" + std::to_string(i - 1) + ";\">";
    }
    chain += "]><sst><si><t>&e100000;</t></si></sst>";
    out.emplace_back("entity-chain.xlsx",
                     workbook(sheet_part("<row><c t=\"s\"><v>0</v></c></row>"), chain));
  }
  out.emplace_back("huge-comment.xlsx", workbook(sheet_part("<row><c><v>1</v></c></row><!--" +
                                                            repeat("x", near_limit) + "-->")));
  return out;
}

struct Inputs {
  std::string csv = make_csv();
  std::string gb18030 = to_gb18030(csv);
  std::string xlsx = make_xlsx();
};

const Inputs& inputs() {
  static const Inputs all;
  return all;
}

// What the route does with a body (src/server/routes_roster.cpp): a text is
// shown to the check as it grows, here in steps of 64 KiB as the body reader
// receives it, then the parse takes over the buffer and writes the reply's
// text. Copying the input into the buffer stands for receiving it and is not
// timed.
void run(benchmark::State& state, std::string_view filename, const std::string& data) {
  constexpr std::size_t received_step = 64 * 1024;
  const bool workbook = tavik::names_workbook(filename);
  std::size_t reply_bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    tavik::PooledBuffer body(tavik::room_for_decoding(data.size()));
    std::memcpy(body.data(), data.data(), data.size());
    body.set_size(data.size());
    state.ResumeTiming();
    tavik::roster::UploadTextCheck check;
    if (!workbook) {
      for (std::size_t have = received_step; have < data.size(); have += received_step)
        check.advance(body.view().substr(0, have));
    }
    check.finish(body.view());
    const std::string reply = tavik::parse_table_upload(filename, std::move(body), &check);
    reply_bytes = reply.size();
    benchmark::DoNotOptimize(reply.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
  state.counters["input_MiB"] = static_cast<double>(data.size()) / (1024.0 * 1024.0);
  state.counters["reply_KiB"] = static_cast<double>(reply_bytes) / 1024.0;
}

void BM_CsvUtf8(benchmark::State& state) {
  run(state, "roster.csv", inputs().csv);
}
void BM_CsvGb18030(benchmark::State& state) {
  run(state, "roster.csv", inputs().gb18030);
}
void BM_Xlsx100k(benchmark::State& state) {
  run(state, "roster.xlsx", inputs().xlsx);
}
void BM_DecodeGb18030(benchmark::State& state) {
  const std::string& data = inputs().gb18030;
  for (auto _ : state) {
    state.PauseTiming();
    tavik::PooledBuffer text(tavik::room_for_decoding(data.size()));
    std::memcpy(text.data(), data.data(), data.size());
    text.set_size(data.size());
    state.ResumeTiming();
    tavik::decode_non_utf8_in_place(text);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * inputs().gb18030.size()));
}

BENCHMARK(BM_CsvUtf8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CsvGb18030)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeGb18030)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Xlsx100k)->Unit(benchmark::kMillisecond);

void write(const std::filesystem::path& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--write-inputs") == 0) {
    const std::filesystem::path dir = argv[2];
    write(dir / "roster.csv", inputs().csv);
    write(dir / "roster-gb18030.csv", inputs().gb18030);
    write(dir / "roster.xlsx", inputs().xlsx);
    std::filesystem::create_directories(dir / "hostile");
    for (const auto& [name, data] : hostile_workbooks()) write(dir / "hostile" / name, data);
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
