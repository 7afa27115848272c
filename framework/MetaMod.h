#pragma once

#include "framework/AutoMod.h"

// A macro knob (kind 5): its one parameter "Meta" (−100 … 100 %) is the
// modulation value, −1 … 1, of every linked parameter.
class MetaMod : public AutoMod,
                public juce::ChangeListener
{
public:
    MetaMod();
    ~MetaMod() override;

    void process (ModState& state) override;
    // The macro's value travels with the session like any other setting.
    void loadState (const juce::ValueTree& tree) override;
    void saveState (juce::ValueTree& tree) const override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    MidiParam& getMetaParam() { return *meta; }

private:
    std::unique_ptr<MidiParam> meta;
};
