#pragma once
// UTF-8 and the UTF-16 of the wide Win32 calls; the texts of Win32 errors.
#include <string>
#include <string_view>

namespace qz {

std::string utf8_of(std::wstring_view wide);
std::wstring wide_of(std::string_view utf8);
// The system's words for error `code` (GetLastError()).
std::string win32_error_text(unsigned long code);

}  // namespace qz
