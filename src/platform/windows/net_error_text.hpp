#pragma once
// The system's text for a Winsock or Win32 error code, in UTF-8 (private to the network
// facilities of src/platform/windows until the shared one exists).
#include <string>

namespace tavik::platform::net_detail {

std::string system_error_text(unsigned long code);

}  // namespace tavik::platform::net_detail
