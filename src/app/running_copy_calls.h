// The calls into a copy of Larkspur that already runs, made through its local server, as the
// uninstall and the self-install path take them.
#pragma once

#include "install/running_copy_calls.h"

namespace lk {

RunningCopyCalls running_copy_calls();

}  // namespace lk
