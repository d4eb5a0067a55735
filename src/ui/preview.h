// "What gets sent": the envelopes in the queue folders, then those the saved LK-Stats files
// would give now, built with the user's current choices and queued nowhere.
#pragma once

#include "core/json_io.h"
#include "core/settings.h"

namespace lk {

// {items: [{envelope, file, state}, ...]}. Items of the saved files have the state "now" and
// the file's path; a private item also carries the readable body (`your_eyes_only`) and the
// `key_id` it is sealed with.
OrderedJson preview_answer(const Settings& settings);

}  // namespace lk
