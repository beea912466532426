#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "conformance/real_cef_host.h"

// How the audio check reads another process: Core Audio on Windows
// (audio_probe_win.cc), cefsim's shared simulated endpoint elsewhere
// (audio_probe_posix.cc).
namespace conformance {

// The full path of the program process `processId` runs; false when no such
// process is running.
bool RunningProcessImage(uint32_t processId, std::string& image);

// The master volume of every audio session of process `processId`: on every
// active render endpoint Core Audio can read, or on cefsim's endpoint, which
// the processes of a run share. False, with the reason, when no endpoint
// could be read.
bool AudioSessionVolumes(uint32_t processId,
                         std::vector<float>& volumes,
                         std::string& error);

// Both, for the run's setup.
inline AudioProbe PlatformAudioProbe() {
  return AudioProbe{RunningProcessImage, AudioSessionVolumes};
}

}  // namespace conformance
