// Removing Larkspur from this PC: the addons in every game folder (and, when the user agrees,
// their saved data and the combat-log archive), the stored secrets, the registration and
// start-up entry, the home folder, and finally the install folder with the program itself.
#pragma once

#include <string>
#include <thread>
#include <vector>

#include "core/app_context.h"
#include "game/wow.h"
#include "install/running_copy_calls.h"

namespace lk {

enum class UninstallOutcome { Declined, Removed };

// Asks first unless `quiet` (quiet keeps the saved addon data). `ctx` is the running copy's
// context when it runs inside one (from the page or the tray), else null: a copy started from
// the command line first asks a running copy to quit. Every removal is best effort. The
// caller ends the process after Removed.
UninstallOutcome uninstall(bool quiet, AppContext* ctx, const RunningCopyCalls& running);

// The page's and the tray's uninstall: runs it on a thread of its own and ends the process
// with exit code 0 once Larkspur is removed; when the user declines, the program runs on.
// `ctx` must outlive the thread (the program's context lives until the process ends). The
// thread is returned for the caller to detach.
std::thread start_uninstall(AppContext& ctx);

// One game folder's part: the addons (any letter case, read-only files too, never half an
// addon) with the leftovers of earlier installs, and with `delete_data` the saved data and the
// combat-log archive. Adds "{} from {}" and "{} saved-data file(s) of {} in {}" to `removed`.
void uninstall_from_client(const Client& client, bool delete_data, std::vector<std::string>& removed);

// "Larkspur has been removed.", the removed entries joined by "; " when there are any, and
// the kept-data sentence when the saved data stayed.
std::string removed_message(const std::vector<std::string>& removed, bool data_deleted);

}  // namespace lk
