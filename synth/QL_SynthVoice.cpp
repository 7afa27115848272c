/*
 * Keeps the voice class's destructor out of line, in one translation unit.
 */
#include "synth/QL_SynthVoice.h"

QL_SynthVoice::~QL_SynthVoice() = default;
