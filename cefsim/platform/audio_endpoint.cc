// The simulated output endpoint. In a cefsim run its sessions live in one
// text file, one line per session:
//   <process id> <default 0|1> <running streams> <persists 0|1> <volume|->
// read and rewritten under an exclusive lock, so that the browser process
// can read every session of the audio service's process.

#include "cefsim/platform/audio_endpoint.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <system_error>

namespace cefsim {
namespace {

// Joins a label and the text for a saved errno value as "label: reason". Every failure in this
// file that comes from a system call reports its error this way.
std::string ErrnoText(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

// Writes one session as five space-separated fields in the order ParseSession reads them back,
// ending with a newline. For example, process 42 as the default session with 2 running streams,
// persisting, at volume 0.5 becomes "42 1 2 1 0.5".
std::string SessionLine(const AudioSession& session) {
  std::string line = std::to_string(session.processId) + " " +
                     (session.processDefault ? "1" : "0") + " " +
                     std::to_string(session.runningStreams) + " " +
                     (session.persistsVolume ? "1" : "0") + " ";
  // A volume that was never set is written as "-". This lets ParseSession restore an empty
  // optional instead of a real level of 0.
  if (!session.masterVolume) {
    return line + "-\n";
  }
  // to_chars writes no terminator, so only the bytes up to written.ptr are copied into the line.
  char text[32];
  // Shortest text that reads back as the same float.
  const std::to_chars_result written =
      std::to_chars(text, text + sizeof(text), *session.masterVolume);
  return line + std::string(text, written.ptr) + "\n";
}

// Takes exactly five whitespace-separated fields: one missing or a sixth one rejects the line.
// Earlier fields may already be stored in `session` when a later one fails, so callers must
// discard it on false.
bool ParseSession(const std::string& line, AudioSession& session) {
  std::istringstream fields(line);
  std::string processId, processDefault, streams, persists, volume, extra;
  if (!(fields >> processId >> processDefault >> streams >> persists >>
        volume) ||
      (fields >> extra)) {
    return false;
  }
  // The whole field must convert, so "12x", an empty field or an out-of-range value fails. The
  // number type follows the target, so "-1" fails for the unsigned processId.
  auto number = [](const std::string& text, auto& value) {
    const char* end = text.data() + text.size();
    const std::from_chars_result read =
        std::from_chars(text.data(), end, value);
    return read.ec == std::errc() && read.ptr == end;
  };
  // Only "0" and "1" count as flags. Any other text fails, although `value` has already been set
  // to false by then.
  auto flag = [](const std::string& text, bool& value) {
    value = text == "1";
    return text == "0" || text == "1";
  };
  if (!number(processId, session.processId) ||
      !flag(processDefault, session.processDefault) ||
      !number(streams, session.runningStreams) ||
      !flag(persists, session.persistsVolume)) {
    return false;
  }
  // "-" is the marker SessionLine writes for a volume never set.
  if (volume == "-") {
    session.masterVolume.reset();
    return true;
  }
  float level = 0.0f;
  if (!number(volume, level)) {
    return false;
  }
  session.masterVolume = level;
  return true;
}

// Reads from offset 0 with pread, so the descriptor's own position does not matter. It retries on
// EINTR and stops when a read returns 0 at end of file. `text` is cleared first, so nothing from
// an earlier call remains.
bool ReadAll(int descriptor, std::string& text, std::string& error) {
  text.clear();
  char buffer[4096];
  for (off_t offset = 0;;) {
    const ssize_t read = pread(descriptor, buffer, sizeof(buffer), offset);
    if (read < 0) {
      if (errno == EINTR) {
        continue;
      }
      error = ErrnoText("read", errno);
      return false;
    }
    if (read == 0) {
      return true;
    }
    text.append(buffer, static_cast<size_t>(read));
    offset += read;
  }
}

// Parses one session per line and stops at the first line that doesn't parse, naming its 1-based
// number. A blank line in the middle counts as a bad line. Empty text gives no sessions.
bool ParseSessions(const std::string& text,
                   std::vector<AudioSession>& sessions,
                   std::string& error) {
  sessions.clear();
  std::istringstream lines(text);
  int number = 0;
  for (std::string line; std::getline(lines, line);) {
    ++number;
    AudioSession session;
    if (!ParseSession(line, session)) {
      error =
          "line " + std::to_string(number) + " is no session: \"" + line + "\"";
      return false;
    }
    sessions.push_back(session);
  }
  return true;
}

// Truncates first, so a shorter text leaves nothing of the older lines behind. It then writes at
// explicit offsets from 0 until every byte is out, retrying on EINTR.
bool WriteAll(int descriptor, const std::string& text, std::string& error) {
  if (ftruncate(descriptor, 0) != 0) {
    error = ErrnoText("truncate", errno);
    return false;
  }
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t result =
        pwrite(descriptor, text.data() + written, text.size() - written,
               static_cast<off_t>(written));
    if (result < 0) {
      if (errno == EINTR) {
        continue;
      }
      error = ErrnoText("write", errno);
      return false;
    }
    written += static_cast<size_t>(result);
  }
  return true;
}

// An open descriptor holding the file's lock until it goes.
class LockedFile {
 public:
  // A writer opens read-write, creating the file with mode 0644, and takes an exclusive flock. A
  // reader opens read-only and takes a shared lock, so readers may overlap one another but never a
  // writer. Any failure other than EINTR closes the descriptor and keeps errno for OpenError.
  LockedFile(const std::string& path, bool forWriting) {
    descriptor = open(
        path.c_str(),
        forWriting ? O_RDWR | O_CREAT | O_CLOEXEC : O_RDONLY | O_CLOEXEC, 0644);
    if (descriptor < 0) {
      openError = errno;
      return;
    }
    while (flock(descriptor, forWriting ? LOCK_EX : LOCK_SH) != 0) {
      if (errno != EINTR) {
        openError = errno;
        close(descriptor);
        descriptor = -1;
        return;
      }
    }
  }
  ~LockedFile() {
    if (descriptor >= 0) {
      close(descriptor);  // releases the lock
    }
  }
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;

