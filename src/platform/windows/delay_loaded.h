// The system DLLs this program loads on first use. GNU ld leaves the image's delay-import
// directory empty, so the loader's own __HrLoadAllImportsForDll cannot find them; the
// descriptors the delay-import libraries define are listed here instead.
#pragma once

#include "platform/windows/win.h"  // first: delayimp.h needs windows.h

#include <delayimp.h>

#include <span>

namespace lk::platform::win {

struct DelayLoadedDll {
  const char* name;
  const ImgDelayDescr* descriptor;
};

// Compiled into each program (delay_table.cpp), which knows which DLLs it delay-loads.
std::span<const DelayLoadedDll> delay_loaded_dlls();

// Binds every delay-loaded import from `dll` (loading it): S_OK, or
// HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND) when the DLL is not among the delay-loaded ones.
HRESULT bind_delay_loaded(const char* dll);

}  // namespace lk::platform::win
