/*
 * Pairs the start and end functions of the sound modules in one static table, whose order is the
 * start order.
 */
#include "audio/OstrelAudioModules.h"

#include "audio/OstrelInternalOpenAL.h"
#include "audio/OstrelInternalSoundFile.h"
#include "audio/OstrelInternalVorbisDecoder.h"
#include "audio/OstrelInternalVorbisFile.h"
#include "audio/OstrelSoundEngine.h"

namespace ostrel {

namespace {

// A null slot means no step on that side: the Vorbis decoder has nothing to finalise.
const TModuleSteps Modules[] = {
    {InitializeOstrelInternalVorbisFile, FinalizeOstrelInternalVorbisFile},
    {nullptr, FinalizeOstrelInternalSoundFile},
    {InitializeOstrelInternalVorbisDecoder, nullptr},
    {InitializeOstrelInternalOpenAL, FinalizeOstrelInternalOpenAL},
    {InitializeOstrelSoundEngine, FinalizeOstrelSoundEngine},
};

}  // namespace

std::span<const TModuleSteps> AudioModuleSteps() { return Modules; }

}  // namespace ostrel
