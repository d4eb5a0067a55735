// The page's JSON routes: method and path to an operation, mostly a thin call into the module
// that owns it. The server has already checked the host, the origin and the token. Routes
// that change what the engine should do send it a command instead of doing the work.
#pragma once

#include <functional>
#include <string_view>

#include "core/app_context.h"
#include "core/json_io.h"
#include "platform/result.h"

namespace lk {

struct RouteAnswer {
  OrderedJson value;
  // Run once the answer has been sent: quitting must not end the process before the caller
  // hears that it will.
  std::function<void()> after_sending;
};

// Runs the route for `method` and `path` with the request's body (null when it had none or
// was not JSON). The answer, or the error text the page shows; an unknown pair fails with
// "no route {method} {path}". Objects are built with their members in ascending order.
Result<RouteAnswer> dispatch_route(AppContext& ctx, std::string_view method, std::string_view path, const Json& body);

// {settings, status}: what the page renders from.
OrderedJson state_answer(AppContext& ctx);

}  // namespace lk
