#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The simulated default output endpoint, as the operating system's audio
// would show it: the sessions of every process and their master volumes.
// cefsim's processes share it through one file that the browser process
// names in the environment of its children; a process outside a cefsim run
// keeps an endpoint of its own in memory.
namespace cefsim {

// The environment variable naming the shared endpoint's file.
inline constexpr char kAudioEndpointVariable[] = "CEFSIM_AUDIO_ENDPOINT";

struct AudioSession {
  uint32_t processId = 0;
  // The session a process's streams join when they name none.
  bool processDefault = false;
  int runningStreams = 0;
  // A stream opened without persistence turns it off for its session.
  bool persistsVolume = true;
  // The last level set; empty while it was never set.
  std::optional<float> masterVolume;
};

class AudioEndpoint {
 public:
  // An endpoint in this process's memory.
  AudioEndpoint() = default;
  // An endpoint in `file`, shared with every process that names it; each
  // change holds the file's lock while it reads, changes and writes it.
  explicit AudioEndpoint(std::string file);
  AudioEndpoint(const AudioEndpoint&) = delete;
  AudioEndpoint& operator=(const AudioEndpoint&) = delete;

  // Starts a stream of `processId` in its default session, created on first
  // use.
  void OpenStream(uint32_t processId, bool persistVolume);
  // Stops one stream of `processId`'s default session; the session stays.
  void CloseStream(uint32_t processId);
  // A further session of `processId`, as a stream opened with a session of
  // its own would make; returns its index.
  size_t AddSession(uint32_t processId);
  // Sets the master volume of every session of `processId`.
  void SetProcessVolume(uint32_t processId, float level);
  // Back to no sessions.
  void Clear();

  // Every session in creation order. False, with the reason, when the
  // shared file exists but cannot be read; a file not yet written is an
  // endpoint without sessions.
  bool ReadSessions(std::vector<AudioSession>& sessions,
                    std::string& error) const;

  // The shared file; empty in memory.
  const std::string& File() const { return file; }

 private:
  // Runs `change` on the sessions; false when the shared file could not be
  // read or written (the change is then lost, as a failed call would be).
  bool Update(const std::function<void(std::vector<AudioSession>&)>& change);

  std::string file;
  std::vector<AudioSession> sessions;
};

// The endpoint this process sees: the shared one when the environment names
// a file (kAudioEndpointVariable), otherwise one in this process's memory.
AudioEndpoint& ProcessAudioEndpoint();

// One line per session, as the demo and the tests print the endpoint.
std::string AudioEndpointRecord(const AudioEndpoint& endpoint);

}  // namespace cefsim
