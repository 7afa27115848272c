/*
 * Checks that the effects rack, its panels and its menu stay in step with the chain they control,
 * in layout, loading and sound. The fixture puts a rack on the chain of its base; the tests then
 * load effects directly, by a menu result or by a drop. Loading ends after the call returns, so
 * they run the message loop before reading panels and slots. Where sound matters, a constant is
 * sent through the chain and its settled level compared. The menu's sort order is set through
 * static calls, outside the fixture, so the tests that change it put it back.
 */
#include "editors/EffectsRackTestSupport.h"

#include "editors/EffectMenu.h"
#include "editors/EffectPanel.h"
#include "editors/EffectRowUI.h"
#include "editors/EffectsRack.h"
#include "framework/ClipperEffect.h"
#include "framework/GainProcessor.h"
#include "framework/MidiParam.h"
#include "support/Snapshot.h"

#include <cmath>
#include <limits>

using kova::test::menuItemId;
using kova::test::runMessageLoop;
using kova::test::runMessageLoopUntil;

namespace
{
// The base class owns the chain's processor and the window; this adds the rack on top. The rack is
// built last and removed first, so its views have a living chain and window throughout a test.
struct EffectsRackTest : kova::test::RackOnScreen
{
    void SetUp() override
    {
        RackOnScreen::SetUp();
        // The base makes the chain with one slot and building the rack raises it to four, so tests
        // may use slots 1 to 3 only because the rack already exists.
        rack = std::make_unique<EffectsRack> (chain);
        window.addAndMakeVisible (*rack);
        runMessageLoop (30);
    }

    void TearDown() override
    {
        rack.reset();
        RackOnScreen::TearDown();
    }

    // Dereferences without a check: i must lie in 0 to getNumPanels() - 1.
    EffectPanel& panel (int i) { return *rack->getPanel (i); }

    std::unique_ptr<EffectsRack> rack;
    const juce::PluginDescription gain = builtIn ("Gain", GainProcessor::type);
};

// Builds what a panel receives in a drag: the plug-in's identifier string as the description, and
// the component the drag began on. The position stays at the origin. Callers vary the source,
// since a drop from another EffectPanel moves an effect while a drop from elsewhere loads one.
juce::DragAndDropTarget::SourceDetails dragOf (const juce::PluginDescription& description, juce::Component* source)
{
    return { description.createIdentifierString(), source, {} };
}
} // namespace

TEST_F (EffectsRackTest, TheRackShowsFourPanelsOnTheChainsSlotsAddingEmptyOnes)
{
    ASSERT_EQ (rack->getNumPanels(), 4);
    EXPECT_EQ (chain->getNumSlots(), 4) << "the one-slot chain grew to four";
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (panel (i).getSlot(), chain->getSlot (i).get()) << i;
        EXPECT_EQ (panel (i).getName(), "Effects");
        // Neither the fixture nor this test sizes the rack, so 400 by 200 is the size it has by
        // itself, shared out as four columns; panel 3 starts at x 300.
        EXPECT_EQ (panel (i).getBounds(), juce::Rectangle<int> (100 * i, 0, 100, 200)) << i;
    }
    EXPECT_EQ (rack->getComponentID(), "EffectsRack");
    EXPECT_EQ (rack->getTooltip(), "Effects Rack\nQuick control of an effects chain");

    // A rack that outlives its chain stays safe and shows nothing new.
    auto other = std::make_unique<kova::test::PassThroughProcessor>();
    EffectsRack orphan (&other->createEffectsHost ("Other", "Other", 2));
    // The host belongs to the processor, so it dies here while the rack still refers to it. The
    // rebuild and the render below have no expectation of their own: getting through them without
    // a crash is the check.
    other.reset();
    EXPECT_EQ (orphan.getHost(), nullptr);
    window.addAndMakeVisible (orphan);
    orphan.rebuildPanels();
    kova::test::render (orphan);
}

