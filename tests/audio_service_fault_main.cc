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

#include "cefsim/platform/audio_endpoint.h"
#include "include/cef_app.h"
#include "include/cef_command_line.h"
#include "launcher/audio_files.h"
#include "launcher/audio_level.h"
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

// The audio hook's work, but the volume file is read and left in place.
void ServeLeavingTheVolumeFile(const AudioServiceFiles& files) {
  AudioSystem& audio = PlatformAudioSystem();
  audio.KeepAudioSessionAlive();
  WritePidFile(files.pidFile, CurrentProcessId());
  std::string line;
  std::getline(std::ifstream(PathFromUtf8(files.volumeFile)), line);
  audio.SetProcessVolume(CurrentProcessId(), ParseVolumeLevel(line));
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
    if (fault == "leaves-volume-file" || fault == "unexaminable-volume-file") {
      ServeLeavingTheVolumeFile(files);
      if (fault == "unexaminable-volume-file") {
        // Renamed over the file, a link to that name points to itself and
        // every look at it fails; the file never seems gone meanwhile.
        const std::filesystem::path volumeFile = PathFromUtf8(files.volumeFile);
        const std::filesystem::path link = volumeFile.string() + ".link";
        std::error_code ignored;
        std::filesystem::create_symlink(volumeFile.filename(), link, ignored);
        std::filesystem::rename(link, volumeFile, ignored);
      }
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
    if (fault == "late-extra-session") {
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
