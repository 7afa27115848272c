#include <benchmark/benchmark.h>

#include "editors/KovaUI.h"
#include "editors/SynthOscScope.h"
#include "synth/KovaAP.h"
#include "app/PluginFactory.h"
#include "ui/AP_Editor.h"

#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

namespace
{
// The output scope's own work per frame, alone, at the synth editor's size:
// a frame's worth of samples (25, one a millisecond at 40 frames a second)
// of a loud chord, the new trace drawn into the trail (zoom, fade, stroke,
// the changed rows enlarged) and the picture copied once into a window-sized
// image: (0) the scope on its own, see-through, (1) the one in the synth's
// editor, which lies opaque on the frame's background. The counter "coreShareAt40fps" is the share of one core this takes
// at the scope's 40 frames a second: the floor under the whole editor's
// message-thread cost with notes playing.
void BM_ScopeFrame (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    auto* synth = dynamic_cast<KovaAP*> (processor.get());
    if (synth == nullptr)
    {
        state.SkipWithError ("the plug-in is not the synth");
        return;
    }
    // (0) the scope on its own, see-through; (1) the one in the synth's
    // editor, opaque on the frame's background.
    std::unique_ptr<SynthOscScope> alone;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    SynthOscScope* shown = nullptr;
    if (state.range (0) == 0)
    {
        alone = std::make_unique<SynthOscScope> (*synth);
        alone->setSize (KovaUI::defaultWidth, KovaUI::defaultHeight);
        shown = alone.get();
    }
    else
    {
        editor.reset (processor->createEditor());
        auto* frame = dynamic_cast<AP_Editor*> (editor.get());
        auto* ui = frame != nullptr ? dynamic_cast<KovaUI*> (frame->getContent()) : nullptr;
        if (ui == nullptr || ! ui->getOscilloscope().paintsItsBackdrop())
        {
            state.SkipWithError ("no synth editor with its scope on the frame's background");
            return;
        }
        shown = &ui->getOscilloscope();
    }
    auto& scope = *shown;
    juce::Image window (juce::Image::ARGB, scope.getWidth(), scope.getHeight(), true);

    // Twelve notes' worth of partials, sampled once a millisecond.
    auto& queue = synth->getOscilloscopeQueue();
    std::vector<float> samples (25);
    double t = 0.0;
    auto feed = [&]
    {
        for (auto& s : samples)
        {
            float v = 0.0f;
            for (int n = 0; n < 12; ++n)
                v += 0.08f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 130.8 * std::pow (2.0, n / 6.0) * t);
            s = v;
            t += 0.001;
        }
        queue.write (samples.data(), (int) samples.size());
    };
    // The trail builds up before it is measured.
    for (int i = 0; i < 80; ++i)
    {
        feed();
        scope.advanceFrame();
    }

    using Clock = std::chrono::steady_clock;
    double drawing = 0.0, copying = 0.0;
    std::int64_t frames = 0;
    for (auto _ : state)
    {
        feed();
        const auto start = Clock::now();
        scope.advanceFrame();
        const auto drawn = Clock::now();
        {
            juce::Graphics g (window);
            scope.paintEntireComponent (g, true);
        }
        const auto copied = Clock::now();
        drawing += std::chrono::duration<double> (drawn - start).count();
        copying += std::chrono::duration<double> (copied - drawn).count();
        ++frames;
        benchmark::DoNotOptimize (window.getPixelAt (500, 350));
    }
    const double perFrameAt40 = frames > 0 ? 40.0 / (double) frames : 0.0;
    state.counters["coreShareAt40fps"] = (drawing + copying) * perFrameAt40;
    // Of which the trace drawn into the trail, and the picture's copy.
    state.counters["drawShare"] = drawing * perFrameAt40;
    state.counters["copyShare"] = copying * perFrameAt40;
}
BENCHMARK (BM_ScopeFrame)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);
} // namespace
