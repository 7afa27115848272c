/*
 * Defines the host interface's virtual destructor out of line, in one place.
 */
#include "synth/VoiceHost.h"

VoiceHost::~VoiceHost() = default;
