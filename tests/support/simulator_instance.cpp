#include "support/simulator_instance.hpp"

namespace tavik::testing {

SimulatorInstance::SimulatorInstance(const std::string& config,
                                     std::vector<std::string> extra_args) {
  write_file(dir() / "devices.json", config);
  std::vector<std::string> argv = {TAVIK_SIMULATOR_BIN, "--config",
                                   (dir() / "devices.json").string(), "--record",
                                   (dir() / "requests.jsonl").string()};
  for (std::string& arg : extra_args)
    argv.push_back(arg == "{dir}" ? dir().string() : std::move(arg));
  process_ = Process::start(argv, dir(), dir() / "out.txt", dir() / "err.txt");
  ready_ = wait_for_text(dir() / "out.txt", "ready", 20.0);
}

std::string SimulatorInstance::recorded() const {
  const std::filesystem::path file = dir() / "requests.jsonl";
  return std::filesystem::exists(file) ? read_file(file) : std::string();
}

std::vector<Json> SimulatorInstance::requests(std::string_view ip) const {
  std::vector<Json> out;
  const std::string text = recorded();
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) {
      Json line = parse_json_text(std::string_view(text).substr(start, end - start));
      if (ip.empty() || line.value("ip", "") == ip) out.push_back(std::move(line));
    }
    start = end + 1;
  }
  return out;
}

std::vector<std::string> SimulatorInstance::request_lines() const {
  std::vector<std::string> out;
  for (const Json& r : requests()) {
    out.push_back(r.value("ip", "") + " " + r.value("method", "") + " " + r.value("target", ""));
  }
  return out;
}

Json header_value(const Json& request, std::string_view name) {
  for (const auto& pair : request["headers"]) {
    if (pair[0].get<std::string>() == name) return pair[1];
  }
  return nullptr;
}

}  // namespace tavik::testing
