#pragma once

// Hands the lower layers what they make without knowing it: the built-in
// effects, the editor frame, the processors' panels and the pages the frame
// opens. Once at start, before any processor exists; again is harmless.
void registerProgramParts();
