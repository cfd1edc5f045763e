#include "support/network.hpp"

#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "support/process.hpp"

namespace tavik::testing {

namespace {

std::string ip_program() {
  for (const char* candidate : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
    if (std::filesystem::exists(candidate)) return candidate;
  }
  throw std::runtime_error("the ip program (iproute2) is not installed");
}

void run_ip(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {ip_program()};
  argv.insert(argv.end(), args.begin(), args.end());
  if (!run_program(argv)) {
    std::string line;
    for (const auto& a : argv) line += a + " ";
    throw std::runtime_error("failed: " + line);
  }
}

}  // namespace

bool run_program(const std::vector<std::string>& argv) {
  TempDir dir;
  Process p = Process::start(argv, dir.path(), dir.path() / "out", dir.path() / "err");
  const auto status = p.wait(30.0);
  return status && *status == 0;
}

void add_loopback_address(const std::string& cidr) {
  run_ip({"addr", "add", cidr, "dev", "lo"});
}

void add_default_route(const std::string& source_ip) {
  run_ip({"route", "add", "default", "dev", "lo", "src", source_ip});
}

void remove_loopback_address(const std::string& cidr) {
  run_program({ip_program(), "addr", "del", cidr, "dev", "lo"});
}

void remove_default_route() {
  run_program({ip_program(), "route", "del", "default"});
}

void add_lan_interface(const std::string& name, const std::string& cidr) {
  if (!run_program({ip_program(), "link", "add", name, "type", "dummy"})) {
    run_ip({"link", "add", name, "type", "bridge"});
  }
  run_ip({"addr", "add", cidr, "dev", name});
  run_ip({"link", "set", name, "up"});
  run_ip({"route", "add", "default", "dev", name, "src", cidr.substr(0, cidr.find('/'))});
}

void set_host_name(const std::string& name) {
  if (::sethostname(name.c_str(), name.size()) != 0)
    throw std::runtime_error("sethostname failed: " + name);
}

}  // namespace tavik::testing