TEST_F (EffectsRackTest, AnEmptySlotReadsEffectWithItsButtonsAndKnobsDisabled)
{
    auto& p = panel (2);
    EXPECT_EQ (p.getSelector().getShownText(), "Effect");
    EXPECT_FALSE (p.getPowerButton().isEnabled());
    EXPECT_FALSE (p.getViewButton().isEnabled());
    EXPECT_FALSE (p.getBrowseButton().isEnabled());
    // Without this the loop below would pass on a panel that has no knobs at all.
    ASSERT_GT (p.getNumKnobs(), 0);
    for (int k = 0; k < p.getNumKnobs(); ++k)
    {
        EXPECT_FALSE (p.getKnob (k)->isEnabled()) << k;
        EXPECT_EQ (p.getKnob (k)->getName(), "-") << k;
    }

    // The same panel object is read again after the load, so it has to follow its slot in place
    // rather than be replaced.
    load (2, gain);
    EXPECT_EQ (p.getSelector().getShownText(), "Gain");
    EXPECT_TRUE (p.getPowerButton().isEnabled());
    EXPECT_TRUE (p.getViewButton().isEnabled());
    EXPECT_TRUE (p.getKnob (0)->isEnabled());
    EXPECT_EQ (p.getKnob (0)->getParameter(), chain->getSlot (2)->getExistingParam (0));
}

TEST_F (EffectsRackTest, APanelChoosesItsArrangementBySize)
{
    // One panel is taken through three shapes, and the order matters: the tall layout creates the
    // knobs that the square one reuses as strips, and the flat one is then checked for leaving
    // knob 1 where the square one put it.
    auto& p = panel (0);
    p.setSize (100, 400);
    EXPECT_EQ (p.getSelector().getBounds(), juce::Rectangle<int> (2, 4, 96, 15));
    EXPECT_EQ (p.getPowerButton().getBounds(), juce::Rectangle<int> (4, 21, 30, 24));
    EXPECT_EQ (p.getBrowseButton().getBounds(), juce::Rectangle<int> (34, 21, 30, 24));
    EXPECT_EQ (p.getViewButton().getBounds(), juce::Rectangle<int> (65, 21, 30, 24));
    ASSERT_EQ (p.getNumKnobs(), 4);
    // The tops fit a step of 87.75, a quarter of the 351 pixels below y 49, with the fraction
    // dropped: 136.75 gives 136, 224.5 gives 224 and 312.25 gives 312.
    const int tops[] = { 49, 136, 224, 312 };
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ (p.getKnob (k)->getBounds(), juce::Rectangle<int> (8, tops[k], 84, 83)) << k;
    EXPECT_FALSE (p.getPad().isVisible());

    p.setSize (150, 150);
    // The pad spans x 19 to 146 and y 22 to 131. Knob 0 becomes a strip 4 pixels below it with the
    // same width, and knob 1 a strip 4 pixels to its left with the same height, matching the pad's
    // X and Y macros.
    EXPECT_EQ (p.getPad().getBounds(), juce::Rectangle<int> (19, 22, 127, 109));
    EXPECT_TRUE (p.getPad().isVisible());
    EXPECT_EQ (p.getKnob (0)->getBounds(), juce::Rectangle<int> (19, 135, 127, 15));
    EXPECT_EQ (p.getKnob (1)->getBounds(), juce::Rectangle<int> (0, 22, 15, 109));
    EXPECT_FALSE (p.getKnob (2)->isVisible());
    EXPECT_FALSE (p.getKnob (3)->isVisible());
    EXPECT_EQ (p.getPowerButton().getBounds(), juce::Rectangle<int> (0, 0, 17, 17));
    EXPECT_EQ (p.getViewButton().getBounds(), juce::Rectangle<int> (133, 0, 17, 17));
    EXPECT_EQ (p.getBrowseButton().getBounds(), juce::Rectangle<int> (116, 0, 17, 17));

    p.setSize (150, 80);
    EXPECT_EQ (p.getSelector().getBounds(), juce::Rectangle<int> (2, 0, 146, 15));
    // The knob is a square on the panel's full width, so it runs from y 15 to 165 although the
    // panel is only 80 high.
    EXPECT_EQ (p.getKnob (0)->getBounds(), juce::Rectangle<int> (0, 15, 150, 150));
    EXPECT_FALSE (p.getPowerButton().isVisible());
    EXPECT_EQ (p.getKnob (1)->getBounds(), juce::Rectangle<int> (0, 22, 15, 109)) << "other knobs keep their places";

    // A panel never laid out tall has no knobs: the pad without strips.
    EffectPanel fresh (chain->getSlot (3));
    fresh.setSize (150, 150);
    EXPECT_EQ (fresh.getNumKnobs(), 0);
    EXPECT_EQ (fresh.getPad().getBounds(), juce::Rectangle<int> (19, 22, 127, 109));
}

