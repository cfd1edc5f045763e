// Entry point: folders and registry first, then the command line, the web
// folder check, the listening socket, the banner, the browser and the serve
// loop until Ctrl+C.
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
#include "common/path_text.hpp"
#include "platform/interrupt.hpp"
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
    error_line("无法创建数据文件夹 " + path_utf8(paths.data_root) + "：" + e.code().message());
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
    error_line("找不到网页资源：" + path_utf8(paths.web_root));
    return 1;
  }
  ACCESS_KEYS = new AccessKeyStore(paths.data_root, options.new_access_key);
  use_access_keys(ACCESS_KEYS, options.open_lan);

  // Ctrl+C (and on Windows closing the console window) sets stop_requested;
  // the serve loop's wait ends at once or within its wake time.
  platform::install_interrupt_handler(stop_requested);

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
    if (const std::string notice = STORE->load_notice(); !notice.empty()) banner += "\n" + notice;
    // The access lines come after the lines above, which stay as they always were.
    if (options.open_lan) {
      banner +=
          "\n访问控制：已关闭（--open-lan），局域网内任何人无需访问密钥即可查看和操作本控制中心";
    } else if (!addresses.empty() || options.new_access_key) {
      // The key stays out of the request log, but a phone needs it once: here and in the
      // front end's QR code. Without a LAN address no phone can come, and no key is made yet.
      const std::string key = ACCESS_KEYS->key();
      for (const std::string& ip : addresses) {
        banner += "\n手机扫码或打开：http://" + ip + ":" + port + "/?key=" + key;
      }
      if (options.new_access_key) banner += "\n访问密钥已更换：之前的链接和手机上保存的登录已失效";
    }
    if (!ACCESS_KEYS->notice().empty()) banner += "\n" + ACCESS_KEYS->notice();
    console_line(banner);

    if (!options.no_browser) open_browser_later("http://127.0.0.1:" + port, BROWSER_DELAY_SECONDS);

    server.serve_forever(stop_requested, SERVE_LOOP_WAKE_SECONDS);
    console_line("\n控制中心已停止");
    server.server_close();
    platform::interrupt_handled();
  } catch (const std::exception& e) {
    error_line(e.what());
    return 1;
  }
  return 0;
}
