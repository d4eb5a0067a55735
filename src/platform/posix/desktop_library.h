// A library of the desktop's (the Secret Service client, the tray indicator with GTK) opened at
// run time, so the program starts on systems without it and uses it where it is installed.
// The functions come from the library and the libraries it needs, looked up by name and typed
// by the library's own header (decltype of the declaration, never a call that would link it).
#pragma once

#include <initializer_list>
#include <string>

namespace lk::platform::posix {

class DesktopLibrary {
 public:
  // The first of `sonames` the loader finds, or an empty one. A library opened once stays
  // loaded for the rest of the run: GLib and GTK cannot be unloaded.
  static DesktopLibrary open_first(std::initializer_list<const char*> sonames);

  explicit operator bool() const { return handle_ != nullptr; }
  const std::string& soname() const { return soname_; }

  // Points `function` at the function of that C name; false when neither the library nor
  // what it needs has it.
  template <class Function>
  bool bind(Function*& function, const char* name) const {
    function = reinterpret_cast<Function*>(lookup(name));
    return function != nullptr;
  }

 private:
  void* lookup(const char* name) const;

  void* handle_ = nullptr;
  std::string soname_;
};

}  // namespace lk::platform::posix
