// Compiled into each program with LK_DELAY_<NAME> set to 1 for every DLL it delay-loads.
#include "platform/windows/delay_loaded.h"

#define LK_DESCRIPTOR(lib) __DELAY_IMPORT_DESCRIPTOR_lib##lib##_delay_a

extern "C" {
#if LK_DELAY_CRYPT32
extern const ImgDelayDescr LK_DESCRIPTOR(crypt32);
#endif
#if LK_DELAY_BCRYPT
extern const ImgDelayDescr LK_DESCRIPTOR(bcrypt);
#endif
#if LK_DELAY_BCRYPTPRIMITIVES
extern const ImgDelayDescr LK_DESCRIPTOR(bcryptprimitives);
#endif
#if LK_DELAY_COMCTL32
extern const ImgDelayDescr LK_DESCRIPTOR(comctl32);
#endif
}

namespace lk::platform::win {

std::span<const DelayLoadedDll> delay_loaded_dlls() {
  static const DelayLoadedDll table[] = {
#if LK_DELAY_CRYPT32
      {"crypt32.dll", &LK_DESCRIPTOR(crypt32)},
#endif
#if LK_DELAY_BCRYPT
      {"bcrypt.dll", &LK_DESCRIPTOR(bcrypt)},
#endif
#if LK_DELAY_BCRYPTPRIMITIVES
      {"bcryptprimitives.dll", &LK_DESCRIPTOR(bcryptprimitives)},
#endif
#if LK_DELAY_COMCTL32
      {"comctl32.dll", &LK_DESCRIPTOR(comctl32)},
#endif
      {nullptr, nullptr},
  };
  return std::span(table, std::size(table) - 1);
}

}  // namespace lk::platform::win
