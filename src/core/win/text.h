#pragma once
// UTF-8 texts to Windows' UTF-16 and back, and Windows' error codes as errno
// values, for the Windows sides of the seams.
#include <string>
#include <string_view>

namespace zlm::core::win {

std::wstring Wide(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);
// The errno value nearest a Windows error code (GetLastError()).
int ErrnoOf(unsigned long winError);
// "<op> <path>: <Windows' own sentence for the code>".
std::string ErrorText(std::string_view op, std::string_view path, unsigned long winError);

}  // namespace zlm::core::win
