#include "conformance/audio_probe.h"

#include <unistd.h>

#include <climits>

#include "cefsim/platform/audio_endpoint.h"

namespace conformance {

bool RunningProcessImage(uint32_t processId, std::string& image) {
  // A process that ended, reaped or not, has no program link.
  const std::string link = "/proc/" + std::to_string(processId) + "/exe";
  char path[PATH_MAX];
  const ssize_t length = readlink(link.c_str(), path, sizeof(path));
  if (length <= 0 || static_cast<size_t>(length) >= sizeof(path)) {
    return false;
  }
  image.assign(path, static_cast<size_t>(length));
  return true;
}

bool AudioSessionVolumes(uint32_t processId,
                         std::vector<float>& volumes,
                         std::string& error) {
  volumes.clear();
  std::vector<cefsim::AudioSession> sessions;
  if (!cefsim::ProcessAudioEndpoint().ReadSessions(sessions, error)) {
    error = "the simulated audio endpoint could not be read: " + error;
    return false;
  }
  for (const cefsim::AudioSession& session : sessions) {
    if (session.processId == processId) {
      // A session whose level was never set plays at full volume.
      volumes.push_back(session.masterVolume.value_or(1.0f));
    }
  }
  return true;
}

}  // namespace conformance
