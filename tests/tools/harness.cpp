// harness.exe REQUEST RESULT: starts one program exactly as the request file says and writes
// how it ended to the result file. Under Wine a Unix shell sees only the low byte of an exit
// status and a process environment that Wine has edited; started from here the program gets
// the exact command line and environment block, and the full 32-bit exit code comes back.
//
// Request fields (tool_io.h format):
//   command N:TEXT       the command line, exactly (required)
//   application N:PATH   lpApplicationName; absent: none, Windows takes the program from the
//                        command line
//   directory N:PATH     working directory; absent: the harness's own
//   environment N:ENTRY  one entry of the block, in order; absent: the harness's environment
//   emptyEnvironment     a block without entries
//   stdin nul|pipe       standard input (default nul); a pipe's write end stays open, never
//                        written, until the program has ended
//   stdout N:PATH        standard output to a new file (default NUL); likewise stderr
//   noStdHandles         STARTF_USESTDHANDLES with three null handles
//   timeoutMs N          how long to wait (default 60000); then the program is terminated
//   lingerMs N           how long its children may go on after it ended (default 0)
//   keepChildren         leave its children running; by default they are in a job that is
//                        closed, killing them, when the harness ends
// Result fields: exitCode N, elapsedMs N; or timeout; or error N:FUNCTION CODE.
#include <windows.h>

#include <string>
#include <vector>

#include "tool_io.h"

namespace {

using namespace kestrel::tools;

struct Request {
  std::wstring command;
  std::wstring application;
  bool hasApplication = false;
  std::wstring directory;
  std::vector<std::wstring> environment;
  bool ownEnvironment = false;
  bool pipeInput = false;
  std::wstring stdoutPath = L"NUL";
  std::wstring stderrPath = L"NUL";
  bool noStdHandles = false;
  DWORD timeoutMs = 60000;
  DWORD lingerMs = 0;
  bool keepChildren = false;
};

Request parseRequest(const std::string& text) {
  Request request;
  for (const Field& field : parseFields(text)) {
    if (field.key == "command") {
      request.command = fromWtf8(field.value);
    } else if (field.key == "application") {
      request.application = fromWtf8(field.value);
      request.hasApplication = true;
    } else if (field.key == "directory") {
      request.directory = fromWtf8(field.value);
    } else if (field.key == "environment") {
      request.environment.push_back(fromWtf8(field.value));
      request.ownEnvironment = true;
    } else if (field.key == "emptyEnvironment") {
      request.ownEnvironment = true;
    } else if (field.key == "stdin") {
      request.pipeInput = field.value == "pipe";
    } else if (field.key == "stdout") {
      request.stdoutPath = fromWtf8(field.value);
    } else if (field.key == "stderr") {
      request.stderrPath = fromWtf8(field.value);
    } else if (field.key == "noStdHandles") {
      request.noStdHandles = true;
    } else if (field.key == "timeoutMs") {
      request.timeoutMs = static_cast<DWORD>(std::stoul(field.value));
    } else if (field.key == "lingerMs") {
      request.lingerMs = static_cast<DWORD>(std::stoul(field.value));
    } else if (field.key == "keepChildren") {
      request.keepChildren = true;
    }
  }
  return request;
}

std::wstring environmentBlock(const Request& request) {
  std::wstring block;
  for (const std::wstring& entry : request.environment) {
    block += entry;
    block += L'\0';
  }
  if (request.environment.empty()) block += L'\0';
  block += L'\0';
  return block;
}

HANDLE openOutput(const std::wstring& path, SECURITY_ATTRIBUTES& inheritable) {
  return CreateFileW(path.c_str(), GENERIC_WRITE,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inheritable,
                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  const std::wstring resultPath = argv[2];
  std::string result;
  auto fail = [&](const char* function) {
    DWORD code = GetLastError();
    appendField(result, "error", std::string(function) + " " + std::to_string(code));
    writeWholeFile(resultPath, result, false);
    return 1;
  };

  std::string requestText;
  if (!readWholeFile(argv[1], requestText)) return fail("ReadRequest");
  Request request = parseRequest(requestText);

  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  HANDLE pipeWrite = nullptr;
  if (!request.noStdHandles) {
    if (request.pipeInput) {
      if (!CreatePipe(&startup.hStdInput, &pipeWrite, &inheritable, 0)) return fail("CreatePipe");
      SetHandleInformation(pipeWrite, HANDLE_FLAG_INHERIT, 0);
    } else {
      startup.hStdInput = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      &inheritable, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (startup.hStdInput == INVALID_HANDLE_VALUE) return fail("OpenNul");
    }
    startup.hStdOutput = openOutput(request.stdoutPath, inheritable);
    if (startup.hStdOutput == INVALID_HANDLE_VALUE) return fail("OpenStdout");
    startup.hStdError = openOutput(request.stderrPath, inheritable);
    if (startup.hStdError == INVALID_HANDLE_VALUE) return fail("OpenStderr");
  }

  HANDLE job = nullptr;
  if (!request.keepChildren) {
    job = CreateJobObjectW(nullptr, nullptr);
    if (job == nullptr) return fail("CreateJobObject");
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits))
      return fail("SetInformationJobObject");
  }

  std::vector<wchar_t> commandLine(request.command.begin(), request.command.end());
  commandLine.push_back(L'\0');
  std::wstring block = environmentBlock(request);
  PROCESS_INFORMATION process{};
  LARGE_INTEGER frequency, begin, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&begin);
  // Suspended until it is in the job, so that none of its children can start outside it.
  // Wine now and then loses a new process while setting it up (its start-up never reports back)
  // and gives ERROR_INTERNAL_ERROR: nothing ran, so the start is tried again.
  BOOL created = FALSE;
  for (int attempt = 0; attempt < 3 && !created; ++attempt) {
    created = CreateProcessW(
        request.hasApplication ? request.application.c_str() : nullptr, commandLine.data(),
        nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED,
        request.ownEnvironment ? block.data() : nullptr,
        request.directory.empty() ? nullptr : request.directory.c_str(), &startup, &process);
    if (!created && GetLastError() != ERROR_INTERNAL_ERROR) break;
  }
  if (!created) return fail("CreateProcessW");
  if (job != nullptr && !AssignProcessToJobObject(job, process.hProcess)) {
    TerminateProcess(process.hProcess, 1);
    return fail("AssignProcessToJobObject");
  }
  ResumeThread(process.hThread);
  CloseHandle(process.hThread);

  DWORD waited = WaitForSingleObject(process.hProcess, request.timeoutMs);
  QueryPerformanceCounter(&end);
  if (waited == WAIT_TIMEOUT) {
    TerminateProcess(process.hProcess, 0xDEAD);
    appendWord(result, "timeout", "");
  } else if (waited != WAIT_OBJECT_0) {
    return fail("WaitForSingleObject");
  } else {
    DWORD exitCode = 0;
    if (!GetExitCodeProcess(process.hProcess, &exitCode)) return fail("GetExitCodeProcess");
    appendWord(result, "exitCode", std::to_string(exitCode));
  }
  auto elapsed = (end.QuadPart - begin.QuadPart) * 1000 / frequency.QuadPart;
  appendWord(result, "elapsedMs", std::to_string(elapsed));
  if (request.lingerMs > 0) Sleep(request.lingerMs);
  if (pipeWrite != nullptr) CloseHandle(pipeWrite);
  if (!writeWholeFile(resultPath, result, false)) return 3;
  if (job != nullptr) CloseHandle(job);
  return 0;
}
