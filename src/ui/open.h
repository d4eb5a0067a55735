// Opening things in the browser: the program's own page, and pages of the website. Website
// addresses can come from settings the user may edit (api_base) or from the website itself
// (a profile address), so they pass a guard that admits only the build's website host.
#pragma once

#include <string_view>

#include "core/app_context.h"
#include "platform/result.h"

namespace lk {

// Opens the page address followed by `page_name` ("", "settings", ...); does nothing while
// the context has no page address (the local server did not start). The browser is handed an
// owner-only file in the home folder's "opening" folder that forwards to the address, so the
// token is in no process's arguments; the file goes again after a minute.
void open_page(AppContext& ctx, std::string_view page_name);

// Removes the forwarding files an earlier run left behind.
void remove_page_openers();

// Whether an address may be opened as a website page: "https://", then exactly the website's
// host or "www." and it (no port, no user part, same letter case), and no control character,
// space, double quote or backslash anywhere.
bool site_address_allowed(std::string_view address);

// Opens an address that passes the guard and returns true; otherwise logs the refusal at WARN
// and returns false.
bool open_site_address(std::string_view address);

// The targets of the page's "open" buttons (`which`): "me", "app", "privacy", "downloads",
// "characters", "data" (the home folder), "crashes" (its crash reports) and anything else (the website's start page).
// Error: "that link is not a {site} page" when the guard refused the address.
Result<void> open_target(AppContext& ctx, std::string_view which);

}  // namespace lk
