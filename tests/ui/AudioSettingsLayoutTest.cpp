/*
 * Builds the audio settings page on a device manager that holds one made-up device type, so the
 * names it should list are known without audio hardware. The fixture adds that type, creates the
 * page, gives it the style sheet and keeps a pointer to the selector, the page's first child. The
 * tests then look at the component tree from outside: names in the combo boxes, margins, colours
 * handed down and the picture drawn.
 */
#include <gtest/gtest.h>

#include "support/ComponentTestSupport.h"
#include "support/Snapshot.h"
#include "ui/AudioSettingsLayout.h"
#include "ui/QL_AudioDevSelector.h"
#include "ui/StyleSheet.h"

namespace
{
// A device type that lists devices but never makes one: the page may only
// show what the manager offers.
class ListedDeviceType : public juce::AudioIODeviceType
{
public:
    ListedDeviceType() : juce::AudioIODeviceType ("Listed") {}
    void scanForDevices() override {}
    juce::StringArray getDeviceNames (bool inputs) const override
    {
        return inputs ? juce::StringArray ({ "Desk In" }) : juce::StringArray ({ "Studio Out", "Desk Out" });
    }
    int getDefaultDeviceIndex (bool) const override { return 0; }
    int getIndexOfDevice (juce::AudioIODevice*, bool) const override { return -1; }
    bool hasSeparateInputsAndOutputs() const override { return true; }
    juce::AudioIODevice* createDevice (const juce::String&, const juce::String&) override
    {
        ++devicesMade;
        return nullptr;
    }
    // Static because the manager takes ownership of the type: a test can read the count without
    // holding a pointer to it.
    static inline int devicesMade = 0;
};

// Adds the descendants depth first, each child directly ahead of its own children. The parent
// passed in is left out, so every component collected has a parent.
void collect (juce::Component& parent, juce::Array<juce::Component*>& into)
{
    for (auto* child : parent.getChildren())
    {
        into.add (child);
        collect (*child, into);
    }
}

struct SettingsPage : ::testing::Test
{
    SettingsPage()
    {
        ListedDeviceType::devicesMade = 0;
        // Has to come before the page is built: a manager that already holds a type does not add
        // the platform's own.
        manager.addAudioDeviceType (std::make_unique<ListedDeviceType>());
        page = std::make_unique<AudioSettingsLayout> (manager);
        page->setLookAndFeel (&sheet);
        selector = dynamic_cast<QL_AudioDevSelector*> (page->getChildComponent (0));
    }

    ~SettingsPage() override
    {
        // The page lets go of the style sheet and is destroyed while the sheet and the manager
        // still exist.
        page->setLookAndFeel (nullptr);
        page.reset();
    }

    juce::Array<juce::Component*> everything() const
    {
        juce::Array<juce::Component*> all;
        collect (*page, all);
        return all;
    }

    // Merges the items of all boxes into one list, so a name counts as listed whichever box offers
    // it.
    juce::StringArray comboItems() const
    {
        juce::StringArray items;
        for (auto* component : everything())
            if (auto* combo = dynamic_cast<juce::ComboBox*> (component))
                for (int i = 0; i < combo->getNumItems(); ++i)
                    items.add (combo->getItemText (i));
        return items;
    }

    StyleSheet sheet;
    juce::AudioDeviceManager manager;
    std::unique_ptr<AudioSettingsLayout> page;
    QL_AudioDevSelector* selector = nullptr;
};

TEST_F (SettingsPage, ListsTheManagersDevicesWithoutOpeningOne)
{
    ASSERT_NE (selector, nullptr);
    const auto items = comboItems();
    for (auto name : { "Studio Out", "Desk Out", "Desk In" })
        EXPECT_TRUE (items.contains (name)) << name << " in " << items.joinIntoString (", ");

    EXPECT_EQ (manager.getCurrentAudioDevice(), nullptr);
    // createDevice() returns null here, so the check above would pass even after an attempt to
    // open a device; the count would show that attempt.
    EXPECT_EQ (ListedDeviceType::devicesMade, 0);
}

TEST_F (SettingsPage, FillsThePageInsideAMargin)
{
    EXPECT_EQ (page->getWidth(), 400);
    EXPECT_EQ (page->getHeight(), 500);
    EXPECT_FALSE (page->isOpaque());
    EXPECT_EQ (selector->getPosition(), juce::Point<int> (10, 10));
    // The page's 400 less 10 on either side.
    EXPECT_EQ (selector->getWidth(), 380);
}

TEST_F (SettingsPage, ControlsTakeTheSelectorsColoursWithGreenValues)
{
    const juce::Colour text (0xff123456);
    selector->setColour (juce::ComboBox::textColourId, text);
    page->resized();

    // The device combo boxes sit two levels down, inside the device panel.
    // A combo box remakes its own text label on a look-and-feel change, after
    // the selector has passed its colours on, so those labels are left out.
    int combos = 0;
    for (auto* component : everything())
    {
        // Keeps the selector's children and grandchildren. For the selector itself the parent is
        // the page, which has no parent here, so it is skipped too.
        auto* parent = component->getParentComponent();
        if ((parent != selector && parent->getParentComponent() != selector) || dynamic_cast<juce::ComboBox*> (parent) != nullptr)
            continue;
        EXPECT_EQ (component->findColour (juce::Slider::textBoxTextColourId), juce::Colour (0xff008000));
        EXPECT_EQ (component->findColour (juce::Label::backgroundColourId), juce::Colour (0x00000000));
        if (dynamic_cast<juce::ComboBox*> (component) != nullptr)
        {
            ++combos;
            EXPECT_EQ (component->findColour (juce::ComboBox::textColourId), text);
        }
    }
    // Without this the test would pass with no combo box looked at.
    EXPECT_GE (combos, 2);
}

// The page as its settings window shows it: over the window's background.
TEST_F (SettingsPage, Snapshot)
{
    // (3, 3) lies in the 10-pixel margin, outside the selector.
    EXPECT_EQ (kova::test::render (*page).getPixelAt (3, 3).getAlpha(), 0) << "the page is not opaque";

    struct Backdrop : juce::Component
    {
        void paint (juce::Graphics& g) override { g.fillAll (findColour (10000)); }
    } window;
    window.setLookAndFeel (&sheet);
    window.setSize (page->getWidth(), page->getHeight());
    window.addAndMakeVisible (*page);
    const auto image = kova::test::snapshot (window);
    EXPECT_EQ (image.getPixelAt (3, 3), sheet.findColour (10000));
    window.removeChildComponent (page.get());
    window.setLookAndFeel (nullptr);
}
} // namespace
