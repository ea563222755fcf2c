// Process_run_logged through CreateProcessW, the log as standard output and
// error, the child and what it starts held in a job object.
#if defined(_WIN32)
#include <windows.h>

#include "process.h"

namespace platform {

namespace {

// Builds a command line, starts the child suspended with the log as its output, places it in a job
// object and only then lets it run. The wait ends with the exit code or, at the deadline, with the
// job terminated and 124 returned. Closing the job handle at the end also ends processes still
// left in the job.
std::wstring wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), w.data(), n);
  return w;
}

}  // namespace

int Process_run_logged(const std::vector<std::string>& args, const std::string& log_path, int64_t timeout_ms) {
  if (args.empty() || args[0].empty()) return -1;
  // Each argument in double quotes, joined by one space.
  std::wstring line;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) line += L' ';
    line += L'"';
    line += wide(args[i]);
    line += L'"';
  }
  // The TRUE makes the log handle inheritable; without it the child could not write through the
  // handle it is given.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE log = CreateFileW(wide(log_path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (log == INVALID_HANDLE_VALUE) log = nullptr;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.wShowWindow = SW_HIDE;
  si.dwFlags = STARTF_USESHOWWINDOW;
  if (log) {
    si.dwFlags |= STARTF_USESTDHANDLES;
    si.hStdInput = nullptr;
    si.hStdOutput = log;
    si.hStdError = log;
  }
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  }
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write into its command-line buffer, so it gets a modifiable, terminated
  // copy.
  std::wstring writable = line;
  writable.push_back(L'\0');
  const BOOL ok = CreateProcessW(nullptr, writable.data(), nullptr, nullptr, TRUE,
                                 CREATE_NO_WINDOW | CREATE_SUSPENDED | CREATE_NEW_PROCESS_GROUP, nullptr, nullptr,
                                 &si, &pi);
  if (log) CloseHandle(log);
  if (!ok) {
    if (job) CloseHandle(job);
    return -1;
  }
  // The child is still suspended here, so it cannot have started anything outside the job yet.
  if (job) AssignProcessToJobObject(job, pi.hProcess);
  ResumeThread(pi.hThread);
  const DWORD wait = WaitForSingleObject(pi.hProcess, timeout_ms > 0 ? static_cast<DWORD>(timeout_ms) : INFINITE);
  int result = 1;
  if (wait == WAIT_TIMEOUT) {
    if (job) TerminateJobObject(job, 2);
    // Ends the program itself even when no job could be created or joined.
    TerminateProcess(pi.hProcess, 2);
    // Termination is asynchronous; the wait for it is capped at five seconds so that the caller is
    // not held indefinitely.
    WaitForSingleObject(pi.hProcess, 5000);
    result = 124;
  } else {
    DWORD code = 1;
    if (GetExitCodeProcess(pi.hProcess, &code)) result = static_cast<int>(code);
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  if (job) CloseHandle(job);
  return result;
}

}  // namespace platform
#endif
