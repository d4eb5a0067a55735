// What a freshly installed or updated copy does once, before its engine starts: clear the
// leftovers of the update, refresh the registration, and bring the addons of every game folder
// in line with the packages this version carries.
#pragma once

namespace lk {

// `first` for a first install (--setup); false after a reinstall or an update. Never fails;
// it reports only its activity-log line.
void after_install(bool first);

}  // namespace lk
