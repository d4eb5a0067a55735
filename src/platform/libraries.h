// Whether the program runs only with the system's own shared libraries: none planted beside
// the program or slipped in through the loader's search settings. Part of the self-test.
#pragma once

#include <string>

namespace lk::platform {

struct LibraryCheck {
  std::string name;    // the check's name in the self-test
  bool passed = false;
  std::string detail;  // what was checked, or the first problem
};

// Windows ("system DLLs only"): crypt32, bcrypt, bcryptprimitives and comctl32 are delay-loaded
// and load from the Windows folder. Here ("system libraries only"): every shared library mapped
// into the process lies in a system library folder, and none in the program's own folder, in
// an LD_LIBRARY_PATH folder or named by LD_PRELOAD.
LibraryCheck check_system_libraries();

}  // namespace lk::platform
