#include "platform/browser.hpp"

#include <objbase.h>
#include <shellapi.h>
#include <windows.h>

#include <string>

#include "platform/windows/utf16.hpp"

namespace tavik::platform {

void open_in_browser(const std::string& url) {
  // ShellExecute may hand the address to a shell extension that uses COM, so the calling
  // thread must have COM set up, single-threaded, and without OLE1 DDE (as its documentation
  // asks). The thread is the browser timer's own, so nothing else sees this.
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  const std::wstring wide = windows::utf16_of(url);
  ::ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  if (SUCCEEDED(com)) ::CoUninitialize();
}

}  // namespace tavik::platform
