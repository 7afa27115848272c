#pragma once

#include "ui/ColorShiftingComponent.h"

#include <functional>
#include <memory>

class InternalPlugin;

// A side panel of the modulation rack row: the meta knobs at its left edge,
// the MIDI modulators at its right. The panels belong to the editors, a layer
// above this one, which register how to make them; a row made before that
// shows no side panels. Each panel folds to a narrow strip with its button.
class ModRowPanel : public ColorShiftingComponent
{
public:
    enum class Side { meta, midi };
    using Maker = std::function<std::unique_ptr<ModRowPanel> (InternalPlugin*)>;

    static void setMaker (Side side, Maker maker);
    template <typename Panel>
    static void registerPanel (Side side)
    {
        setMaker (side, [] (InternalPlugin* p) { return std::make_unique<Panel> (p); });
    }
    // None when no maker is registered for the side.
    static std::unique_ptr<ModRowPanel> make (Side side, InternalPlugin* processor);

    bool isCollapsed() const { return collapseButton.getToggleState(); }
    juce::TextButton& getCollapseButton() { return collapseButton; }
    // The meta knobs shown; panels without knobs have none.
    virtual int getNumKnobs() const { return 0; }
    // The row calls this after each of its rebuilds.
    virtual void refreshFromProcessor() = 0;

protected:
    ModRowPanel (const juce::String& openText, const juce::String& collapsedText);

    // The rounded background and the header word: across the top while
    // open, turned upright along the strip while collapsed.
    void paintBackground (juce::Graphics& g, const juce::String& word);

    juce::TextButton collapseButton;
};
