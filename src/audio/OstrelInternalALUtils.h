// The errors of OpenAL and the checks that turn its error state into them.
#pragma once

#include <string>

#include "audio/OstrelInternalOpenAL.h"
#include "base/OstrelSysUtils.h"

namespace ostrel {

// Any failure of OpenAL.
OSTREL_DECLARE_EXCEPTION(EOpenALError, Exception);
// OpenAL cannot be started (the library is missing).
OSTREL_DECLARE_EXCEPTION(EOpenALInitError, EOpenALError);

// An error reported by alGetError, with its number.
class EALError : public EOpenALError {
public:
  EALError(ALenum alErrorNum, std::string message) : EOpenALError(std::move(message)), ALErrorNum(alErrorNum) {}
  const char* ClassName() const noexcept override { return "EALError"; }
  ALenum ALErrorNum;
};

// An error reported by alcGetError, with its number.
class EALCError : public EOpenALError {
public:
  EALCError(ALCenum alcErrorNum, std::string message) : EOpenALError(std::move(message)), ALCErrorNum(alcErrorNum) {}
  const char* ClassName() const noexcept override { return "EALCError"; }
  ALCenum ALCErrorNum;
};

// The text OpenAL gives for an alGetError number ("" when it gives none).
std::string ALErrorText(ALenum error);

// Takes alGetError; when it is not AL_NO_ERROR, the text "OpenAL error when doing
// SITUATION: (N) TEXT" is logged as a warning (`warningOnly`) or raised as EALError.
void CheckAL(const std::string& situation, bool warningOnly = false);

// Takes alcGetError of `device`; when it is not ALC_NO_ERROR, raises EALCError "OpenAL
// error ALC_xxx at SITUATION : TEXT" (TEXT is OpenAL's, or "Unknown OpenAL (alc) error
// number: N").
void CheckALC(ALCdevice* device, const std::string& situation);

}  // namespace ostrel
