#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <memory>
#include <vector>

#include "support/ComponentTestSupport.h"
#include "../framework/ModulatorTestSupport.h"
#include "../ui/StyledFrame.h"

namespace kova::test
{
// A mouse event on a component, pressed at `downAt`.
inline juce::MouseEvent mouseAt (juce::Component& c, juce::Point<float> at, juce::Point<float> downAt, bool dragged = false,
                                 int clicks = 1)
{
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(), at,
             juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), juce::MouseInputSource::defaultPressure,
             juce::MouseInputSource::defaultOrientation, juce::MouseInputSource::defaultRotation,
             juce::MouseInputSource::defaultTiltX, juce::MouseInputSource::defaultTiltY, &c, &c, now, downAt, now, clicks,
             dragged };
}

inline void clickOn (juce::Component& c, juce::Point<float> at)
{
    c.mouseDown (mouseAt (c, at, at));
    c.mouseUp (mouseAt (c, at, at));
}

// A modulator's output over n samples of a held input, run in blocks on a
// fresh consumer state.
inline std::vector<float> runInBlocks (AutoMod& modulator, int numSamples, int blockSize, float input)
{
    auto state = makeConsumer (modulator);
    std::vector<float> out;
    for (int done = 0; done < numSamples; done += blockSize)
    {
        const auto v = runBlock (modulator, *state, juce::jmin (blockSize, numSamples - done), input);
        out.insert (out.end(), v.begin(), v.end());
    }
    modulator.removeModState (state.get());
    return out;
}

// An editor shown in a frame of the program's colours, as the rack hosts it.
template <typename Editor>
struct FramedEditor
{
    template <typename Modulator>
    FramedEditor (Modulator* modulator, int width, int height) : frame (width, height)
    {
        editor = std::make_unique<Editor> (modulator);
        editor->setBounds (0, 0, width, height);
        frame.addAndMakeVisible (*editor);
    }

    ~FramedEditor() { editor.reset(); }

    Editor* operator->() { return editor.get(); }
    Editor& operator*() { return *editor; }

    StyledFrame frame;
    std::unique_ptr<Editor> editor;
};

} // namespace kova::test
