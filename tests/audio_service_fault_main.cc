// The launcher as CEF's subprocess executable with one fault in its audio
// service, named by CEF_LAUNCHER_AUDIO_FAULT; without one it is the launcher
// itself. The conformance audio tests give it to cefsim's browser process.

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

#include "cefsim/audio_endpoint.h"
#include "include/cef_app.h"
#include "include/cef_command_line.h"
#include "launcher/audio_files.h"
#include "launcher/audio_service_hook.h"
#include "launcher/audio_system.h"
#include "launcher/cef_launcher_application.h"

namespace {

constexpr int64_t kLateMs = 1000;

// An endpoint that ignores every level it is given.
class DeafAudio : public AudioSystem {
 public:
  explicit DeafAudio(AudioSystem& realAudio) : real(realAudio) {}
  void KeepAudioSessionAlive() override { real.KeepAudioSessionAlive(); }
  void SetProcessVolume(uint32_t, float) override {}

 private:
  AudioSystem& real;
};

void Sleep(int64_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

class FaultyApplication : public CefLauncherApplication {
 public:
  explicit FaultyApplication(std::string faultName)
      : fault(std::move(faultName)) {}

  void OnBeforeCommandLineProcessing(
      const CefString& process_type,
      CefRefPtr<CefCommandLine> command_line) override {
    if (process_type.ToString() != "utility" || fault.empty()) {
      CefLauncherApplication::OnBeforeCommandLineProcessing(process_type,
                                                            command_line);
      return;
    }
    CefApplication::OnBeforeCommandLineProcessing(process_type, command_line);
    const AudioServiceFiles files = AudioServiceFilesBeside(
        command_line->GetSwitchValue("user-data-dir").ToString());
    if (fault == "never-sets-level") {
      DeafAudio deaf(PlatformAudioSystem());
      RunAudioServiceHook(*command_line, deaf);
      return;
    }
    if (fault == "late-pid") {
      Sleep(kLateMs);
    }
    if (fault == "level-after-pid") {
      WritePidFile(files.pidFile, CurrentProcessId());
      Sleep(kLateMs);
    }
    RunAudioServiceHook(*command_line, PlatformAudioSystem());
    if (fault == "leaves-volume-file") {
      std::ofstream(PathFromUtf8(files.volumeFile)) << "0.37\n";
    } else if (fault == "unexaminable-volume-file") {
      // A link to itself: every look at it fails.
      const std::filesystem::path volumeFile = PathFromUtf8(files.volumeFile);
      std::error_code ignored;
      std::filesystem::create_symlink(volumeFile.filename(), volumeFile,
                                      ignored);
    } else if (fault == "late-extra-session") {
      std::thread([] {
        Sleep(kLateMs / 5);
        cefsim::ProcessAudioEndpoint().AddSession(CurrentProcessId());
      }).detach();
    } else if (fault == "unreadable-endpoint") {
      std::ofstream(cefsim::ProcessAudioEndpoint().File(), std::ios::app)
          << "not a session\n";
    }
  }

 private:
  std::string fault;
};

}  // namespace

int main(int argc, char* argv[]) {
  const char* fault = std::getenv("CEF_LAUNCHER_AUDIO_FAULT");
  CefRefPtr<CefApp> application = new FaultyApplication(fault ? fault : "");
  return CefExecuteProcess(CefMainArgs(argc, argv), application, nullptr);
}
