// Entry point: folders and registry first, then the command line, the web
// folder check, the listening socket, the banner, the browser and the serve
// loop until Ctrl+C.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "app/browser.hpp"
#include "app/command_line.hpp"
#include "app/console.hpp"
#include "app/host_addresses.hpp"
#include "app/settings.hpp"
#include "app/web_bundle.hpp"
#include "common/durable_file.hpp"
#include "registry/access_key_store.hpp"
#include "registry/device_store.hpp"
#include "registry/saved_work.hpp"
#include "server/access_control.hpp"
#include "server/host_check.hpp"
#include "server/server.hpp"

namespace {

// The one registry of the process. Connection threads are not waited for at
// exit, so it is never destroyed under them.
tavik::DeviceStore* STORE = nullptr;
// Meetings and templates, kept for the same reason.
tavik::SavedWork* SAVED_WORK = nullptr;
// The access key, for the same reason.
tavik::AccessKeyStore* ACCESS_KEYS = nullptr;

std::atomic<bool> stop_requested{false};

extern "C" void on_interrupt(int) {
  stop_requested.store(true);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tavik;
  namespace fs = std::filesystem;

  // The packaged program first unpacks its front end; that folder becomes the resource root.
  if (const auto archive = embedded_web_archive()) {
    try {
      use_unpacked_resources(unpack_web_bundle(*archive, web_bundle_folders()));
    } catch (const WebBundleError& e) {
      error_line(e.what());
      return 1;
    } catch (const std::exception& e) {
      error_line(std::string("无法解压程序内置的网页资源：") + e.what());
      return 1;
    }
  }

  AppPaths paths;
  try {
    paths = app_paths();
  } catch (const std::exception& e) {
    error_line(std::string("无法确定程序所在的文件夹：") + e.what());
    return 1;
  }
  try {
    fs::create_directories(paths.data_root);
  } catch (const fs::filesystem_error& e) {
    error_line("无法创建数据文件夹 " + paths.data_root.string() + "：" + e.code().message());
    return 1;
  }
  show_paths_relative_to(paths.data_root);
  try {
    STORE = new DeviceStore(paths.device_store_path);
  } catch (const std::exception& e) {
    error_line(std::string("无法打开设备登记表：") + e.what());
    return 1;
  }
  SAVED_WORK = new SavedWork(paths.data_root, [](std::string_view note) { error_line(note); });

  CommandLine options;
  if (const auto status = parse_command_line(argc, argv, options)) return *status;
  allow_host_names(options.allowed_hosts);

  std::error_code ec;
  if (!fs::is_directory(paths.web_root, ec)) {
    error_line("找不到网页资源：" + paths.web_root.string());
    return 1;
  }
  ACCESS_KEYS = new AccessKeyStore(paths.data_root, options.new_access_key);
  use_access_keys(ACCESS_KEYS, options.open_lan);

  // From here on SIGINT is blocked in this thread and in every thread it
  // starts; the serve loop unblocks it only while it waits, so an interrupt
  // always lands there and ends the loop at once.
  sigset_t interrupt;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  sigset_t wait_mask;
  pthread_sigmask(SIG_BLOCK, &interrupt, &wait_mask);
  sigdelset(&wait_mask, SIGINT);
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);  // a client that goes away is reported by send, not by a signal

  try {
    ControlCenterServer server(options.host, options.port, *STORE, paths.web_root, SAVED_WORK);
    const std::vector<std::string> addresses = local_ipv4_addresses();

    const std::string port = std::to_string(options.port);
    std::string banner;
    banner += APP_NAME;
    banner += " v";
    banner += APP_VERSION;
    banner += "\n电脑访问：http://127.0.0.1:" + port;
    for (const std::string& ip : addresses) banner += "\n手机访问：http://" + ip + ":" + port;
    banner += "\n数据模式：仅局域网，不上传云端";
    if (options.open_lan) {
      banner +=
          "\n访问控制：已关闭（--open-lan），局域网内任何人无需访问密钥即可查看和操作本控制中心";
    } else {
      // The key stays out of the request log, but a phone needs it once: here and in the
      // front end's QR code.
      const std::string key = ACCESS_KEYS->key();
      for (const std::string& ip : addresses) {
        banner += "\n手机扫码或打开：http://" + ip + ":" + port + "/?key=" + key;
      }
      if (options.new_access_key) banner += "\n访问密钥已更换：之前的链接和手机上保存的登录已失效";
    }
    if (!ACCESS_KEYS->notice().empty()) banner += "\n" + ACCESS_KEYS->notice();
    if (const std::string notice = STORE->load_notice(); !notice.empty()) banner += "\n" + notice;
    console_line(banner);

    if (!options.no_browser) open_browser_later("http://127.0.0.1:" + port, BROWSER_DELAY_SECONDS);

    server.serve_forever(stop_requested, SERVE_LOOP_WAKE_SECONDS, &wait_mask);
    console_line("\n控制中心已停止");
    server.server_close();
  } catch (const std::exception& e) {
    error_line(e.what());
    return 1;
  }
  return 0;
}
