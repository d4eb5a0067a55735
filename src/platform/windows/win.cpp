#include "platform/windows/win.h"

#include <algorithm>
#include <cwctype>
#include <map>

namespace lk::platform::win {

std::wstring widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::string error_text(DWORD code, HMODULE from) {
  wchar_t* buffer = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS | (from != nullptr ? FORMAT_MESSAGE_FROM_HMODULE : 0),
                                 from, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = n > 0 ? std::wstring(buffer, n) : std::wstring();
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' || text.back() == L'.'))
    text.pop_back();
  if (text.empty()) {
    char hex[32];
    std::snprintf(hex, sizeof hex, "error 0x%08lX", static_cast<unsigned long>(code));
    return hex;
  }
  return narrow(text);
}

HWND create_hidden_window(const wchar_t* class_name, WNDPROC handler) {
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = handler;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = class_name;
  RegisterClassW(&window_class);
  return CreateWindowExW(0, class_name, L"Larkspur", 0, 0, 0, 0, 0, nullptr, nullptr, window_class.hInstance, nullptr);
}

Result<void> start_process(const std::wstring& program, std::wstring line, DWORD flags) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr, &startup, &info))
    return fail_last();
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return {};
}

std::wstring quote_argument(std::wstring_view arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) return std::wstring(arg);
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal unless a quote follows them; then each must be doubled.
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, L'\\');  // the closing quote follows
  out.push_back(L'"');
  return out;
}

std::wstring command_line(const std::vector<std::string>& argv) {
  std::wstring line;
  for (const auto& a : argv) {
    if (!line.empty()) line.push_back(L' ');
    line += quote_argument(widen(a));
  }
  return line;
}

std::vector<std::wstring> split_command_line(std::wstring_view line) {
  std::vector<std::wstring> args;
  std::size_t i = 0;
  const auto at_space = [&] { return i < line.size() && (line[i] == L' ' || line[i] == L'\t'); };
  // The program name: up to the next quote pair or white space, with no backslash rules.
  if (i < line.size()) {
    std::wstring name;
    bool quoted = false;
    for (; i < line.size(); ++i) {
      if (line[i] == L'"') {
        quoted = !quoted;
        continue;
      }
      if (!quoted && (line[i] == L' ' || line[i] == L'\t')) break;
      name.push_back(line[i]);
    }
    args.push_back(std::move(name));
  }
  for (;;) {
    while (at_space()) ++i;
    if (i >= line.size()) break;
    std::wstring arg;
    bool quoted = false;
    while (i < line.size() && (quoted || !at_space())) {
      if (line[i] == L'\\') {
        // Backslashes are literal unless a quote follows: then each pair is one backslash, and
        // an odd one left over makes the quote literal.
        std::size_t n = 0;
        for (; i < line.size() && line[i] == L'\\'; ++i) ++n;
        const bool before_quote = i < line.size() && line[i] == L'"';
        arg.append(before_quote ? n / 2 : n, L'\\');
        if (before_quote && n % 2 == 1) arg.push_back(line[i++]);
      } else if (line[i] == L'"') {
        if (quoted && i + 1 < line.size() && line[i + 1] == L'"') {  // "" inside quotes is a quote
          arg.push_back(L'"');
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        arg.push_back(line[i++]);
      }
    }
    args.push_back(std::move(arg));
  }
  return args;
}

std::wstring environment_block(const std::vector<std::string>& extra) {
  auto upper = [](std::wstring s) {
    for (auto& c : s) c = static_cast<wchar_t>(std::towupper(c));
    return s;
  };
  std::map<std::wstring, std::wstring> vars;  // upper-cased name -> entry
  if (wchar_t* block = GetEnvironmentStringsW(); block != nullptr) {
    for (const wchar_t* p = block; *p != L'\0'; p += wcslen(p) + 1) {
      std::wstring entry(p);
      const auto eq = entry.find(L'=', 1);  // names such as "=C:" start with '='
      if (eq == std::wstring::npos) continue;
      vars[upper(entry.substr(0, eq))] = entry;
    }
    FreeEnvironmentStringsW(block);
  }
  for (const auto& e : extra) {
    std::wstring entry = widen(e);
    vars[upper(entry.substr(0, entry.find(L'=')))] = entry;
  }
  std::wstring out;
  for (const auto& [_, entry] : vars) {
    out += entry;
    out.push_back(L'\0');
  }
  out.push_back(L'\0');
  return out;
}

}  // namespace lk::platform::win
