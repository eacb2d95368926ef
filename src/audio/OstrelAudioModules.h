// The start-up order of the sound modules.
#pragma once

#include <span>

#include "base/OstrelModuleSteps.h"

namespace ostrel {

// The sound modules in dependency order: the libvorbisfile binding, the sound-format
// registry (freed at the end), the Ogg Vorbis decoder (which registers "audio/ogg" after
// the registry's "audio/x-wav"), the OpenAL binding, the sound engine (which registers the
// "Sound" component class, joins the application's lists and frees the global engine,
// closing its backend, before the OpenAL binding ends).
std::span<const TModuleSteps> AudioModuleSteps();

}  // namespace ostrel
