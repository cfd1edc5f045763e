#include "platform/local_addresses.hpp"

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windows.h>
// clang-format on

#include <memory>
#include <new>

#include "platform/socket.hpp"

namespace tavik::platform {

std::string computer_host_name() {
  DWORD size = 0;
  ::GetComputerNameExW(ComputerNameDnsHostname, nullptr, &size);  // asks for the size
  if (size == 0) return std::string();
  std::wstring wide(size, L'\0');
  if (!::GetComputerNameExW(ComputerNameDnsHostname, wide.data(), &size)) return std::string();
  wide.resize(size);
  if (wide.empty()) return std::string();
  const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                          nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return std::string();
  std::string name(static_cast<std::size_t>(bytes), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), name.data(), bytes,
                        nullptr, nullptr);
  return name;
}

std::vector<std::uint32_t> host_name_ipv4_addresses() {
  std::vector<std::uint32_t> out;
  constexpr ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST |
                          GAA_FLAG_SKIP_DNS_SERVER | GAA_FLAG_SKIP_FRIENDLY_NAME;
  // The list's size can change between two calls: a few tries with the size asked for.
  ULONG size = 16 * 1024;
  std::unique_ptr<unsigned char[]> buffer;
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  for (int attempt = 0; attempt < 4 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buffer.reset(new (std::nothrow) unsigned char[size]);
    if (!buffer) return out;
    rc = ::GetAdaptersAddresses(AF_INET, flags, nullptr,
                                reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.get()), &size);
  }
  if (rc != NO_ERROR) return out;
  for (auto* adapter = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.get());
       adapter != nullptr; adapter = adapter->Next) {
    if (adapter->OperStatus != IfOperStatusUp) continue;
    if (adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK) continue;
    for (auto* unicast = adapter->FirstUnicastAddress; unicast != nullptr;
         unicast = unicast->Next) {
      const sockaddr* address = unicast->Address.lpSockaddr;
      if (address == nullptr || address->sa_family != AF_INET) continue;
      // Addresses that the adapter may not use (a duplicate on the network, or one not valid
      // any more) are not this computer's.
      if (unicast->DadState == IpDadStateDuplicate || unicast->DadState == IpDadStateInvalid)
        continue;
      out.push_back(ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr));
    }
  }
  return out;
}

std::optional<std::uint32_t> route_source_ipv4(std::uint32_t destination, std::uint16_t port) {
  start_sockets();
  const SOCKET s =
      ::WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return std::nullopt;
  std::optional<std::uint32_t> source;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(destination);
  if (::connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
    sockaddr_in local{};
    int length = sizeof local;
    if (::getsockname(s, reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
        local.sin_family == AF_INET) {
      source = ntohl(local.sin_addr.s_addr);
    }
  }
  ::closesocket(s);
  return source;
}

}  // namespace tavik::platform
