#pragma once

#include <memory>

#include "effects/dynamics/FFTScope.h"
#include "effects/dynamics/TransferCurve.h"
#include "effects/time/OscScope.h"
#include "ui/AudioLevelIndicator.h"
#include "ui/ColorShiftingComponent.h"
#include "ui/QL_Slider.h"

class OverdriveProcessor;

// The overdrive's panel: the drive meter, the output's oscilloscope over the
// distortion knobs, the equaliser's spectrum with its band knobs, the
// compressor's transfer curve with its knobs, and the post-gain meter with
// the mix.
class OverdriveUI : public ColorShiftingComponent
{
public:
    explicit OverdriveUI (OverdriveProcessor* processor);
    ~OverdriveUI() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    const juce::OwnedArray<QL_Slider>& getKnobs() const { return knobs; }
    OscScope& getScope() { return scope; }
    FFTScope& getSpectrum() { return spectrum; }
    AudioLevelIndicator& getDriveMeter() { return driveMeter; }
    AudioLevelIndicator& getPostMeter() { return postMeter; }
    TransferCurve& getTransferCurve() { return *transferCurve; }
    // The area the oscilloscope of the output takes.
    juce::Rectangle<int> getScopeArea() const { return scopeArea; }

private:
    OscScope scope;
    FFTScope spectrum;
    AudioLevelIndicator driveMeter, postMeter;
    juce::OwnedArray<QL_Slider> knobs;
    std::unique_ptr<TransferCurve> transferCurve;
    juce::Rectangle<int> scopeArea;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OverdriveUI)
};
