#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <vector>

#include "cefsim/platform/audio_endpoint.h"
#include "launcher/audio_system.h"

// The audio system on cefsim's simulated output endpoint: the endpoint plays
// the operating system's audio, this plays the launcher's use of it.
class SimulatedAudioSystem : public AudioSystem {
 public:
  using Session = cefsim::AudioSession;

  // `processId` is the process whose streams KeepAudioSessionAlive opens,
  // on an endpoint of its own in memory.
  explicit SimulatedAudioSystem(uint32_t processId);
  // The same on `sharedEndpoint`, which must outlive this.
  SimulatedAudioSystem(uint32_t processId,
                       cefsim::AudioEndpoint& sharedEndpoint);
  SimulatedAudioSystem(const SimulatedAudioSystem&) = delete;
  SimulatedAudioSystem& operator=(const SimulatedAudioSystem&) = delete;

  // AudioSystem methods:
  void KeepAudioSessionAlive() override;
  void SetProcessVolume(uint32_t processId, float level) override;

  // Adds a further session of `processId`, as a stream opened with a session
  // of its own would; returns its index.
  size_t AddSession(uint32_t processId);
  // The endpoint's sessions; none when it cannot be read.
  std::vector<Session> Sessions() const;
  // Back to an endpoint without sessions.
  void Reset();

  // One line per session.
  void PrintRecord(std::ostream& out) const;

 private:
  uint32_t ownProcessId;
  std::unique_ptr<cefsim::AudioEndpoint> ownEndpoint;
  cefsim::AudioEndpoint& endpoint;
};

// Prints the record of the process's simulated endpoint, or says that the
// platform's own audio is in use.
void PrintSimulatedAudioRecord(std::ostream& out);
