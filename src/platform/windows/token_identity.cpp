#include "platform/windows/token_identity.hpp"
#include "platform/windows/unique_handle.hpp"

#include <memory>

namespace tavik::platform {

namespace {

std::error_code last_error_code() {
  return {static_cast<int>(::GetLastError()), std::system_category()};
}

std::vector<unsigned char> copy_sid(PSID sid) {
  const DWORD length = ::GetLengthSid(sid);
  std::vector<unsigned char> out(length);
  if (!::CopySid(length, out.data(), sid)) out.clear();
  return out;
}

}  // namespace

std::error_code token_identity(TokenIdentity& identity) {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return last_error_code();
  const windows::UniqueHandle token(raw);
  const auto query = [&](TOKEN_INFORMATION_CLASS what, std::vector<unsigned char>& buffer) {
    DWORD length = 0;
    ::GetTokenInformation(raw, what, nullptr, 0, &length);
    buffer.resize(length);
    return length > 0 && ::GetTokenInformation(raw, what, buffer.data(), length, &length);
  };
  std::vector<unsigned char> buffer;
  if (!query(TokenUser, buffer)) return last_error_code();
  identity.user = copy_sid(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
  if (identity.user.empty()) return last_error_code();
  if (query(TokenOwner, buffer))
    identity.owner = copy_sid(reinterpret_cast<TOKEN_OWNER*>(buffer.data())->Owner);
  return {};
}

}  // namespace tavik::platform