TEST_F (EffectsRackTest, ChoosingAnEffectFromTheMenuLoadsItAndItsRowAppears)
{
    const auto menu = EffectMenu::build();
    const int gainId = menuItemId (menu, "Gain");
    ASSERT_NE (gainId, 0);

    // The result is handed over as if the item had been picked, so no popup has to open.
    EffectMenu::effectMenuResult (gainId, chain->getSlot (1).get());
    ASSERT_TRUE (runMessageLoopUntil ([&] { return chain->getEffect (1)->isLoaded(); }));
    runMessageLoop (30);
    EXPECT_EQ (chain->getEffect (1)->getPluginName(), "Gain");
    EXPECT_EQ (chain->getEffect (1)->enabled.getPlainValue(), 1.0f);
    EXPECT_EQ (panel (1).getSelector().getShownText(), "Gain");
    EXPECT_TRUE (panel (1).getPowerButton().isEnabled());

    // The chain's row for that slot shows the effect's own panel.
    auto controls = chain->createControls();
    // Two controls come before the slots' rows, so slot n is at index 2 + n and slot 1 at index 3.
    // The cast gives null if another kind of control stands there.
    auto* row = dynamic_cast<EffectRowUI*> (controls->getUnchecked (2 + 1));
    ASSERT_NE (row, nullptr);
    window.addAndMakeVisible (*row);
    row->refreshFromEffect();
    EXPECT_NE (row->getEffectPanel(), nullptr);
    EXPECT_EQ (row->getName(), "Gain");
    EXPECT_EQ (row->getComponentID(), "Effect1");

    // And the chain runs it: the slot's gain reaches the signal.
    dynamic_cast<GainProcessor*> (chain->getEffect (1)->getBuiltIn())->gain.setPlainValue (-6.0f);
    // The gain is in decibels: -6 dB is 10^(-6/20) = 10^-0.3, about 0.501. settledLevel runs 40
    // blocks of 512 samples before reading, so the ramp from the old gain is over.
    EXPECT_NEAR (settledLevel (1.0f), std::pow (10.0f, -0.3f), 1.0e-3f);
}

TEST_F (EffectsRackTest, TheMenuOffersEveryEffectThePluginManagerAndTheSortOrder)
{
    const int before = PluginReferencer::getSortMethod();
    PluginReferencer::setSortMethod (juce::KnownPluginList::sortByManufacturer);
    auto menu = EffectMenu::build();
    for (const auto& effect : KnownPlugins::builtIns())
        EXPECT_NE (menuItemId (menu, effect.name), 0) << effect.name;
    EXPECT_NE (menuItemId (menu, "Manage Plugins"), 0);

    struct Case { const char* text; int id; };
    // The ids are 1000 plus JUCE's sort method value: category is 2 and gives 1002, file system
    // location is 5 and gives 1005. Value 4, sorting by format, accounts for the gap at 1004.
    for (auto c : { Case { "ABC", 1001 }, Case { "Category", 1002 }, Case { "Manufacturer", 1003 }, Case { "Folder", 1005 } })
        EXPECT_EQ (menuItemId (menu, c.text), c.id) << c.text;
    // Each ticked item found overwrites this, so it ends true only if the last ticked item in the
    // menu and its sub-menus is the manufacturer one.
    bool tickedManufacturer = false;
    for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
        if (it.getItem().isTicked)
            tickedManufacturer = it.getItem().itemID == 1003;
    EXPECT_TRUE (tickedManufacturer);

    auto slot = chain->getSlot (0);
    EffectMenu::effectMenuResult (1002, slot.get());
    EXPECT_EQ (PluginReferencer::getSortMethod(), juce::KnownPluginList::sortByCategory);

    // Dismissed, the manager's command, and ids naming no effect change nothing.
    for (int result : { 0, 204, 0x324503F4 + 100000, -5, std::numeric_limits<int>::max() })
    {
        EffectMenu::effectMenuResult (result, slot.get());
        // A load would finish later, so checking at once would miss one started by mistake.
        runMessageLoop (20);
        EXPECT_FALSE (slot->isLoaded()) << result;
        EXPECT_EQ (PluginReferencer::getSortMethod(), juce::KnownPluginList::sortByCategory) << result;
    }
    EffectMenu::effectMenuResult (menuItemId (EffectMenu::build(), "Gain"), nullptr); // no slot: nothing
    PluginReferencer::setSortMethod (before);
}

