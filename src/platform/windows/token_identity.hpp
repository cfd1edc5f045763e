#pragma once
// Who the process runs as, read from its token, for the Windows implementations that check or
// set access lists (private folders, files for the user alone).
#include <windows.h>

#include <system_error>
#include <vector>

namespace tavik::platform {

// The process token's user and default owner: Windows gives new files the default owner, which
// for an administrator's elevated program is the Administrators group rather than the user.
struct TokenIdentity {
  std::vector<unsigned char> user;   // a SID; empty only when it could not be read
  std::vector<unsigned char> owner;  // a SID; empty when the token would not say

  PSID user_sid() const { return sid_in(user); }
  bool is_one_of_us(PSID sid) const {
    return (!user.empty() && ::EqualSid(sid, sid_in(user))) ||
           (!owner.empty() && ::EqualSid(sid, sid_in(owner)));
  }

 private:
  static PSID sid_in(const std::vector<unsigned char>& buffer) {
    return const_cast<unsigned char*>(buffer.data());
  }
};

// Reads both from the token of the current process. A Win32 error when the user cannot be read.
std::error_code token_identity(TokenIdentity& identity);

}  // namespace tavik::platform
