#include "server/server.hpp"

#include <chrono>
#include <stdexcept>
#include <thread>

#include "app/console.hpp"
#include "platform/allocator_tuning.hpp"
#include "platform/thread.hpp"
#include "server/handler.hpp"

namespace tavik {

struct ControlCenterServer::Shared {
  DeviceStore* store;
  std::filesystem::path web_root;
  SavedWork* saved_work;
};

namespace {

// A connection thread needs far less than the default 8 MiB stack. With small
// stacks the C library's cache of freed thread stacks holds enough of them
// that a new connection reuses one, already mapped and touched, instead of
// mapping a fresh stack and unmapping an old one for every request.
constexpr std::size_t kConnectionStackBytes = 1024 * 1024;

// What a connection thread needs; owned by that thread once it runs.
struct ConnectionStart {
  platform::Socket socket;
  std::string client_ip;
  int port;
  std::shared_ptr<const void> keep_alive;
  DeviceStore* store;
  const std::filesystem::path* web_root;
  SavedWork* saved_work;
};

void run_connection(void* argument) {
  const std::unique_ptr<ConnectionStart> start(static_cast<ConnectionStart*>(argument));
  Connection connection(start->socket, std::move(start->client_ip), start->port);
  serve_connection(connection, *start->store, *start->web_root, start->saved_work);
}

void serve_on_thread(platform::AcceptResult& accepted, std::shared_ptr<const void> keep_alive,
                     DeviceStore* store, const std::filesystem::path* web_root,
                     SavedWork* saved_work) {
  std::unique_ptr<ConnectionStart> start;
  try {
    start = std::make_unique<ConnectionStart>(
        ConnectionStart{accepted.socket, std::move(accepted.client_ip), accepted.client_port,
                        std::move(keep_alive), store, web_root, saved_work});
  } catch (const std::exception& e) {
    platform::close_socket(accepted.socket);
    error_line(std::string("无法为新连接创建线程，连接已关闭：") + e.what());
    return;
  }
  const std::string failure =
      platform::start_detached_thread(kConnectionStackBytes, run_connection, start.get());
  if (failure.empty()) {
    start.release();  // the thread owns it now
    return;
  }
  platform::close_socket(accepted.socket);
  error_line("无法为新连接创建线程，连接已关闭：" + failure);
}

}  // namespace

void serve_connection(Connection& connection, DeviceStore& store,
                      const std::filesystem::path& web_root, SavedWork* saved_work) {
  ControlCenterHandler(connection, store, web_root, saved_work).handle();
}

ControlCenterServer::ControlCenterServer(const std::string& host, std::int64_t port,
                                         DeviceStore& store, std::filesystem::path web_root,
                                         SavedWork* saved_work)
    : shared_(std::make_shared<const Shared>(Shared{&store, std::move(web_root), saved_work})) {
  platform::keep_reply_memory();
  if (port < 0 || port > 65535) {
    throw std::runtime_error("端口 " + std::to_string(port) +
                             " 超出范围，端口必须在 0 到 65535 之间");
  }
  try {
    listener_.open(host, static_cast<std::uint16_t>(port));
  } catch (const platform::ListenFailure& failure) {
    const std::string system_text = failure.what();
    using Step = platform::ListenFailure::Step;
    using Reason = platform::ListenFailure::Reason;
    switch (failure.step) {
      case Step::resolve:
        throw std::runtime_error("无法解析监听地址 '" + host +
                                 "'，它不是本机的 IPv4 地址或主机名（" + system_text + "）");
      case Step::create:
        throw std::runtime_error("无法创建监听套接字（" + system_text + "）");
      case Step::listen:
        throw std::runtime_error("无法在 " + host + ":" + std::to_string(port) + " 上监听（" +
                                 system_text + "）");
      case Step::bind:
        break;
    }
    std::string reason;
    switch (failure.reason) {
      case Reason::address_in_use:
        reason = "端口 " + std::to_string(port) + " 已被占用";
        break;
      case Reason::address_not_available:
        reason = "'" + host + "' 不是本机的 IPv4 地址";
        break;
      case Reason::permission:
        reason = "没有使用端口 " + std::to_string(port) + " 的权限";
        break;
      case Reason::other:
        reason = "操作系统拒绝了该地址";
        break;
    }
    throw std::runtime_error("无法在 " + host + ":" + std::to_string(port) + " 上启动服务：" +
                             reason + "（" + system_text + "）");
  }
}

ControlCenterServer::~ControlCenterServer() {
  server_close();
}

void ControlCenterServer::server_close() {
  listener_.close();
}

void ControlCenterServer::serve_forever(const std::atomic<bool>& stop, double wake_seconds) {
  while (!stop.load()) {
    std::string error;
    const platform::Listener::Wait waited = listener_.wait(wake_seconds, error);
    if (waited == platform::Listener::Wait::failed)
      throw std::runtime_error("等待新连接时出错（" + error + "）");
    if (waited == platform::Listener::Wait::quiet) continue;
    // Take every connection that is waiting before sleeping again.
    for (int taken = 0; taken < 64 && !stop.load(); ++taken) {
      platform::AcceptResult accepted = listener_.accept();
      using Status = platform::AcceptResult::Status;
      if (accepted.status == Status::accepted) {
        serve_on_thread(accepted, shared_, shared_->store, &shared_->web_root, shared_->saved_work);
        continue;
      }
      if (accepted.status == Status::none) break;
      if (accepted.status == Status::skipped) continue;
      if (accepted.status == Status::exhausted) {
        // Out of descriptors or memory: the waiting client stays queued and
        // gets its turn once running connections have finished.
        error_line("暂时无法接受新连接（" + accepted.error + "）");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        break;
      }
      throw std::runtime_error("接受连接时出错（" + accepted.error + "）");
    }
  }
}

}  // namespace tavik
