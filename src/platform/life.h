// The life of this process: its first step, its arguments and console, waiting for a request
// to stop, naming threads and lowering priority.
#pragma once

#include <string>
#include <vector>

namespace lk::platform {

// The first step of the process: from here on libraries load only from the system's own
// folder (SetDefaultDllDirectories on Windows; the loader's rules stand elsewhere).
void restrict_library_search();

// The program's arguments without the program path: split by Windows rules from the raw
// command line on Windows, taken as given elsewhere.
std::vector<std::string> command_line_arguments(int argc, char** argv);

// Connects the standard streams to the console of the program that started this one, so a
// command's output reaches that terminal; streams already redirected stay as they are. Only the
// windowed Windows program needs this; elsewhere the streams are always connected.
void attach_parent_console();

// Blocks the calling thread until the process is asked to stop (SIGINT, SIGTERM, or the
// session ending), then returns. Other threads may run meanwhile; the request reaches this one.
void wait_for_termination_request();

// Names the calling thread for debuggers and process lists (the first 15 bytes here).
void name_this_thread(const char* name);

// Lowers the whole process one step below normal scheduling priority (BELOW_NORMAL_PRIORITY_CLASS
// on Windows, nice +5 here). Call it before starting threads: they inherit it here.
void lower_process_priority();

// Puts the calling thread into background processing: the lowest CPU and disk priority the
// system gives without special rights.
void enter_background_mode();

}  // namespace lk::platform