// The menu offers a built-in only when an effect answers its type: the
// list's "Limiter" has none and is greyed; its id, passed in all the same,
// leaves the slot's effect in place.
TEST_F (EffectsRackTest, TheMenuGreysTheBuiltInThatLoadsNothing)
{
    auto menu = EffectMenu::build();
    int offered = 0;
    for (const auto& effect : KnownPlugins::builtIns())
        for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
            if (it.getItem().text == effect.name)
            {
                EXPECT_EQ (it.getItem().isEnabled, effect.effectType != 16) << effect.name;
                offered += it.getItem().isEnabled ? 1 : 0;
            }
    // Counts enabled menu items whose text matches a built-in's name, so adding a built-in, or a
    // second item with the same name, changes this number.
    EXPECT_EQ (offered, 19);

    EffectMenu::effectMenuResult (menuItemId (menu, "Gain"), chain->getSlot (2).get());
    ASSERT_TRUE (runMessageLoopUntil ([&] { return chain->getEffect (2)->isLoaded(); }));
    // Kept to compare by address: reloading the same effect would leave the name "Gain" unchanged
    // but make another instance.
    auto* held = chain->getPlugin (2);
    EffectMenu::effectMenuResult (menuItemId (menu, "Limiter"), chain->getSlot (2).get());
    runMessageLoop (50);
    EXPECT_EQ (chain->getPlugin (2), held);
    EXPECT_EQ (chain->getSlot (2)->getDescription().name, "Gain");
}

TEST_F (EffectsRackTest, DroppingAKnownPluginLoadsItAndKeepsTheSlotsSwitch)
{
    auto& p = panel (3);
    auto slot = chain->getSlot (3);
    slot->getEffect().enabled.setPlainValue (0.0f);

    // A source that is not an EffectPanel, so an accepted drop is a load and not a move between
    // slots.
    juce::Label stranger;
    EXPECT_FALSE (p.isInterestedInDragSource ({ "not a plug-in", &stranger, {} }));
    EXPECT_FALSE (p.isInterestedInDragSource ({ juce::var(), &stranger, {} }));
    ASSERT_TRUE (p.isInterestedInDragSource (dragOf (gain, &stranger)));

    p.itemDragEnter (dragOf (gain, &stranger));
    EXPECT_TRUE ((bool) p.getProperties()["dragActive"]);
    p.itemDragExit (dragOf (gain, &stranger));
    // A property that is not there reads as an empty var, which converts to false, so the panel
    // may either clear the flag or remove it.
    EXPECT_FALSE ((bool) p.getProperties()["dragActive"]);

    // Called directly, without asking isInterestedInDragSource first, so itemDropped has to turn
    // down an unknown description by itself.
    p.itemDropped ({ "unknown", &stranger, {} });
    runMessageLoop (30);
    EXPECT_FALSE (slot->isLoaded());

    p.itemDropped (dragOf (gain, &stranger));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return slot->isLoaded(); }));
    EXPECT_EQ (slot->getEffect().getPluginName(), "Gain");
    EXPECT_FALSE ((bool) p.getProperties()["dragActive"]);
}

