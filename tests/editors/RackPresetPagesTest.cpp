/*
 * Checks that the preset buttons of the rack's panel and of the effect's row each bring up the
 * right page for the loaded effect, and that the window goes away again. The fixture swaps the
 * static page makers in AP_Layout for ones that return labels, then puts a rack and a row for the
 * same chain on screen. The test clicks one button at a time, reads the page out of the
 * SettingsWindow inside the Screen, and closes it before the next click.
 */
#include "editors/EffectsRackTestSupport.h"

#include "editors/EffectPanel.h"
#include "editors/EffectRowUI.h"
#include "editors/EffectsRack.h"
#include "framework/GainProcessor.h"
#include "ui/AP_Layout.h"
#include "ui/Screen.h"
#include "ui/SettingsWindow.h"

using kova::test::runMessageLoopUntil;

namespace
{
// A page that says which processor and which maker made it.
struct StandInPage : juce::Label
{
    // The kind goes in as both component name and text, and the test reads it back through
    // getName() to tell which maker ran.
    StandInPage (const juce::String& kind, InternalPlugin* p) : juce::Label (kind, kind), processor (p) { setSize (300, 200); }
    InternalPlugin* processor;
};

// The rack and the rows of a chain with a built-in effect in slot 0, and the
// browser layer's pages stood in for by labels.
struct RackPresetPages : kova::test::RackOnScreen
{
    void SetUp() override
    {
        RackOnScreen::SetUp();
        // The makers are static and outlive this fixture, so TearDown must put the saved ones back
        // or later tests would get labels.
        savedSaveMaker = AP_Layout::savePanelMaker;
        savedBrowserMaker = AP_Layout::presetBrowserMaker;
        AP_Layout::savePanelMaker = [] (InternalPlugin* p) -> juce::Component* { return new StandInPage ("save", p); };
        AP_Layout::presetBrowserMaker = [] (InternalPlugin* p) -> juce::Component* { return new StandInPage ("browse", p); };
        load (0, builtIn ("Gain", GainProcessor::type));
        rack = std::make_unique<EffectsRack> (chain);
        window.addAndMakeVisible (*rack);
        controls = chain->createControls();
        // The row is found by its position among the controls; if that order changes, the cast
        // gives null and the test body is skipped. The array keeps ownership.
        row = dynamic_cast<EffectRowUI*> (controls->getUnchecked (2));
        ASSERT_NE (row, nullptr);
        window.addAndMakeVisible (row);
        kova::test::runMessageLoop (30);
        rack->rebuildPanels();
        row->refreshFromEffect();
    }

    void TearDown() override
    {
        for (auto* screen : kova::test::desktopComponentsOf<Screen>())
            delete screen;
        // Deletes the row as well, while the window it was added to still exists.
        controls.reset();
        rack.reset();
        AP_Layout::savePanelMaker = savedSaveMaker;
        AP_Layout::presetBrowserMaker = savedBrowserMaker;
        RackOnScreen::TearDown();
    }

    AP_Layout::PageMaker savedSaveMaker, savedBrowserMaker;
    std::unique_ptr<EffectsRack> rack;
    std::unique_ptr<juce::OwnedArray<juce::Component>> controls;
    EffectRowUI* row = nullptr;
};
} // namespace

// The rack's browse button and the row's save and browse buttons open their
// page framed: a titled window with a close button, at the rack's scale 1.0
// or the rows' 1.25; its close button takes the Screen.
TEST_F (RackPresetPages, EachPageOpensInATitledWindowThatClosesWithItsScreen)
{
    auto* gain = chain->getEffect (0)->getBuiltIn();
    ASSERT_NE (gain, nullptr);
    struct Case
    {
        const char* what;
        std::function<void()> click;
        const char* page;
        const char* title;
        float scale;
    };
    const Case cases[] = {
        { "rack browse", [&] { rack->getPanel (0)->getBrowseButton().triggerClick(); }, "browse", "Gain Presets", 1.0f },
        { "row save", [&] { row->getSaveButton().triggerClick(); }, "save", "Save Preset", 1.25f },
        { "row browse", [&] { row->getBrowseButton().triggerClick(); }, "browse", "Gain Presets", 1.25f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        c.click();
        // triggerClick() only posts a message, so the Screen appears once the loop runs. Exactly
        // one also shows that the previous case left none behind.
        ASSERT_TRUE (runMessageLoopUntil ([] { return kova::test::desktopComponentsOf<Screen>().size() == 1u; }, 5000));
        auto* window = dynamic_cast<SettingsWindow*> (kova::test::desktopComponentsOf<Screen>()[0]->getContent());
        ASSERT_NE (window, nullptr);
        EXPECT_EQ (window->getWindowTitle(), c.title);
        // The desktop's global factor multiplies in: at a factor of 2, a row's page is expected at
        // 2.5.
        EXPECT_NEAR (window->getScale(), c.scale * juce::Desktop::getInstance().getGlobalScaleFactor(), 1e-6f);
        auto* page = dynamic_cast<StandInPage*> (window->getContent());
        ASSERT_NE (page, nullptr);
        EXPECT_EQ (page->getName(), c.page);
        EXPECT_EQ (page->processor, gain);
        EXPECT_EQ (page->getBoundsInParent().getY(), 28) << "under the title bar";
        EXPECT_TRUE (window->getCloseButton().isVisible());
        EXPECT_LT (window->getCloseButton().getBottom(), 28);

        // Turns null when the window is deleted, so the wait below proves destruction and not just
        // removal from the desktop.
        juce::Component::SafePointer<SettingsWindow> closing (window);
        window->getCloseButton().triggerClick();
        EXPECT_TRUE (runMessageLoopUntil ([&] { return kova::test::desktopComponentsOf<Screen>().empty() && closing == nullptr; }, 5000));
    }

    // An empty slot opens nothing.
    chain->getSlot (0)->clear();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! chain->getEffect (0)->isLoaded(); }));
    // The handlers are called directly, so they run whether or not an empty slot disables the
    // buttons.
    rack->getPanel (0)->browsePresets();
    row->buttonClicked (&row->getSaveButton());
    row->buttonClicked (&row->getBrowseButton());
    // Gives a page opened by a posted message time to appear before checking that there is none.
    kova::test::runMessageLoop (30);
    EXPECT_TRUE (kova::test::desktopComponentsOf<Screen>().empty());
}
