/*
 * Turns the error numbers OpenAL keeps into log lines or exceptions. A check belongs right after
 * the calls its situation text names, since it reports whatever error is pending.
 */
#include "audio/OstrelInternalALUtils.h"

#include "base/OstrelLog.h"

namespace ostrel {

std::string ALErrorText(ALenum error) {
  const ALchar* text = alGetString ? alGetString(error) : nullptr;
  return text ? std::string(text) : std::string();
}

void CheckAL(const std::string& situation, bool warningOnly) {
  // Reading the error also clears it, so a second check in a row finds nothing.
  const ALenum error = alGetError();
  if (error == AL_NO_ERROR) return;
  const std::string text = Format("OpenAL error when doing %s: (%d) %s", situation, error, ALErrorText(error));
  if (warningOnly)
    LogWarning(text);
  else
    throw EALError(error, text);
}

void CheckALC(ALCdevice* device, const std::string& situation) {
  const ALCenum error = alcGetError(device);
  if (error == ALC_NO_ERROR) return;
  const ALCchar* text = alcGetString(device, error);
  const std::string message = text ? std::string(text) : Format("Unknown OpenAL (alc) error number: %d", error);
  throw EALCError(error, "OpenAL error ALC_xxx at " + situation + " : " + message);
}

}  // namespace ostrel
