// The notification-area icon through Shell_NotifyIconW, owned by a hidden window on the
// calling thread. The menu is built afresh from the model each time it opens.
#include "platform/windows/win.h"  // first: the system headers below need windows.h

#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>

#include "platform/tray.h"
#include "platform/windows/tray_icon.h"

namespace lk::platform {
namespace {

constexpr UINT kIconMessage = WM_APP + 1;
constexpr UINT_PTR kWakeTimer = 1;
constexpr UINT kFirstCommand = 100;

constexpr int kIconPixels = 32;

class Shell final : public TrayControls {
 public:
  Shell(std::vector<TrayMenuEntry> menu, const TrayHandlers& handlers, std::string_view icon_png)
      : menu_(std::move(menu)), handlers_(handlers), icon_png_(icon_png) {}

  void set_text(std::size_t entry, const std::string& text) override { menu_.at(entry).text = text; }
  void set_checked(std::size_t entry, bool checked) override { menu_.at(entry).checked = checked; }
  void set_tooltip(const std::string& text) override {
    const std::wstring wide = win::widen(text);
    const std::size_t n = std::min(wide.size(), std::size(icon_.szTip) - 1);
    std::copy_n(wide.data(), n, icon_.szTip);
    icon_.szTip[n] = L'\0';
    icon_.uFlags = NIF_TIP;
    if (shown_) Shell_NotifyIconW(NIM_MODIFY, &icon_);
  }

  // Adds the icon; again after Explorer restarted, with the tooltip it had.
  bool show(HWND window) {
    if (icon_.hIcon == nullptr) {
      icon_ = win::first_icon_data(window, kIconMessage, icon_png_);
    } else {
      icon_.uFlags = NIF_MESSAGE | NIF_TIP | NIF_ICON;
    }
    shown_ = Shell_NotifyIconW(NIM_ADD, &icon_);
    return shown_;
  }

  void hide() {
    if (shown_) Shell_NotifyIconW(NIM_DELETE, &icon_);
    shown_ = false;
    if (icon_.hIcon != nullptr) DestroyIcon(icon_.hIcon);
    icon_.hIcon = nullptr;
  }

  bool wake() { return handlers_.wake(*this); }
  void clicked() {
    if (handlers_.clicked) handlers_.clicked();
  }

  // Shows the menu at the pointer and acts on the choice; false ends the loop.
  bool open_menu(HWND window) {
    HMENU popup = CreatePopupMenu();
    for (std::size_t i = 0; i < menu_.size(); ++i) {
      const auto& entry = menu_[i];
      if (entry.kind == TrayMenuEntry::Kind::Separator) {
        AppendMenuW(popup, MF_SEPARATOR, 0, nullptr);
        continue;
      }
      UINT flags = MF_STRING;
      if (!entry.enabled) flags |= MF_GRAYED;
      if (entry.kind == TrayMenuEntry::Kind::Check && entry.checked) flags |= MF_CHECKED;
      AppendMenuW(popup, flags, kFirstCommand + i, win::widen(entry.text).c_str());
    }
    POINT at{};
    GetCursorPos(&at);
    SetForegroundWindow(window);  // so the menu closes when the user clicks elsewhere
    const UINT chosen = static_cast<UINT>(
        TrackPopupMenu(popup, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, at.x, at.y, 0, window, nullptr));
    DestroyMenu(popup);
    PostMessageW(window, WM_NULL, 0, 0);
    if (chosen < kFirstCommand || chosen - kFirstCommand >= menu_.size()) return true;
    const std::size_t entry = chosen - kFirstCommand;
    const bool checked = menu_[entry].kind == TrayMenuEntry::Kind::Check && !menu_[entry].checked;
    return handlers_.chosen(*this, entry, checked);
  }

 private:
  std::vector<TrayMenuEntry> menu_;
  const TrayHandlers& handlers_;
  std::string_view icon_png_;
  NOTIFYICONDATAW icon_{};
  bool shown_ = false;
};

UINT taskbar_created_message() {
  static const UINT message = RegisterWindowMessageW(L"TaskbarCreated");
  return message;
}

LRESULT CALLBACK tray_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* shell = reinterpret_cast<Shell*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (shell != nullptr) {
    if (message == WM_TIMER && wparam == kWakeTimer) {
      if (!shell->wake()) PostQuitMessage(0);
      return 0;
    }
    if (message == kIconMessage) {
      switch (LOWORD(lparam)) {
        case WM_LBUTTONUP: shell->clicked(); break;
        case WM_RBUTTONUP:
        case WM_CONTEXTMENU:
          if (!shell->open_menu(window)) PostQuitMessage(0);
          break;
        default: break;
      }
      return 0;
    }
    if (message == taskbar_created_message()) {  // Explorer restarted: the icon must be added again
      shell->show(window);
      return 0;
    }
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

namespace win {

NOTIFYICONDATAW first_icon_data(HWND window, UINT callback_message, std::string_view icon_png) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window;
  data.uID = 1;
  data.uCallbackMessage = callback_message;
  // The PNG itself is the icon's image (icon resources may hold PNG data since Windows Vista).
  data.hIcon = CreateIconFromResourceEx(reinterpret_cast<PBYTE>(const_cast<char*>(icon_png.data())),
                                        static_cast<DWORD>(icon_png.size()), TRUE, 0x00030000, kIconPixels,
                                        kIconPixels, LR_DEFAULTCOLOR);
  if (data.hIcon == nullptr)  // the program's icon resource at the same size
    LoadIconMetric(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), LIM_LARGE, &data.hIcon);
  data.uFlags = NIF_MESSAGE | NIF_TIP | (data.hIcon != nullptr ? NIF_ICON : 0);
  std::copy_n(L"Larkspur", 9, data.szTip);
  return data;
}

}  // namespace win

TrayOutcome run_tray_shell(std::string_view icon_png, const std::vector<TrayMenuEntry>& menu,
                           std::chrono::seconds wake_every, const TrayHandlers& handlers) {
  HWND window = win::create_hidden_window(L"LarkspurTray", tray_window_proc);
  if (window == nullptr) return TrayOutcome::NoDesktop;

  Shell shell(menu, handlers, icon_png);
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&shell));
  // Without a notification area the loop still runs, so the wake handler can end it.
  shell.show(window);
  if (shell.wake()) {
    SetTimer(window, kWakeTimer, static_cast<UINT>(std::chrono::milliseconds(wake_every).count()), nullptr);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    KillTimer(window, kWakeTimer);
  }
  shell.hide();
  SetWindowLongPtrW(window, GWLP_USERDATA, 0);
  DestroyWindow(window);
  return TrayOutcome::Ended;
}

}  // namespace lk::platform
