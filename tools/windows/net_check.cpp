// Cross-built check of the Windows network and process facilities (src/platform/windows: the
// listener, connection sockets, detached threads, local addresses, the console interrupt) and of
// server/connection.cpp on top of them, run under Wine by tools/windows/net_check.sh.
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "common/ip_address.hpp"
#include "common/pooled_buffer.hpp"
#include "platform/interrupt.hpp"
#include "platform/listener.hpp"
#include "platform/local_addresses.hpp"
#include "platform/socket.hpp"
#include "platform/thread.hpp"
#include "server/connection.hpp"

using namespace tavik;
static int passed = 0, failed = 0;
#define CHECK(cond)                                         \
  do {                                                      \
    if (cond) {                                             \
      ++passed;                                             \
    } else {                                                \
      ++failed;                                             \
      std::printf("FAILED line %d: %s\n", __LINE__, #cond); \
    }                                                       \
  } while (0)

static SOCKET connect_to(int port) {
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<u_short>(port));
  a.sin_addr.s_addr = htonl(0x7F000001);
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    std::printf("connect failed %d\n", WSAGetLastError());
  }
  return s;
}

static std::string read_all(SOCKET s) {
  std::string out;
  char buf[4096];
  for (;;) {
    int n = ::recv(s, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

struct EchoArg {
  platform::Socket socket;
  std::atomic<int>* done;
};

static void echo_thread(void* p) {
  EchoArg* arg = static_cast<EchoArg*>(p);
  platform::prepare_connection_socket(arg->socket);
  std::string got;
  while (got.size() < 5) {
    char buf[16];
    long n = platform::receive_now(arg->socket, buf, sizeof buf);
    if (n > 0)
      got.append(buf, static_cast<std::size_t>(n));
    else if (n == 0)
      break;
    else
      platform::wait_readable(arg->socket, 2000);
  }
  platform::SendResult r = platform::send_now(arg->socket, "echo:", got, false);
  if (r.status != platform::SendResult::Status::sent)
    std::printf("send_now status %d\n", (int)r.status);
  platform::shutdown_sending(arg->socket);
  platform::close_socket(arg->socket);
  arg->done->store(1);
  delete arg;
}

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  // Addresses and the host name.
  const std::string name = platform::computer_host_name();
  std::printf("host name: '%s'\n", name.c_str());
  CHECK(!name.empty());
  for (auto a : platform::host_name_ipv4_addresses())
    std::printf("adapter address: %s\n", ipv4_text(a).c_str());
  auto route = platform::route_source_ipv4(0xC0000201u, 9);
  std::printf("route source: %s\n", route ? ipv4_text(*route).c_str() : "(none)");
  // --expect-address A: the namespace has an adapter with A and a default route from it.
  if (argc > 2 && std::strcmp(argv[1], "--expect-address") == 0) {
    const auto expected = parse_ipv4(argv[2]);
    CHECK(expected.has_value());
    bool listed = false;
    for (auto a : platform::host_name_ipv4_addresses()) listed = listed || a == expected;
    CHECK(listed);
    CHECK(route == expected);
  }

  // IPv6 text, portable.
  CHECK(is_ipv6("::1"));
  CHECK(is_ipv6("::ffff:1.2.3.4"));
  CHECK(!is_ipv6("::ffff:01.2.3.4"));
  CHECK(!is_ipv6("fe80::1%1"));
  CHECK(!parse_ipv4("1.2.3"));
  CHECK(!parse_ipv4("01.2.3.4"));

  // Listener, bind failures.
  platform::Listener listener;
  listener.open("127.0.0.1", 0);
  CHECK(listener.is_open());
  const int port = listener.port();
  std::printf("listening on 127.0.0.1:%d\n", port);
  CHECK(port > 0);
  {
    platform::Listener second;
    try {
      second.open("127.0.0.1", static_cast<std::uint16_t>(port));
      CHECK(!"second bind succeeded");
    } catch (const platform::ListenFailure& f) {
      std::printf("second bind: step %d reason %d: %s\n", (int)f.step, (int)f.reason, f.what());
      CHECK(f.step == platform::ListenFailure::Step::bind);
      CHECK(f.reason == platform::ListenFailure::Reason::address_in_use);
    }
    platform::Listener third;
    try {
      third.open("no-such-host.invalid", 0);
      CHECK(!"resolving succeeded");
    } catch (const platform::ListenFailure& f) {
      std::printf("unresolvable: step %d: %s\n", (int)f.step, f.what());
      CHECK(f.step == platform::ListenFailure::Step::resolve);
    }
    platform::Listener fourth;
    try {
      fourth.open("192.0.2.1", 0);
      CHECK(!"foreign address bound");
    } catch (const platform::ListenFailure& f) {
      std::printf("foreign address: step %d reason %d: %s\n", (int)f.step, (int)f.reason, f.what());
      CHECK(f.reason == platform::ListenFailure::Reason::address_not_available);
    }
  }

  // Nothing waiting: quiet after the wait, none on accept.
  std::string error;
  const auto t0 = GetTickCount64();
  CHECK(listener.wait(0.4, error) == platform::Listener::Wait::quiet);
  const auto waited = GetTickCount64() - t0;
  std::printf("quiet wait took %llu ms\n", (unsigned long long)waited);
  CHECK(waited >= 350 && waited < 1500);
  CHECK(listener.accept().status == platform::AcceptResult::Status::none);

  // Echo on a detached thread.
  {
    SOCKET client = connect_to(port);
    CHECK(listener.wait(2.0, error) == platform::Listener::Wait::ready);
    platform::AcceptResult accepted = listener.accept();
    CHECK(accepted.status == platform::AcceptResult::Status::accepted);
    CHECK(accepted.client_ip == "127.0.0.1");
    std::atomic<int> done{0};
    const std::string failure = platform::start_detached_thread(
        1024 * 1024, echo_thread, new EchoArg{accepted.socket, &done});
    CHECK(failure.empty());
    ::send(client, "hello", 5, 0);
    const std::string reply = read_all(client);
    std::printf("echo reply: '%s'\n", reply.c_str());
    CHECK(reply == "echo:hello");
    ::closesocket(client);
    for (int i = 0; i < 100 && !done.load(); ++i) Sleep(10);
    CHECK(done.load() == 1);
  }

  // A whole Connection: head, body, reply with a file after it, lingering close.
  {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    std::wstring path = std::wstring(temp) + L"net_check_file.bin";
    std::string content;
    for (int i = 0; i < 300000; ++i) content.push_back(static_cast<char>('a' + i % 26));
    HANDLE w = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD wrote = 0;
    WriteFile(w, content.data(), static_cast<DWORD>(content.size()), &wrote, nullptr);
    CloseHandle(w);
    HANDLE r = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    platform::OpenFile file(reinterpret_cast<platform::NativeFile>(r));

    SOCKET client = connect_to(port);
    const std::string request = "POST /x HTTP/1.0\r\nContent-Length: 4\r\n\r\nbody";
    std::thread sender(
        [&] { ::send(client, request.data(), static_cast<int>(request.size()), 0); });
    CHECK(listener.wait(2.0, error) == platform::Listener::Wait::ready);
    platform::AcceptResult accepted = listener.accept();
    CHECK(accepted.status == platform::AcceptResult::Status::accepted);
    Connection connection(accepted.socket, accepted.client_ip, accepted.client_port);
    HeadResult head = connection.read_head();
    CHECK(head.state == HeadState::complete);
    CHECK(connection.read_body(4) == "body");
    CHECK(!connection.has_unread_input());
    connection.write_reply("HEAD\r\n", "BODY", &file, content.size());
    sender.join();
    std::string reply;
    std::thread reader([&] { reply = read_all(client); });
    connection.close(true);
    ::shutdown(client, SD_SEND);
    reader.join();
    CHECK(reply == "HEAD\r\nBODY" + content);
    std::printf("reply with file: %zu bytes\n", reply.size());
    ::closesocket(client);
    DeleteFileW(path.c_str());
  }

  // A client that does not read: the write-idle limit ends the reply.
  {
    SOCKET client = connect_to(port);
    CHECK(listener.wait(2.0, error) == platform::Listener::Wait::ready);
    platform::AcceptResult accepted = listener.accept();
    ConnectionLimits limits;
    limits.write_idle_seconds = 0.5;
    Connection connection(accepted.socket, accepted.client_ip, accepted.client_port, limits);
    std::string big(64 * 1024 * 1024, 'x');
    bool timed_out = false;
    try {
      connection.write_reply("H", big);
    } catch (const InternalFailure& e) {
      timed_out = true;
      std::printf("stalled client: %s\n", e.what());
    }
    CHECK(timed_out);
    ::closesocket(client);
  }

  // Ctrl+C: the serve loop's wait ends, the flag is set.
  if (argc > 1 && std::strcmp(argv[1], "--interrupt") == 0) {
    static std::atomic<bool> stop{false};
    platform::install_interrupt_handler(stop);
    std::printf("waiting for interrupt\n");
    const auto start = GetTickCount64();
    while (!stop.load() && GetTickCount64() - start < 20000) listener.wait(0.4, error);
    CHECK(stop.load());
    std::printf("\n控制中心已停止\n");
    listener.close();
    platform::interrupt_handled();
  }
  listener.close();
  std::printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
