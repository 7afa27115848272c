/*
 * Declares a panel that holds the band display by value and owns its knobs, both built from the
 * processor given to the constructor.
 */
#pragma once

#include "effects/dynamics/BandedAudioLevelIndicators.h"
#include "ui/ColorShiftingComponent.h"
#include "ui/QL_Slider.h"

class MBandCompressorProcessor;

// The multiband compressor's panel: three knobs beside the band display.
class MBandCompressorUI : public ColorShiftingComponent
{
public:
    // The processor must not be null, as the constructor fetches the knobs' parameters from it.
    explicit MBandCompressorUI (MBandCompressorProcessor* processor);
    ~MBandCompressorUI() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    BandedAudioLevelIndicators& getBands() { return bands; }
    const juce::OwnedArray<QL_Slider>& getKnobs() const { return knobs; }

private:
    BandedAudioLevelIndicators bands;
    juce::OwnedArray<QL_Slider> knobs;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MBandCompressorUI)
};
