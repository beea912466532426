// cef-launcher-conformance.exe: starts CEF 130 with cef-launcher.exe as its
// subprocess and checks the launcher's behaviour from the browser side.

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "conformance/audio_probe.h"
#include "conformance/cef_run.h"
#include "conformance/check_report.h"
#include "include/cef_api_hash.h"
#include "include/cef_app.h"
#include "include/cef_version.h"

namespace conformance {
namespace {

// The whole run, CEF's start and shutdown included; every check has its own
// shorter time-out, this only catches CEF itself hanging.
constexpr DWORD kWatchdogMs = 10 * 60 * 1000;

void PrintLine(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Without CefString, which converts inside libcef.dll: these texts also
// explain a libcef.dll that does not work.
std::string Utf8(const std::wstring& text) {
  if (text.empty()) {
    return std::string();
  }
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(),
                                       static_cast<int>(text.size()), nullptr,
                                       0, nullptr, nullptr);
  std::string result(size > 0 ? size : 0, '\0');
  if (size > 0) {
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                        &result[0], size, nullptr, nullptr);
  }
  return result;
}

std::wstring ExecutableFolder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  return path.substr(0, path.find_last_of(L"\\/"));
}

// The system's text for an error code, without the line end.
std::string ErrorText(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = length > 0 ? std::wstring(text, length) : L"";
  if (text) {
    LocalFree(text);
  }
  while (!message.empty() &&
         (message.back() == L'\n' || message.back() == L'\r' ||
          message.back() == L' ' || message.back() == L'.')) {
    message.pop_back();
  }
  return "error " + std::to_string(code) +
         (message.empty() ? "" : " (" + Utf8(message) + ")");
}

// A fresh absolute folder per run: a second CEF on the same cache folder
// would exit at once. False, with the reason, when it cannot be made.
bool NewRunFolder(const std::wstring& base,
                  std::wstring& folder,
                  std::string& error) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  wchar_t name[64];
  swprintf(name, 64, L"\\conformance-run-%04u%02u%02u-%02u%02u%02u-%lu",
           now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond,
           GetCurrentProcessId());
  folder = base + name;
  if (!CreateDirectoryW(folder.c_str(), nullptr)) {
    error = ErrorText(GetLastError());
    return false;
  }
  return true;
}

DWORD WINAPI Watchdog(LPVOID) {
  Sleep(kWatchdogMs);
  PrintLine("FAIL  conformance run: still running after " +
            std::to_string(kWatchdogMs / 1000) + " s; stopped");
  TerminateProcess(GetCurrentProcess(), kExitWatchdog);
  return 0;
}

std::string VersionText() {
  return "libcef.dll: CEF " + std::to_string(cef_version_info(0)) + "." +
         std::to_string(cef_version_info(1)) + "." +
         std::to_string(cef_version_info(2)) + " (commit " +
         std::to_string(cef_version_info(3)) + "), Chromium " +
         std::to_string(cef_version_info(4)) + "." +
         std::to_string(cef_version_info(5)) + "." +
         std::to_string(cef_version_info(6)) + "." +
         std::to_string(cef_version_info(7)) + ", API hash " + cef_api_hash(0) +
         " (built against " CEF_VERSION ", API hash " CEF_API_HASH_PLATFORM ")";
}

int Run() {
  SetConsoleOutputCP(CP_UTF8);
  CreateThread(nullptr, 0, Watchdog, nullptr, 0, nullptr);

  const std::wstring folder = ExecutableFolder();
  std::wstring runFolder;
  std::string runFolderError;
  if (!NewRunFolder(folder, runFolder, runFolderError)) {
    PrintLine("CEF could not be started: cannot create the run folder " +
              Utf8(runFolder) + ": " + runFolderError);
    return kExitNotStarted;
  }
  CefRunSetup setup;
  setup.description = VersionText();
  // Wide: the folder may have any name the user gave it.
  setup.launcher = std::filesystem::path(folder + L"\\cef-launcher.exe");
  setup.runFolder = std::filesystem::path(runFolder);
  setup.audio = PlatformAudioProbe();
  setup.print = PrintLine;
  // With another API hash CEF's wrapper calls nothing in libcef.dll and
  // CefExecuteProcess returns 0, which would read as a finished run.
  setup.canStart = [](CheckReport& report) {
    const char* libraryHash = cef_api_hash(0);
    if (libraryHash && std::strcmp(libraryHash, CEF_API_HASH_PLATFORM) == 0) {
      return true;
    }
    report.Say(
        std::string("CEF could not be started: libcef.dll has API hash ") +
        (libraryHash ? libraryHash : "(none)") +
        ", this program needs " CEF_API_HASH_PLATFORM
        " (a CEF 130.1.x release for 32-bit Windows)");
    return false;
  };
  return RunConformance(CefMainArgs(GetModuleHandleW(nullptr)), setup);
}

}  // namespace
}  // namespace conformance

namespace {

bool entryRan = false;

int ConformanceEntry(int, char*[]) {
  entryRan = true;
  return conformance::Run();
}

}  // namespace

int main(int argc, char* argv[]) {
#if defined(ARCH_CPU_32_BITS)
  // CEF's main thread needs more stack than the 0.5 MiB the linker gives
  // every thread; this reruns the entry point on a 4 MiB fiber.
  const int fiberResult =
      CefRunMainWithPreferredStackSize(ConformanceEntry, argc, argv);
  if (entryRan) {
    return fiberResult;
  }
  // The entry never ran: a libcef.dll with another API hash (the wrapper
  // then returns 0 untouched), or no fiber. Run() checks the hash first and
  // says why before it starts anything of CEF.
#endif
  return ConformanceEntry(argc, argv);
}
