// The local web server behind the program's page: HTTP/1.1 on 127.0.0.1 at a port the
// system picks, with a fresh secret token per run. It serves the page and its pictures to
// anyone who names the right host, and the JSON routes only to requests that carry the token
// and come from the page itself (or from no web page at all, such as another copy of the
// program). Other copies find it through control.json in the home folder.
#pragma once

#include <cstdint>
#include <memory>

#include "core/app_context.h"
#include "platform/result.h"

namespace lk {

// Binds, writes control.json (failures there are ignored: only other copies cannot reach
// this one), sets the context's page address and starts the thread "ui", which serves until
// the process ends, each request on a short-lived thread of its own, under the time and size
// limits of ui/connections.h. The port, or why it could not listen.
Result<std::uint16_t> start_ui_server(std::shared_ptr<AppContext> ctx);

}  // namespace lk
