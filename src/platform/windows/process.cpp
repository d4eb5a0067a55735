#include "platform/windows/win.h"  // first: the system headers below need windows.h

#include <thread>

#include "platform/process.h"

namespace lk::platform {
namespace {

struct Pipe {
  win::Handle read, write;
};

// A pipe whose write end the child inherits and whose read end it does not.
Result<Pipe> inheritable_pipe() {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE r = nullptr, w = nullptr;
  if (!CreatePipe(&r, &w, &inherit, 0)) return win::fail_last();
  Pipe pipe{win::Handle(r), win::Handle(w)};
  SetHandleInformation(r, HANDLE_FLAG_INHERIT, 0);
  return pipe;
}

void drain(HANDLE from, std::string& into) {
  char buf[8192];
  DWORD got = 0;
  while (ReadFile(from, buf, sizeof buf, &got, nullptr) && got > 0) into.append(buf, got);
}

}  // namespace

Result<ProcessOutput> run_and_capture(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
                                      std::chrono::milliseconds timeout) {
  if (argv.empty()) return fail("no program to run");
  auto out_pipe = inheritable_pipe();
  if (!out_pipe) return std::unexpected(out_pipe.error());
  auto err_pipe = inheritable_pipe();
  if (!err_pipe) return std::unexpected(err_pipe.error());
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  win::Handle nul(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                              nullptr));

  // Only the three standard handles are handed down, not every inheritable handle of ours.
  HANDLE handles[] = {nul.get(), out_pipe->write.get(), err_pipe->write.get()};
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> list_storage(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_storage.data());
  if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return win::fail_last();
  UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, sizeof handles, nullptr, nullptr);

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = nul.get();
  startup.StartupInfo.hStdOutput = out_pipe->write.get();
  startup.StartupInfo.hStdError = err_pipe->write.get();
  startup.lpAttributeList = list;
  std::wstring line = win::command_line(argv);
  std::wstring environment = win::environment_block(extra_env);
  const std::wstring program = win::widen(argv[0]);
  PROCESS_INFORMATION info{};
  const BOOL started = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                                      CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT,
                                      environment.data(), nullptr, &startup.StartupInfo, &info);
  const DWORD start_error = GetLastError();
  DeleteProcThreadAttributeList(list);
  out_pipe->write.reset();
  err_pipe->write.reset();
  if (!started) return fail(argv[0] + ": " + win::error_text(start_error));
  win::Handle process(info.hProcess), thread(info.hThread);

  ProcessOutput result;
  std::thread err_reader(drain, err_pipe->read.get(), std::ref(result.err));
  std::thread out_reader(drain, out_pipe->read.get(), std::ref(result.out));
  bool killed = false;
  if (WaitForSingleObject(process.get(), static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) {
    TerminateProcess(process.get(), 1);
    WaitForSingleObject(process.get(), INFINITE);
    killed = true;
  }
  out_reader.join();
  err_reader.join();
  DWORD code = 0;
  GetExitCodeProcess(process.get(), &code);
  result.exit_code = killed ? -1 : static_cast<int>(code);
  return result;
}

}  // namespace lk::platform
