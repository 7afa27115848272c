#include <benchmark/benchmark.h>

#include "framework/MidiParam.h"
#include "services/MySharedData.h"
#include "ui/QL_Slider.h"

namespace
{
// One paint of a 60 × 60 rotary knob that turns by `range(0)` angle steps
// between paints (0: an unchanged knob; 1 and more: a knob being dragged).
void paintTurningKnob (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    const auto shared = getSharedData();
    MidiParam param ("Cutoff", { 0.0f, 1.0f });
    param.getValueObject()->colour = juce::Colour (0xff2040e0);
    QL_Slider knob (&param);
    knob.setSize (60, 60);
    juce::Image image (juce::Image::ARGB, 60, 60, true);

    const float stride = (float) state.range (0) / 127.0f;
    float value = 0.0f;
    for (auto _ : state)
    {
        value += stride;
        if (value > 1.0f)
            value = 0.0f;
        param.setValueNormalised (value, false);
        juce::Graphics g (image);
        knob.paint (g);
        benchmark::DoNotOptimize (image.getPixelAt (30, 25));
    }
}
BENCHMARK (paintTurningKnob)->Arg (0)->Arg (1)->Arg (5);
} // namespace
