// Process_run through CreateProcessW and an anonymous pipe.
#if defined(_WIN32)
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "platform/winpath/winpath.h"
#include "process.h"

namespace platform {

namespace {

// Starts the program with a pipe as its standard output and the null device for the other two
// streams, then alternates between emptying the pipe and waiting briefly for the process.
// Arguments are first quoted into the single command line Windows passes on. Pipe reads never wait
// for data, so the deadline is checked even when the program prints nothing.
constexpr size_t kOutputCap = size_t(1) << 20;

std::wstring wide(const std::string& utf8) {
  const std::u16string w = Winpath_to_utf16(utf8);
  return std::wstring(w.begin(), w.end());
}

// One argument in the form the C runtime's argument splitter reads back
// unchanged.
void append_quoted(std::wstring& line, const std::wstring& arg) {
  // Plain arguments go in as they are. An empty one must still be quoted, or it would vanish from
  // the command line.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are special to the splitter only in front of a quote, where each is doubled and
    // one more escapes the quote itself: one backslash and a quote become three backslashes and a
    // quote. Elsewhere the run is written unchanged.
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  // A trailing run is doubled because the closing quote follows it; otherwise its last backslash
  // would escape that quote.
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

void drain(HANDLE pipe, std::string& out) {
  char buf[4096];
  for (;;) {
    DWORD avail = 0;
    // ReadFile on an empty pipe would block while the program runs, so the pipe is asked first
    // whether it holds anything.
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &avail, nullptr) || avail == 0) return;
    DWORD got = 0;
    if (!ReadFile(pipe, buf, sizeof buf, &got, nullptr) || got == 0) return;
    if (out.size() < kOutputCap) out.append(buf, std::min<size_t>(got, kOutputCap - out.size()));
  }
}

}  // namespace

ProcessResult Process_run(const std::vector<std::string>& args, uint32_t timeout_ms) {
  ProcessResult r;
  if (args.empty() || args[0].empty()) return r;
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return r;
  // The pipe was created with both ends inheritable; the reading end must stay with the parent.
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  HANDLE null_in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
  HANDLE null_err = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);

  const std::wstring app = wide(args[0]);
  std::wstring line;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) line += L' ';
    append_quoted(line, wide(args[i]));
  }
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = null_in;
  si.StartupInfo.hStdOutput = write_end;
  si.StartupInfo.hStdError = null_err;
  // Only these three handles reach the child: programs started at the same
  // time from other threads must not get each other's pipe ends.
  HANDLE inherited[3] = {null_in, write_end, null_err};
  SIZE_T list_size = 0;
  // This first call only reports the size the list needs.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
  std::vector<unsigned char> list_memory(list_size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_memory.data());
  DWORD flags = CREATE_NO_WINDOW;
  const bool handles_valid = null_in != INVALID_HANDLE_VALUE && null_err != INVALID_HANDLE_VALUE;
  if (handles_valid && list_size && InitializeProcThreadAttributeList(list, 1, 0, &list_size)) {
    if (UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited, nullptr,
                                  nullptr)) {
      si.lpAttributeList = list;
      flags |= EXTENDED_STARTUPINFO_PRESENT;
    } else {
      DeleteProcThreadAttributeList(list);
      list = nullptr;
    }
  } else {
    // Without a list the start still goes ahead, with ordinary inheritance of every inheritable
    // handle.
    list = nullptr;
  }
  PROCESS_INFORMATION pi{};
  const BOOL ok = CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                                 &si.StartupInfo, &pi);
  // The list has to exist until CreateProcessW has returned, so it is deleted only here.
  if (list) DeleteProcThreadAttributeList(list);
  CloseHandle(write_end);
  if (null_in != INVALID_HANDLE_VALUE) CloseHandle(null_in);
  if (null_err != INVALID_HANDLE_VALUE) CloseHandle(null_err);
  if (!ok) {
    CloseHandle(read_end);
    return r;
  }
  r.started = true;
  CloseHandle(pi.hThread);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // Emptied on each round, since a program facing a full pipe would stall and never finish.
    drain(read_end, r.out);
    if (WaitForSingleObject(pi.hProcess, 2) == WAIT_OBJECT_0) {
      // Picks up what was written between the last drain and the exit.
      drain(read_end, r.out);
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      TerminateProcess(pi.hProcess, 1);
      WaitForSingleObject(pi.hProcess, INFINITE);
      r.timed_out = true;
      break;
    }
  }
  CloseHandle(pi.hProcess);
  CloseHandle(read_end);
  return r;
}

}  // namespace platform
#endif
