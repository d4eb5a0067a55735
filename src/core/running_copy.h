// Talking to the copy of Larkspur that already runs in the same home folder: a copy that
// could not take the instance lock hands its request over, and the installer and uninstaller
// ask a running copy to quit. The running copy is found through control.json, which its local
// server writes (port and token).
#pragma once

#include <string_view>

#include "core/json_io.h"
#include "platform/result.h"

namespace lk {

// POSTs `body` as compact JSON to the running copy's `path` ("/api/forward", "/api/quit") with
// its token, within 5 seconds. Succeeds only when the answer is 200; no request is made when
// control.json is missing or lacks a port or token.
Result<void> forward_to_running(std::string_view path, const Json& body);

// Asks the running copy to quit and, when it agreed, waits up to 20 seconds until its port
// stops accepting connections (or control.json stops naming a port), then 600 ms more.
void ask_running_to_quit();

}  // namespace lk