  // Negative when opening or locking failed.
  int Descriptor() const { return descriptor; }
  int OpenError() const { return openError; }

 private:
  int descriptor = -1;
  int openError = 0;
};

}  // namespace

AudioEndpoint::AudioEndpoint(std::string sharedFile)
    : file(std::move(sharedFile)) {}

// In memory, `change` runs straight on `sessions`. With a file, the read, the parse, the change
// and the rewrite all happen under one exclusive lock, so changes from several processes never
// interleave. If reading or parsing fails, `change` is not called and the file is left as it was.
bool AudioEndpoint::Update(
    const std::function<void(std::vector<AudioSession>&)>& change) {
  if (file.empty()) {
    change(sessions);
    return true;
  }
  LockedFile locked(file, true);
  if (locked.Descriptor() < 0) {
    return false;
  }
  std::string text;
  std::string error;
  std::vector<AudioSession> shared;
  if (!ReadAll(locked.Descriptor(), text, error) ||
      !ParseSessions(text, shared, error)) {
    return false;
  }
  change(shared);
  text.clear();
  // The whole file is rebuilt from the changed list, one SessionLine per session in list order.
  for (const AudioSession& session : shared) {
    text += SessionLine(session);
  }
  return WriteAll(locked.Descriptor(), text, error);
}

// Joins the first default session of the process, or appends a new one when none exists.
// Persistence can only be turned off: opening with true, then false, then true leaves 3 running
// streams and persistsVolume false.
void AudioEndpoint::OpenStream(uint32_t processId, bool persistVolume) {
  Update([processId, persistVolume](std::vector<AudioSession>& all) {
    auto session = std::find_if(
        all.begin(), all.end(), [processId](const AudioSession& candidate) {
          return candidate.processDefault && candidate.processId == processId;
        });
    if (session == all.end()) {
      AudioSession created;
      created.processId = processId;
      created.processDefault = true;
      session = all.insert(all.end(), created);
    }
    ++session->runningStreams;
    session->persistsVolume = session->persistsVolume && persistVolume;
  });
}

// Decrements the first default session of the process that still has running streams. A close with
// none running changes nothing, so the count never goes below zero.
void AudioEndpoint::CloseStream(uint32_t processId) {
  Update([processId](std::vector<AudioSession>& all) {
    for (AudioSession& session : all) {
      if (session.processDefault && session.processId == processId &&
          session.runningStreams > 0) {
        --session.runningStreams;
        return;
      }
    }
  });
}

// The added session is not a default one, so OpenStream never joins it. The index stays 0 if
// Update fails before running the change.
size_t AudioEndpoint::AddSession(uint32_t processId) {
  size_t index = 0;
  Update([processId, &index](std::vector<AudioSession>& all) {
    AudioSession added;
    added.processId = processId;
    all.push_back(added);
    index = all.size() - 1;
  });
  return index;
}

// Covers default and added sessions alike. A process with no sessions gets none from this call.
void AudioEndpoint::SetProcessVolume(uint32_t processId, float level) {
  Update([processId, level](std::vector<AudioSession>& all) {
    for (AudioSession& session : all) {
      if (session.processId == processId) {
        session.masterVolume = level;
      }
    }
  });
}

void AudioEndpoint::Clear() {
  Update([](std::vector<AudioSession>& all) { all.clear(); });
}

// A file not created yet (ENOENT) reads as no sessions. Any other open error, a read error or a
// bad line is reported with the file name in front.
bool AudioEndpoint::ReadSessions(std::vector<AudioSession>& all,
                                 std::string& error) const {
  if (file.empty()) {
    all = sessions;
    return true;
  }
  LockedFile locked(file, false);
  if (locked.Descriptor() < 0) {
    if (locked.OpenError() == ENOENT) {
      all.clear();
      return true;
    }
    error = ErrnoText(file, locked.OpenError());
    return false;
  }
  std::string text;
  if (!ReadAll(locked.Descriptor(), text, error) ||
      !ParseSessions(text, all, error)) {
    error = file + ": " + error;
    return false;
  }
  return true;
}

// The variable is read on every call, so a changed value gives a different endpoint. Endpoints
// made earlier stay in the map, and references to them stay valid.
AudioEndpoint& ProcessAudioEndpoint() {
  static AudioEndpoint own;
  // One per file named, for the life of the process.
  static std::map<std::string, std::unique_ptr<AudioEndpoint>> shared;
  const char* named = std::getenv(kAudioEndpointVariable);
  if (!named || !*named) {
    return own;
  }
  std::unique_ptr<AudioEndpoint>& endpoint = shared[named];
  if (!endpoint) {
    endpoint = std::make_unique<AudioEndpoint>(named);
  }
  return *endpoint;
}

// A failed read gives a single "unreadable" line. Otherwise the text is a count line followed by
// one indented line per session, numbered in file order.
std::string AudioEndpointRecord(const AudioEndpoint& endpoint) {
  std::vector<AudioSession> all;
  std::string error;
  if (!endpoint.ReadSessions(all, error)) {
    return "simulated audio endpoint: unreadable: " + error + "\n";
  }
  std::ostringstream out;
  out << "simulated audio endpoint: " << all.size() << " session(s)\n";
  for (size_t index = 0; index < all.size(); ++index) {
    const AudioSession& session = all[index];
    out << "  session " << index << ": process " << session.processId
        << (session.processDefault ? " (default session)" : "") << ", "
        << session.runningStreams << " stream(s) running, volume ";
    if (session.masterVolume) {
      out << *session.masterVolume;
    } else {
      out << "never set";
    }
    out << (session.persistsVolume ? "" : ", not persisted") << "\n";
  }
  return out.str();
}

}  // namespace cefsim
