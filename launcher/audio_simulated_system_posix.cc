/*
 * Forwards each AudioSystem call and session query to a cefsim AudioEndpoint, which is either
 * owned by this object or shared and owned elsewhere. PrintSimulatedAudioRecord prints the
 * process-wide endpoint's record, or a note when no simulated endpoint exists.
 */
#include "launcher/audio_simulated_system.h"

#include <string>

#include "cefsim/platform/audio_endpoint.h"

// ownEndpoint is declared before endpoint, so it already exists when endpoint binds to it;
// reordering those members would bind a reference to null.
SimulatedAudioSystem::SimulatedAudioSystem(uint32_t processId)
    : ownProcessId(processId),
      ownEndpoint(std::make_unique<cefsim::AudioEndpoint>()),
      endpoint(*ownEndpoint) {}

// ownEndpoint stays null here, so nothing is freed with this object.
SimulatedAudioSystem::SimulatedAudioSystem(
    uint32_t processId,
    cefsim::AudioEndpoint& sharedEndpoint)
    : ownProcessId(processId), endpoint(sharedEndpoint) {}

void SimulatedAudioSystem::KeepAudioSessionAlive() {
  // Opened without persistence, as the Core Audio stream is.
  endpoint.OpenStream(ownProcessId, /*persistVolume=*/false);
}

void SimulatedAudioSystem::SetProcessVolume(uint32_t processId, float level) {
  endpoint.SetProcessVolume(processId, level);
}

size_t SimulatedAudioSystem::AddSession(uint32_t processId) {
  return endpoint.AddSession(processId);
}

std::vector<SimulatedAudioSystem::Session> SimulatedAudioSystem::Sessions()
    const {
  std::vector<Session> sessions;
  std::string error;
  // A failed read discards its error text and any sessions partly read, so callers see an empty
  // list.
  if (!endpoint.ReadSessions(sessions, error)) {
    sessions.clear();
  }
  return sessions;
}

void SimulatedAudioSystem::Reset() {
  endpoint.Clear();
}

void SimulatedAudioSystem::PrintRecord(std::ostream& out) const {
  out << cefsim::AudioEndpointRecord(endpoint);
}

void PrintSimulatedAudioRecord(std::ostream& out) {
  const SimulatedAudioSystem* audio = SimulatedPlatformAudioSystem();
  if (!audio) {
    out << "no simulated audio endpoint: the platform's audio is in use\n";
    return;
  }
  audio->PrintRecord(out);
}