TEST_F (EffectsRackTest, DraggingOnePanelOntoAnotherMovesItsEffectAndTheOrderShowsOnAudio)
{
    const kova::test::ScopedClipperEffect clipperOffered;
    // The two orders can be told apart only while this level lies above 0.1, so that the bare
    // input passes, and below 0.398, so that the raised one is clipped.
    constexpr float clip = kova::test::ClipperEffect::clipLevel;
    load (0, gain);
    load (1, kova::test::ClipperEffect::describe());
    dynamic_cast<GainProcessor*> (chain->getEffect (0)->getBuiltIn())->gain.setPlainValue (12.0f);
    // Gain first: 0.1 raised to 0.398, then clipped.
    EXPECT_NEAR (settledLevel (0.1f), clip, 1.0e-4f);

    // What the rack carries when a loaded panel is dragged by its frame: the
    // clipper's panel dropped on the gain's.
    panel (0).itemDropped (dragOf (chain->getEffect (1)->getLoadedDescription(), &panel (1)));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! chain->isReordering(); }));
    runMessageLoop (30);
    EXPECT_EQ (chain->getEffect (0)->getPluginName(), "Clipper");
    EXPECT_EQ (chain->getEffect (1)->getPluginName(), "Gain");
    EXPECT_EQ (panel (0).getSelector().getShownText(), "Clipper");
    EXPECT_EQ (panel (1).getSelector().getShownText(), "Gain");

    // Clipper first: 0.1 passes and is raised by the gain that moved with its effect.
    EXPECT_NEAR (settledLevel (0.1f), 0.1f * std::pow (10.0f, 0.6f), 1.0e-3f);

    // Dropped on itself, nothing moves.
    panel (0).itemDropped (dragOf (chain->getEffect (0)->getLoadedDescription(), &panel (0)));
    // No message loop runs in between, so this reads what itemDropped itself began.
    EXPECT_FALSE (chain->isReordering());
}

TEST_F (EffectsRackTest, ThePadPlaysTheSlotsFirstTwoMacrosAndUnboundDrawsNothing)
{
    // Unbound, with no processor: nothing drawn and no crash on any gesture.
    XY_EffectPad loose;
    loose.setSize (120, 100);
    juce::Image image (juce::Image::ARGB, 120, 100, true);
    loose.drawInto (image);
    EXPECT_FALSE (kova::test::anyPixelDrawn (image));
    // The drag ends beyond the right and top edges of the 120 by 100 pad, so positions outside it
    // are covered without parameters too.
    kova::test::dragOn (loose, { 10.0f, 10.0f }, { 200.0f, -50.0f });
    window.addAndMakeVisible (loose);
    kova::test::render (loose);

    // An empty slot's macros are plain 0..1 values, so the pad's moves read back exactly.
    auto& p = panel (2);
    p.setSize (150, 150);
    auto& pad = p.getPad();
    auto* x = chain->getSlot (2)->getExistingParam (0);
    auto* y = chain->getSlot (2)->getExistingParam (1);
    ASSERT_EQ (pad.getXParameter(), x);
    ASSERT_EQ (pad.getYParameter(), y);

    // A drag to three quarters across and a quarter down sets X 0.75 and Y 0.75.
    const float w = (float) pad.getWidth(), h = (float) pad.getHeight();
    // Y grows upwards while pixels count downwards, so 0.25 h from the top reads 1 - 0.25 = 0.75.
    // The tolerance of 0.01 is about one pixel of the pad: 1/127 across, 1/109 down.
    kova::test::dragOn (pad, { 5.0f, 5.0f }, { 0.75f * w, 0.25f * h });
    EXPECT_NEAR (x->getValue(), 0.75f, 0.01f);
    EXPECT_NEAR (y->getValue(), 0.75f, 0.01f);
    // Past the edge clamps.
    kova::test::dragOn (pad, { 5.0f, 5.0f }, { 5.0f * w, -3.0f * h });
    EXPECT_FLOAT_EQ (x->getValue(), 1.0f);
    EXPECT_FLOAT_EQ (y->getValue(), 1.0f);

    // The point sits where the macros say: brightest near (X w, (1 − Y) h).
    x->setValueNormalised (0.25f, true);
    y->setValueNormalised (0.5f, true);
    // The image differs in size from the pad, so drawInto must scale to the image: the point
    // belongs at 0.25 * 200 = 50 across and (1 - 0.5) * 100 = 50 down.
    juce::Image drawn (juce::Image::ARGB, 200, 100, true);
    pad.drawInto (drawn);
    const auto at = drawn.getPixelAt (50, 50), far = drawn.getPixelAt (199, 99);
    EXPECT_GT (at.getBrightness(), far.getBrightness());
}

