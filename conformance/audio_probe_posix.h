#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "conformance/real_cef_host.h"

namespace conformance {

// The full path of the program process `processId` runs (its
// /proc/<pid>/exe); false when no such process is running.
bool RunningProcessImage(uint32_t processId, std::string& image);

// The master volume of every session of process `processId` on cefsim's
// simulated output endpoint, shared by the processes of the run. False,
// with the reason, when the endpoint cannot be read.
bool AudioSessionVolumes(uint32_t processId,
                         std::vector<float>& volumes,
                         std::string& error);

// Both, for RealCefHost::SetAudioProbe.
AudioProbe PosixAudioProbe();

}  // namespace conformance
