/*
 * Reads through Core Audio whether a process is still running, which program it runs, and the
 * master volumes of its audio sessions on every active render endpoint. AudioSessionVolumes sets
 * up COM for the call, lists the active render endpoints and passes each one to EndpointSessions,
 * which walks that endpoint's sessions and keeps those the process owns. ComPointer releases each
 * COM interface when it leaves scope, so every early return leaves no reference behind. Errors
 * carry the failing HRESULT as hex text.
 */
#include "conformance/audio_probe.h"

#include <windows.h>

#include <audiopolicy.h>
#include <mmdeviceapi.h>

#include <cstdio>

#include "include/cef_base.h"

namespace conformance {
namespace {

// Sixteen bytes hold "0x", eight hex digits and the terminator; a result of 1 becomes
// "0x00000001".
std::string Hex(HRESULT result) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08lx",
                static_cast<unsigned long>(result));
  return text;
}

// Releases a COM pointer when it goes out of scope.
template <typename T>
class ComPointer {
 public:
  ComPointer() = default;
  ~ComPointer() {
    if (pointer) {
      pointer->Release();
    }
  }
  ComPointer(const ComPointer&) = delete;
  ComPointer& operator=(const ComPointer&) = delete;

  // Gives the slot for an out-parameter without releasing what it holds, so each ComPointer should
  // receive only once.
  T** Receive() { return &pointer; }
  T* operator->() const { return pointer; }
  T* get() const { return pointer; }

 private:
  T* pointer = nullptr;
};

// Adds the volumes of `processId`'s sessions on one endpoint.
bool EndpointSessions(IMMDevice* device,
                      uint32_t processId,
                      std::vector<float>& volumes,
                      std::string& error) {
  ComPointer<IAudioSessionManager2> manager;
  HRESULT result =
      device->Activate(__uuidof(IAudioSessionManager2), CLSCTX_ALL, nullptr,
                       reinterpret_cast<void**>(manager.Receive()));
  if (FAILED(result)) {
    error = "IAudioSessionManager2 not available: " + Hex(result);
    return false;
  }
  // Declared after the manager, so it is released before the manager.
  ComPointer<IAudioSessionEnumerator> sessions;
  result = manager->GetSessionEnumerator(sessions.Receive());
  if (FAILED(result)) {
    error = "GetSessionEnumerator failed: " + Hex(result);
    return false;
  }
  // If GetCount fails, count stays 0 and the endpoint still counts as read, with no volumes.
  int count = 0;
  sessions->GetCount(&count);
  for (int i = 0; i < count; ++i) {
    ComPointer<IAudioSessionControl> control;
    if (FAILED(sessions->GetSession(i, control.Receive()))) {
      continue;
    }
    ComPointer<IAudioSessionControl2> control2;
    if (FAILED(control->QueryInterface(
            __uuidof(IAudioSessionControl2),
            reinterpret_cast<void**>(control2.Receive())))) {
      continue;
    }
    DWORD owner = 0;
    // A session spanning processes answers with a success code that is not
    // S_OK; it is not this process's own.
    if (control2->GetProcessId(&owner) != S_OK || owner != processId) {
      continue;
    }
    ComPointer<ISimpleAudioVolume> volume;
    // Kept only when both calls succeed; a session without ISimpleAudioVolume adds nothing.
    float level = -1;
    if (SUCCEEDED(control->QueryInterface(
            __uuidof(ISimpleAudioVolume),
            reinterpret_cast<void**>(volume.Receive()))) &&
        SUCCEEDED(volume->GetMasterVolume(&level))) {
      volumes.push_back(level);
    }
  }
  // True means the endpoint was readable, even when none of its sessions belong to the process.
  return true;
}

}  // namespace

bool RunningProcessImage(uint32_t processId, std::string& image) {
  // A process that has exited can still be opened while a handle to it exists, so the exit code is
  // checked as well.
  HANDLE process =
      OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
  if (!process) {
    return false;
  }
  DWORD exitCode = 0;
  wchar_t path[MAX_PATH * 4];
  // Counted in characters; QueryFullProcessImageNameW replaces it with the length written, without
  // the terminator.
  DWORD size = sizeof(path) / sizeof(path[0]);
  const bool running = GetExitCodeProcess(process, &exitCode) &&
                       exitCode == STILL_ACTIVE &&
                       QueryFullProcessImageNameW(process, 0, path, &size);
  CloseHandle(process);
  if (running) {
    image = CefString(std::wstring(path, size)).ToString();
  }
  return running;
}

bool AudioSessionVolumes(uint32_t processId,
                         std::vector<float>& volumes,
                         std::string& error) {
  volumes.clear();
  // CEF's UI thread has COM already; either answer leaves it usable.
  const HRESULT initialized = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // Becomes true as soon as any one endpoint is read.
  bool ok = false;
  {
    // Scoped so that every COM pointer is released before CoUninitialize.
    ComPointer<IMMDeviceEnumerator> enumerator;
    ComPointer<IMMDeviceCollection> endpoints;
    UINT count = 0;
    HRESULT result =
        CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                         __uuidof(IMMDeviceEnumerator),
                         reinterpret_cast<void**>(enumerator.Receive()));
    if (FAILED(result)) {
      error = "no MMDeviceEnumerator: " + Hex(result);
    } else if (FAILED(result = enumerator->EnumAudioEndpoints(
                          eRender, DEVICE_STATE_ACTIVE, endpoints.Receive()))) {
      error = "EnumAudioEndpoints failed: " + Hex(result);
    } else if (FAILED(endpoints->GetCount(&count)) || count == 0) {
      error = "no active audio render endpoint on this machine";
    } else {
      // An endpoint that cannot be read (unplugged meanwhile, a driver
      // without session management) is left out; the others still count.
      std::string unread;
      for (UINT i = 0; i < count; ++i) {
        ComPointer<IMMDevice> device;
        std::string endpointError;
        result = endpoints->Item(i, device.Receive());
        if (FAILED(result)) {
          endpointError = "Item failed: " + Hex(result);
        } else if (EndpointSessions(device.get(), processId, volumes,
                                    endpointError)) {
          ok = true;
          continue;
        }
        // Collects a reason for each endpoint that could not be read, for example "endpoint 0:
        // Item failed: 0x00000001; endpoint 2: …".
        unread += (unread.empty() ? "" : "; ") + std::string("endpoint ") +
                  std::to_string(i) + ": " + endpointError;
      }
      // When at least one endpoint was read, error stays as it was and the unread endpoints go
      // unreported.
      if (!ok) {
        error = "no audio render endpoint could be read: " + unread;
      }
    }
  }
  // Only a successful CoInitializeEx, S_FALSE included, needs a matching CoUninitialize;
  // RPC_E_CHANGED_MODE leaves nothing to undo.
  if (SUCCEEDED(initialized)) {
    CoUninitialize();
  }
  return ok;
}

}  // namespace conformance
