#pragma once

#include <gtest/gtest.h>

#include "framework/EffectsHost.h"
#include "framework/PluginEffect.h"
#include "framework/PluginReferencer.h"
#include "services/KnownPlugins.h"
#include "services/MySharedData.h"
#include "support/ComponentTestSupport.h"
#include "support/TestEnvironment.h"
#include "support/TestProcessor.h"

namespace kova::test
{
// A chain on a plain owner and a desktop window in which editors count as
// painted, so that the rack's views follow their slots as they do on screen.
struct RackOnScreen : ::testing::Test
{
    void SetUp() override
    {
        ASSERT_NE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay(), nullptr)
            << "the rack's views need a display: run under xvfb-run";
        shared->editorPainting = true;
        window.setSize (900, 500);
        window.addToDesktop (0);
        window.setVisible (true);
        chain = &owner.createEffectsHost ("FXHost", "Synth Effects", 1);
        owner.prepareToPlay (44100.0, 512);
    }

    void TearDown() override
    {
        juce::PopupMenu::dismissAllActiveMenus();
        window.removeAllChildren();
        shared->editorPainting = paintingBefore;
    }

    static juce::PluginDescription builtIn (const char* name, int type)
    {
        return KnownPlugins::describeBuiltIn ({ name, type });
    }

    // Loads a description into a slot and waits for the load.
    void load (int slot, const juce::PluginDescription& description)
    {
        chain->getSlot (slot)->setDescription (description, true);
        ASSERT_TRUE (runMessageLoopUntil ([&] { return chain->getEffect (slot)->isLoaded() && ! chain->isLoading(); }, 10000));
        runMessageLoop (30);
    }

    // The level of a constant through the chain once every ramp has settled.
    float settledLevel (float input, int blockSize = 512)
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        for (int i = 0; i < 40; ++i)
        {
            for (int c = 0; c < 2; ++c)
                juce::FloatVectorOperations::fill (buffer.getWritePointer (c), input, blockSize);
            chain->processEffects (buffer, midi);
        }
        return buffer.getSample (0, blockSize - 1);
    }

    ScopedDataFolders folders;
    std::shared_ptr<MySharedData> shared = getSharedData();
    bool paintingBefore = shared->editorPainting.load();
    PassThroughProcessor owner;
    EffectsHost* chain = nullptr;
    juce::Component window;
};

// The id of the menu item with this text, searched through every sub-menu; 0 when none.
inline int menuItemId (const juce::PopupMenu& menu, const juce::String& text)
{
    for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
        if (it.getItem().text == text)
            return it.getItem().itemID;
    return 0;
}
} // namespace kova::test
