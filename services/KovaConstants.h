#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include "services/DataFolders.h"

// Product-wide names, data folders, file kinds and the shared ranges.
// The folders are paths only; nothing here creates them.

inline const juce::String makerName { "Quillon" };
// The address that stands for a user who has not logged in.
inline constexpr const char* placeholderUserEmailText = "guest@kova.invalid";

inline juce::File userDataFolder()          { return DataFolders::getUserDataFolder(); }
inline juce::File commonDataFolder()        { return DataFolders::getCommonDataFolder(); }
inline juce::File commonPresetsFolder()     { return commonDataFolder().getChildFile ("Presets"); }
inline juce::File commonDownloadsFolder()   { return commonDataFolder().getChildFile ("Downloads"); }
inline juce::File commonSampleBanksFolder() { return commonDataFolder().getChildFile ("SampleBanks"); }
inline juce::File userDownloadsFolder()     { return userDataFolder().getChildFile ("Downloads"); }
inline juce::File apiMediaFolder()          { return userDownloadsFolder().getChildFile ("API").getChildFile ("Media"); }
inline juce::File settingsFolder()          { return userDataFolder().getChildFile ("Settings"); }
inline juce::File layoutsFolder()           { return userDataFolder().getChildFile ("Layouts"); }
inline juce::File midiMapsFolder()          { return userDataFolder().getChildFile ("Midi Maps"); }
inline juce::File testsFolder()             { return userDataFolder().getChildFile ("Tests"); }
inline juce::File updatesFolder()           { return userDataFolder().getChildFile ("Updates"); }
inline juce::File libraryFolder()           { return userDataFolder().getChildFile ("Library"); }
inline juce::File userPresetsFolder()       { return userDataFolder().getChildFile ("Presets"); }
inline juce::File userSampleBanksFolder()   { return userDataFolder().getChildFile ("SampleBanks"); }

inline const juce::StringArray audioFileExtensions { ".wav", ".aif", ".aiff", ".flac", ".mp3" };
inline const juce::StringArray imageFileExtensions { ".jpg", ".jpeg", ".png" };

// mel(f) = 2595 log10(1 + f / 700)
inline const double melOf20Hz    = 2595.0 * std::log10 (1.0 + 20.0 / 700.0);
inline const double melOf20000Hz = 2595.0 * std::log10 (1.0 + 20000.0 / 700.0);
inline const double melOf800Hz   = 2595.0 * std::log10 (1.0 + 800.0 / 700.0);

// Skews the mel range so that 800 Hz sits in the middle of 0..1. Single
// precision on purpose: stored values were made with exactly this number.
inline const float melSkewPower = []
{
    const float r = ((float) melOf800Hz - (float) melOf20Hz) / ((float) melOf20000Hz - (float) melOf20Hz);
    return std::log (0.5f) / std::log (r);
}();

float convertSpectrumFullRange_Mel (float start, float end, float normalised);
float convertSpectrumNormalized_Mel (float start, float end, float hz);
float buttonSnap (float start, float end, float value);

inline const juce::NormalisableRange<float> spectrumFrequencyRange = []
{
    juce::NormalisableRange<float> range (20.0f, 20000.0f, convertSpectrumFullRange_Mel, convertSpectrumNormalized_Mel);
    range.interval = 0.1f;
    return range;
}();

// 0..1, interval 0, skew 1; only the snap is set.
inline const juce::NormalisableRange<float> buttonRange (0.0f, 1.0f,
                                                         juce::NormalisableRange<float>::ValueRemapFunction(),
                                                         juce::NormalisableRange<float>::ValueRemapFunction(),
                                                         buttonSnap);

// Module-wide objects, defined once.
extern juce::String lastRequestedPresetName;   // the preset last asked of the online service
extern juce::ValueTree apiUserData;            // the online clients' handle on the account data
extern juce::CriticalSection presetSearchLock; // held while the browser searches and merges
