#pragma once

// Gives the synth its editor panel and the look its frame opens with, and
// modulators their editors and the rack row its side panels. Called once at
// start by the program's entry points, after the editor frames.
void registerEditorPanels();