// Whatever a host feeds the chain the rack shows, at any rate and block
// size, what comes out is finite, and clean input is heard again after it.
TEST_F (EffectsRackTest, HostileBlocksThroughTheRacksChainLeaveItFinite)
{
    load (0, gain);
    load (1, builtIn ("Reverb", 10));
    load (2, builtIn ("Delay", 4));
    load (3, builtIn ("Compressor", 40));

    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
        for (const int block : { 32, 333, 8192 })
        {
            SCOPED_TRACE (juce::String (rate) + " Hz, " + juce::String (block));
            // Announces at most 2048 samples, yet the largest block passed on is 8192, so the
            // chain also has to take blocks four times longer than it was prepared for.
            owner.prepareToPlay (rate, juce::jmin (block, 2048));
            juce::MidiBuffer midi;
            for (const float poison : { nan, inf, -inf, 1.0e30f, std::numeric_limits<float>::max() })
            {
                // Every third sample of both channels is bad and the rest are ordinary signal, so
                // a block of 32 holds 11 bad ones. The five kinds follow one another with no new
                // prepareToPlay between them.
                juce::AudioBuffer<float> buffer (2, block);
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < block; ++i)
                        buffer.setSample (c, i, i % 3 == 0 ? poison : 0.1f);
                chain->processEffects (buffer, midi);
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < block; ++i)
                        ASSERT_TRUE (std::isfinite (buffer.getSample (c, i))) << poison << " at " << i;
            }
            // Nothing is prepared again before this, so a NaN or infinity still held inside an
            // effect, such as in a delay line, would show up in the clean signal.
            const float after = settledLevel (0.1f, block);
            EXPECT_TRUE (std::isfinite (after));
        }
}

TEST_F (EffectsRackTest, SnapshotsOfTheRackWithFourEffectsAndWithTheMenuOpen)
{
    load (0, builtIn ("Reverb", 10));
    load (1, builtIn ("Chorus", 15));
    load (2, builtIn ("Compressor", 40));
    load (3, builtIn ("Delay", 4));
    // Four panels side by side get 140 by 240 each here, and 180 by 180 each at the second size,
    // which brings out the tall and the square arrangement.
    rack->setBounds (0, 0, 560, 240);
    runMessageLoop (100);
    const auto tall = kova::test::snapshot (*rack, "_tall");
    EXPECT_TRUE (kova::test::anyPixelDrawn (tall));

    rack->setBounds (0, 0, 720, 180);
    runMessageLoop (200);
    const auto square = kova::test::snapshot (*rack, "_square");
    EXPECT_TRUE (kova::test::anyPixelDrawn (square));

    // The menu, opened by a selector, beside the rack; sorted by name, it
    // lists every effect at its top level.
    const int sortBefore = PluginReferencer::getSortMethod();
    PluginReferencer::setSortMethod (juce::KnownPluginList::sortAlphabetically);
    auto& desktop = juce::Desktop::getInstance();
    // The menu opens as a desktop window of its own. A count above this one shows that it has
    // appeared, and it is then taken from the end of the desktop's list.
    const int windowsBefore = desktop.getNumComponents();
    panel (1).getSelector().showEffectMenu();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return desktop.getNumComponents() > windowsBefore; }));
    runMessageLoop (100);
    auto* menuWindow = desktop.getComponent (desktop.getNumComponents() - 1);
    ASSERT_NE (menuWindow, nullptr);
    const auto menuImage = menuWindow->createComponentSnapshot (menuWindow->getLocalBounds());
    juce::Image both (juce::Image::ARGB, square.getWidth() + menuImage.getWidth() + 10,
                      juce::jmax (square.getHeight(), menuImage.getHeight()), true);
    {
        // The inner block ends the Graphics before the image is saved, so no drawing context is
        // still open on it.
        juce::Graphics g (both);
        g.fillAll (juce::Colours::black);
        g.drawImageAt (square, 0, 0);
        g.drawImageAt (menuImage, square.getWidth() + 10, 0);
    }
    kova::test::saveSnapshot (both, "_menu");
    // Asks for more than 15 pixels per effect: twenty built-ins would need over 300. This depends
    // on the sort by name, since effects inside closed sub-menus would add no height.
    EXPECT_GT (menuImage.getHeight(), 15 * (int) KnownPlugins::builtIns().size()) << "the menu lists the effects";
    juce::PopupMenu::dismissAllActiveMenus();
    PluginReferencer::setSortMethod (sortBefore);
    // Gives the dismissed menu time to close before TearDown takes the rack apart.
    runMessageLoop (50);
}
