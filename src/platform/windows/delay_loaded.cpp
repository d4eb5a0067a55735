#include "platform/windows/delay_loaded.h"

#include <cstring>

extern "C" IMAGE_DOS_HEADER __ImageBase;
extern "C" FARPROC WINAPI __delayLoadHelper2(PCImgDelayDescr descriptor, FARPROC* slot);

namespace lk::platform::win {

HRESULT bind_delay_loaded(const char* dll) {
  for (const auto& entry : delay_loaded_dlls()) {
    if (_stricmp(entry.name, dll) != 0) continue;
    auto* base = reinterpret_cast<char*>(&__ImageBase);
    auto* slots = reinterpret_cast<FARPROC*>(base + entry.descriptor->rvaIAT);
    auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + entry.descriptor->rvaINT);
    for (std::size_t i = 0; names[i].u1.AddressOfData != 0; ++i) __delayLoadHelper2(entry.descriptor, &slots[i]);
    return S_OK;
  }
  return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
}

}  // namespace lk::platform::win
