#include <gtest/gtest.h>

#include "browser/BrowserPages.h"
#include "browser/PresetBrowserLayout.h"
#include "browser/PresetSavePanel.h"
#include "services/KovaConstants.h"
#include "services/MySharedData.h"
#include "services/OnlineTestSupport.h"
#include "support/ComponentTestSupport.h"
#include "support/Snapshot.h"
#include "support/TestProcessor.h"
#include "ui/AP_Editor.h"
#include "ui/AP_Layout.h"
#include "ui/Screen.h"
#include "ui/SettingsWindow.h"

namespace
{
using kova::test::runMessageLoopUntil;

class FramedSynth : public kova::test::PassThroughProcessor
{
public:
    FramedSynth()
    {
        addParam (&cutoff);
        registerParameters();
    }
    ~FramedSynth() override
    {
        waitForLoadToFinish (6000);
        shutDown();
    }
    const juce::String getName() const override { return "Kova"; }
    MidiParam cutoff { "Cutoff", { 20.0f, 20000.0f } };
};

struct EditorPanel : juce::Component
{
    EditorPanel() { setSize (640, 400); }
};

class FramedPresetPages : public kova::test::OnlineTest
{
protected:
    void SetUp() override
    {
        OnlineTest::SetUp();
        ASSERT_NE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay(), nullptr) << "run under xvfb-run";
        ensureStyleSheet();
        registerBrowserPages();
        apiUserData = shared->getUserData();
        // Signed in, so the save panel shows its author box. Only these
        // properties are touched: the tree is saved on every change.
        auto data = shared->getUserData();
        for (const auto& [key, value] : account)
        {
            before.set (key, data[key]);
            data.setProperty (key, value, nullptr);
        }
        editor = std::make_unique<AP_Editor> (new EditorPanel(), &synth);
    }

    void TearDown() override
    {
        for (auto* screen : kova::test::desktopComponentsOf<Screen>())
            delete screen;
        editor.reset();
        auto data = shared->getUserData();
        for (const auto& [key, value] : account)
        {
            juce::ignoreUnused (value);
            if (before[key].isVoid())
                data.removeProperty (key, nullptr);
            else
                data.setProperty (key, before[key], nullptr);
        }
        OnlineTest::TearDown();
    }

    // Clicks a top-bar button and gives the window on the Screen it opened.
    SettingsWindow* open (juce::Button& button)
    {
        button.triggerClick();
        if (! runMessageLoopUntil ([] { return kova::test::desktopComponentsOf<Screen>().size() == 1u; }, 5000))
            return nullptr;
        return dynamic_cast<SettingsWindow*> (kova::test::desktopComponentsOf<Screen>()[0]->getContent());
    }

    const std::vector<std::pair<juce::Identifier, juce::var>> account {
        { "id", 7 }, { "email", "ann@example.com" }, { "name", "Ann Vale" }, { "headline", "Sound designer" }
    };
    juce::NamedValueSet before;
    std::shared_ptr<MySharedData> shared = getSharedData();
    FramedSynth synth;
    std::unique_ptr<AP_Editor> editor;
};
} // namespace

// The top bar's save and browse buttons open their page in a titled window
// at scale 1.25 with a close button, and the close button takes the Screen.
TEST_F (FramedPresetPages, TheTopBarsSaveAndBrowsePagesAreFramedAndCloseWithTheirButton)
{
    struct Case
    {
        const char* title;
        juce::Button& (*button) (AP_Layout&);
        bool (*isPage) (juce::Component*);
    };
    const Case cases[] = {
        { "Save Preset", [] (AP_Layout& l) -> juce::Button& { return l.getSaveButton(); },
          [] (juce::Component* c) { return dynamic_cast<PresetSavePanel*> (c) != nullptr; } },
        { "Kova Presets", [] (AP_Layout& l) -> juce::Button& { return l.getBrowseButton(); },
          [] (juce::Component* c) { return dynamic_cast<PresetBrowserLayout*> (c) != nullptr; } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.title);
        auto* window = open (c.button (editor->getLayout()));
        ASSERT_NE (window, nullptr);
        EXPECT_EQ (window->getWindowTitle(), c.title);
        EXPECT_TRUE (c.isPage (window->getContent()));
        EXPECT_NEAR (window->getScale(), 1.25f * juce::Desktop::getInstance().getGlobalScaleFactor(), 1e-6f);
        // The page sits under the title bar, scaled; the close button is in the bar.
        const auto page = window->getContent()->getBoundsInParent();
        EXPECT_EQ (page.getY(), 28);
        EXPECT_EQ (page.getWidth(), juce::roundToInt (window->getContent()->getWidth() * window->getScale()));
        auto& close = window->getCloseButton();
        EXPECT_TRUE (close.isVisible());
        EXPECT_EQ (close.getButtonText(), "X");
        EXPECT_LT (close.getBottom(), page.getY());

        // Closed, not moved to the desktop: the window goes with its Screen.
        juce::Component::SafePointer<SettingsWindow> closing (window);
        close.triggerClick();
        EXPECT_TRUE (runMessageLoopUntil ([&] { return kova::test::desktopComponentsOf<Screen>().empty() && closing == nullptr; }, 5000));
    }
}

// The framed save panel as the top bar opens it, with a preset to name.
TEST_F (FramedPresetPages, SnapshotOfTheFramedSavePanel)
{
    synth.meta.setProperty ("name", "Midnight Choir", nullptr);
    synth.meta.setProperty ("tags", "pad,vocal,evolving", nullptr);
    synth.meta.setProperty ("comments", "Slow formant sweep on the mod wheel; aftertouch adds air.", nullptr);
    auto* window = open (editor->getLayout().getSaveButton());
    ASSERT_NE (window, nullptr);
    const auto image = kova::test::snapshot (*window);
    ASSERT_TRUE (image.isValid());

    // The title is written in the bar: its middle holds text-coloured pixels
    // that its ends (bar colour only) do not.
    const auto barColour = image.getPixelAt (6, 12);
    int written = 0;
    for (int x = image.getWidth() / 2 - 40; x < image.getWidth() / 2 + 40; ++x)
        for (int y = 4; y < 22; ++y)
            if (std::abs (image.getPixelAt (x, y).getBrightness() - barColour.getBrightness()) > 0.25f)
                ++written;
    EXPECT_GT (written, 30);
}
