/*
 * Builds the parameter menus as plain data, reads their items, and feeds item ids to a knob's
 * handleParameterMenuResult, then checks what changed in the parameter, its owner or the open
 * windows. KnobRig supplies the knob and its owner for many of the tests, and ParameterFootprint
 * proves that an id had no effect. The right-click test opens a real menu window, and the last
 * test follows a learnt controller from the audio thread to the settings and back. The desktop,
 * the default look and feel and the notification handler outlive each test, so whoever changes
 * them has to put them back.
 */
#include <gtest/gtest.h>

#include "framework/MidiParam.h"
#include "framework/ObjectWithParamArray.h"
#include "services/MySharedData.h"
#include "support/AllocationCounter.h"
#include "support/ComponentTestSupport.h"
#include "support/Snapshot.h"
#include "support/TestEnvironment.h"
#include "support/TestProcessor.h"
#include "ui/CustomMenuItem.h"
#include "ui/ModLinkViewer.h"
#include "ui/ParameterEditor.h"
#include "ui/ParameterMenu.h"
#include "ui/QL_Slider.h"
#include "ui/Screen.h"
#include "ui/SettingsWindow.h"
#include "ui/StyleSheet.h"

#include <functional>
#include <set>
#include <thread>
#include <vector>

namespace
{
using kova::test::runMessageLoop;
using kova::test::runMessageLoopUntil;

// A run without a screen has no primary display. The tests that open windows turn that into a
// failure, not a skip, so that it cannot go unnoticed.
bool parameterMenuHasDisplay()
{
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}

// Every item of a menu and its submenus, in order.
std::vector<juce::PopupMenu::Item> allItems (const juce::PopupMenu& menu)
{
    // The items are copied out, so the result stays valid when the menu passed in was a temporary.
    std::vector<juce::PopupMenu::Item> items;
    for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
        items.push_back (it.getItem());
    return items;
}

// The pointer points into the vector passed in, so keep that vector alive and unchanged while
// using it. With duplicate ids the first one in menu order wins; an absent id gives null.
const juce::PopupMenu::Item* findItem (const std::vector<juce::PopupMenu::Item>& items, int id)
{
    for (const auto& item : items)
        if (item.itemID == id)
            return &item;
    return nullptr;
}

// The top-level entries of a menu: item texts, submenu titles.
juce::StringArray topLevelTexts (const juce::PopupMenu& menu)
{
    juce::StringArray texts;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        texts.add (it.getItem().isSeparator ? "---" : it.getItem().text);
    return texts;
}

// Looks at the top level only. The result belongs to the item inside the menu, so the menu has to
// outlive it; null means there is no entry of that title, or that it opens no submenu.
const juce::PopupMenu* subMenu (const juce::PopupMenu& menu, const juce::String& title)
{
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (it.getItem().text == title && it.getItem().subMenu != nullptr)
            return it.getItem().subMenu.get();
    return nullptr;
}

using kova::test::desktopComponentsOf;

void closeEverythingOpened()
{
    juce::PopupMenu::dismissAllActiveMenus();
    for (auto* viewer : desktopComponentsOf<ModLinkViewer>())
        delete viewer;
    for (auto* screen : desktopComponentsOf<Screen>())
        delete screen;
    // Runs the message loop briefly so that work posted by the dismissal and the deletions is done
    // before the next case looks at the desktop.
    runMessageLoop (20);
}

// A knob on a parameter that offers both quantisation modes with a
// selectable root, in an owner with two more parameters; the notifications
// the actions show are collected instead of shown.
struct KnobRig
{
    // The order of the addParam calls fixes the indexes the tests rely on: param is 0, cutoff 1
    // and resonance 2. The true in the pitch mode call is what makes the root selectable. The
    // handler captures this, so a rig must stay where it was built.
    KnobRig()
    {
        param.setModeRange (ParameterValueObject::beatMode, { 0.0f, 4.0f }, 0, false);
        param.setModeRange (ParameterValueObject::pitchMode, { 0.0f, 36.0f }, 0, true);
        owner.addParam (&param);
        owner.addParam (&cutoff);
        owner.addParam (&resonance);
        knob.parameterOwner = &owner;
        knob.setSize (60, 60);
        MidiLearner::setNotificationHandler ([this] (const juce::String& text) { shown.add (text); });
    }
    // The handler holds a pointer to this rig and would otherwise still write to shown after the
    // rig is gone.
    ~KnobRig() { MidiLearner::setNotificationHandler (nullptr); }

    juce::StringArray shown;
    MidiParam param { "Detune", { 0.0f, 36.0f } };
    MidiParam cutoff { "Cutoff", { 20.0f, 20000.0f } };
    MidiParam resonance { "Resonance", { 0.0f, 1.0f } };
    ObjectWithParamArray owner;
    // Declared last and so destroyed first: the knob goes, then the owner, and only then the
    // parameters both of them point to.
    QL_Slider knob { &param };
};

// What the menu actions can change, to see that an entry changed nothing.
struct ParameterFootprint
{
    // Copies the values at the moment of construction, so a footprint taken before an action can
    // be compared with one taken after it. The count of desktop components reveals a window that
    // was opened.
    explicit ParameterFootprint (const MidiParam& p)
        : object (p.getValueObject()), inverted (p.isInverted()), debug (object->debugFlag),
          learningMidi (p.isLearningMidi()), learningKey (p.isLearningKey()), entries (p.getMidiMap().size()),
          mask (object->getPitchScaleMask()), beat (object->getBeatQuantiseIndex()),
          root (object->getModeRecord (ParameterValueObject::pitchMode).rootNote),
          windows (juce::Desktop::getInstance().getNumComponents())
    {
    }
    bool operator== (const ParameterFootprint& o) const
    {
        // The value object is compared by address, so linking the parameter to another one counts
        // as a change even if all the values are equal.
        return std::tie (object, inverted, debug, learningMidi, learningKey, entries, mask, beat, root, windows)
            == std::tie (o.object, o.inverted, o.debug, o.learningMidi, o.learningKey, o.entries, o.mask, o.beat,
                         o.root, o.windows);
    }

    // Has to stay the first member: members are initialised in declaration order, and debug, mask,
    // beat and root are read through this pointer.
    const ParameterValueObject* object;
    bool inverted, debug, learningMidi, learningKey;
    int entries, mask, beat, root, windows;
};
} // namespace

TEST (ParameterMenu, EveryEntryReachesItsAction)
{
    if (! parameterMenuHasDisplay())
        GTEST_FAIL() << "no display: the mod links and the editor page open windows; run under xvfb-run";

    // One row of the table: the id to choose, a label for failure traces, and a check that its
    // effect is visible in the rig.
    struct Case
    {
        int id;
        const char* action;
        std::function<bool (KnobRig&)> happened;
    };
    // Several ids are a base plus a value. 30001 is list index 1, the cutoff. 42741 is 40000 plus
    // the scale mask, with one bit per pitch class: major is 1 + 4 + 16 + 32 + 128 + 512 + 2048 =
    // 2741. 50004 carries beat code 4, and 60003 a root three semitones above C.
    const std::vector<Case> cases {
        { 221, "MIDI learn starts", [] (KnobRig& r) { return r.param.isLearningMidi() && r.shown == juce::StringArray (" Waiting for Midi "); } },
        { 223, "key learn starts", [] (KnobRig& r) { return r.param.isLearningKey() && r.shown == juce::StringArray ("Press any key to map it to this parameter"); } },
        { 222, "the triggers are cleared", [] (KnobRig& r) { return r.param.getMidiMap().isEmpty() && ! r.param.isMapped(); } },
        { 30001, "re-linked to the owner's parameter 1", [] (KnobRig& r)
          { return r.param.getValueObject() == r.cutoff.getValueObject() && r.param.getDisplayName() == "Cutoff"; } },
        { 42741, "major scale", [] (KnobRig& r) { return r.param.getValueObject()->getPitchScaleMask() == 2741; } },
        { 50004, "triplet beats", [] (KnobRig& r) { return r.param.getValueObject()->getBeatQuantiseIndex() == 4; } },
        { 60003, "root Eb", [] (KnobRig& r) { return r.param.getValueObject()->getModeRecord (ParameterValueObject::pitchMode).rootNote == 3; } },
        { 11, "the link viewer opens under the knob", [] (KnobRig& r)
          {
              const auto viewers = desktopComponentsOf<ModLinkViewer>();
              const auto knob = r.knob.getScreenBounds();
              // Centring may be off by one pixel through integer rounding; the gap of 2 below the
              // knob is exact.
              return viewers.size() == 1 && std::abs (viewers[0]->getBounds().getCentreX() - knob.getCentreX()) <= 1
                  && viewers[0]->getY() == knob.getBottom() + 2;
          } },
        { 12, "inverted", [] (KnobRig& r) { return r.param.isInverted(); } },
        { 13, "the editor page opens", [] (KnobRig& r)
          {
              const auto screens = desktopComponentsOf<Screen>();
              if (screens.size() != 1)
                  return false;
              // The editor is nested: the Screen holds a SettingsWindow, which in turn holds the
              // ParameterEditor, and each cast checks one layer.
              auto* window = dynamic_cast<SettingsWindow*> (screens[0]->getContent());
              return window != nullptr && dynamic_cast<ParameterEditor*> (window->getContent()) != nullptr
                  && std::abs (window->getScale() - 1.25f * juce::Desktop::getInstance().getGlobalScaleFactor()) < 1e-6f;
          } },
        { 1120, "debug flag set", [] (KnobRig& r) { return r.param.getValueObject()->debugFlag; } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.action);
        KnobRig rig;
        // Gives id 222 something to clear. The notifications are emptied afterwards because the
        // learn cases compare the whole list with a single text.
        rig.param.addMapEntry (MidiMapEntry (juce::MidiMessage::controllerEvent (1, 7, 0), juce::String()));
        rig.shown.clear();

        // Items of both menus are pooled, since the link ids such as 30001 come from the owner's
        // list and not from the parameter's own menu.
        auto items = allItems (buildParameterMenu (rig.param, true));
        for (const auto& item : allItems (buildParameterListMenu (&rig.owner, &rig.param)))
            items.push_back (item);
        EXPECT_NE (findItem (items, c.id), nullptr) << "the menus offer " << c.id;

        // Passes the id straight to the handler, as if the menu had returned it; the check above
        // makes sure a user could really pick it.
        rig.knob.handleParameterMenuResult (c.id);
        EXPECT_TRUE (c.happened (rig)) << c.id;
        // Has to run for each case: the viewer and editor checks demand exactly one window of
        // their kind, and a leftover would break the next one. It also closes the windows while
        // the rig still exists.
        closeEverythingOpened();
    }
}

TEST (ParameterMenu, InformationRowsAndUnknownIdsChangeNothing)
{
    KnobRig rig;
    // Three entries give rows with the offsets 0 to 2, of which the first and the last are tried
    // below.
    for (int i = 0; i < 3; ++i)
        rig.param.addMapEntry (MidiMapEntry (juce::MidiMessage::controllerEvent (1, 20 + i, 0), juce::String()));
    rig.param.setMappedKey (juce::KeyPress ('k'));
    const auto items = allItems (buildParameterMenu (rig.param, true));

    // Zero is what a JUCE menu returns when it is dismissed without a choice. 30099 has the form
    // of a link id, but its index 99 lies far past the owner's three parameters.
    for (int id : { 0, -5, 1111, 1112, 1113, 1114, 1115, 9999, (int) ParameterMenuIds::mappedEntryBase,
                    ParameterMenuIds::mappedEntryBase + 2, 30099, 20000 })
    {
        // Taken afresh for each id, so a failure names the id that caused the change and does not
        // carry over to the next ones.
        const ParameterFootprint before (rig.param);
        rig.knob.handleParameterMenuResult (id);
        EXPECT_TRUE (ParameterFootprint (rig.param) == before) << id;
    }
    // These rows really are in the menu, so the loop above tested entries a user can choose and
    // not just unknown numbers.
    EXPECT_NE (findItem (items, 9999), nullptr);
    EXPECT_NE (findItem (items, ParameterMenuIds::mappedEntryBase + 2), nullptr);
    EXPECT_EQ (rig.param.getValueObject(), rig.owner.getExistingParam (0)->getValueObject());
    EXPECT_EQ (rig.owner.getNumParams(), 3) << "a stale list id adds no placeholder";
}

TEST (ParameterMenu, LearntEntryRowsNeverTakeTheMenusActionIds)
{
    KnobRig rig;
    // Twelve entries are enough to provoke a clash: numbered by their bare indexes 0 to 11, the
    // last would share id 11 with the mod links action.
    for (int i = 0; i < 12; ++i)
        rig.param.addMapEntry (MidiMapEntry (juce::MidiMessage::controllerEvent (1, 30 + i, 0), juce::String()));

    const auto menu = buildParameterMenu (rig.param, false);
    const auto items = allItems (menu);
    // A multiset keeps duplicates, so the count shows whether two rows share an id. Zero is left
    // out, as it marks items that return no choice.
    std::multiset<int> ids;
    for (const auto& item : items)
        if (item.itemID != 0)
            ids.insert (item.itemID);
    for (int action : { 11, 12, 13 })
        EXPECT_EQ (ids.count (action), 1u) << action;

    // The entry rows keep their description, newest first, in their own range.
    const auto* learn = subMenu (menu, "Learn");
    ASSERT_NE (learn, nullptr);
    const auto learnItems = allItems (*learn);
    // The offset from the base is the entry's index in the map: the twelfth entry has index 11 and
    // was made with controller 30 + 11 = 41.
    const auto* newest = findItem (learnItems, ParameterMenuIds::mappedEntryBase + 11);
    ASSERT_NE (newest, nullptr);
    EXPECT_EQ (newest->text, juce::MidiMessage::controllerEvent (1, 41, 0).getDescription());

    // Choosing any entry row changes nothing.
    const ParameterFootprint before (rig.param);
    for (const auto& item : learnItems)
        if (item.itemID >= ParameterMenuIds::mappedEntryBase)
            rig.knob.handleParameterMenuResult (item.itemID);
    EXPECT_TRUE (ParameterFootprint (rig.param) == before);
}

// The expected notes are worked out from the pitch classes listed here, not from the mask in the
// item id, so a wrong mask in the menu shows up as a wrong note.
TEST (ParameterMenu, EachScaleQuantisesAsItsPitchClassesSay)
{
    // The scales and their pitch classes above the root.
    const std::vector<std::pair<juce::String, std::set<int>>> scales {
        { "none", {} },
        { "semis", { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 } },
        { "major", { 0, 2, 4, 5, 7, 9, 11 } },
        { "minor", { 0, 2, 3, 5, 7, 8, 10 } },
        { "maj pent", { 0, 2, 4, 7, 9 } },
        { "min pent", { 0, 3, 5, 7, 10 } },
        { "maj blue", { 0, 2, 3, 4, 7, 9 } },
        { "min blue", { 0, 3, 5, 6, 7, 10 } },
        { "spanish", { 0, 1, 4, 5, 7, 8, 10 } },
        { "gypsy", { 0, 1, 4, 5, 7, 8, 11 } },
        { "mixolydian", { 0, 2, 4, 5, 7, 9, 10 } },
        { "dorian", { 0, 2, 3, 5, 7, 9, 10 } },
        { "phrygian", { 0, 1, 3, 5, 7, 8, 10 } },
        { "locrian", { 0, 1, 3, 5, 6, 8, 10 } },
        { "whole tone", { 0, 2, 4, 6, 8, 10 } },
        { "diminished", { 0, 2, 3, 5, 6, 8, 9, 11 } },
        { "half Dim", { 0, 1, 3, 4, 6, 7, 9, 10 } },
        { "Mel Minor Asc", { 0, 2, 3, 5, 7, 9, 11 } },
    };

    // The table doubles as the expected menu order, so a scale added to the menu needs its row at
    // the same position here.
    juce::StringArray expectedOrder;
    for (const auto& [name, classes] : scales)
        expectedOrder.add (name);
    EXPECT_EQ (topLevelTexts (fillScaleMenu (1, true)), expectedOrder);

    for (const auto& [name, classes] : scales)
    {
        SCOPED_TRACE (name);
        KnobRig rig;
        int id = 0;
        for (const auto& item : allItems (fillScaleMenu (1, true)))
            if (item.text == name)
                id = item.itemID;
        // A name that was not found leaves id at 0 and stops the test here. The "none" entry, too,
        // must have an id above the base.
        ASSERT_GT (id, ParameterMenuIds::pitchBase);
        rig.knob.handleParameterMenuResult (id);

        // Reads back the mask the choice has stored and builds the menu from it, which closes the
        // circle from item to parameter to tick.
        const int mask = rig.param.getValueObject()->getPitchScaleMask();
        // Chosen, the scale is the one ticked, and only it.
        for (const auto& item : allItems (fillScaleMenu (mask, true)))
            EXPECT_EQ (item.isTicked, item.text == name) << item.text;

        // Two octaves cover the wrap at 12. The highest expected note is 24, well inside the rig's
        // range of 0 to 36, so clamping at the top cannot disturb the result.
        for (int n = 0; n < 24; ++n)
        {
            // The fraction tells a quantised value from an untouched one.
            const float x = (float) n + 0.3f;
            rig.param.setPlainValue (x);
            // The next note of the scale at or above the whole part; "none"
            // leaves the value as it is.
            float expected = x;
            if (! classes.empty())
            {
                // For major, 1.3 starts at 1, which is not in the scale, and moves on to 2, while
                // 4.3 stays at 4. For "maj pent", 11.3 goes past 11 to 12, whose class is 0. The
                // loop ends because each scale that is not empty contains 0.
                int m = n;
                while (classes.count (m % 12) == 0)
                    ++m;
                expected = (float) m;
            }
            EXPECT_NEAR (rig.param.getPlainValue(), expected, 1e-3f) << "at " << x;
        }
    }
}

TEST (ParameterMenu, RhythmMenuTicksItsCodeAndSetsIt)
{
    // Codes -1 and 0 both tick "none". Code 1 is left out because no item stands for it, which is
    // checked separately below.
    const std::vector<std::pair<int, juce::String>> ticks { { -1, "none" }, { 0, "none" }, { 2, "dotted" }, { 3, "straight" },
                                                            { 4, "triplets" }, { 5, "common" }, { 6, "all ints" } };
    for (const auto& [code, name] : ticks)
    {
        const auto items = allItems (fillScaleMenu (code, false));
        ASSERT_EQ (items.size(), 6u);
        for (const auto& item : items)
            EXPECT_EQ (item.isTicked, item.text == name) << code << " " << item.text;
    }
    EXPECT_EQ (findItem (allItems (fillScaleMenu (0, false)), 50001), nullptr) << "code 1 has no item";

    // Straight beats snap a length in measures to a power-of-two division.
    KnobRig rig;
    // Choosing a beat code also has to make beat mode the active one; otherwise the value set next
    // would not be snapped to a division.
    rig.knob.handleParameterMenuResult (50003);
    EXPECT_EQ (rig.param.getValueObject()->getActiveMode(), ParameterValueObject::beatMode);
    rig.param.setPlainValue (0.3f);
    EXPECT_FLOAT_EQ (rig.param.getPlainValue(), (float) snapToDivision (0.3, 3));
    // Guards the check above: if 0.3 were itself a division, the test would pass without any
    // snapping.
    EXPECT_NE (rig.param.getPlainValue(), 0.3f);
}

TEST (ParameterMenu, QuantisationSubmenusFollowTheOfferedModes)
{
    // With a single mode on offer the submenu is just called "Quantization". The root 5 is fixed,
    // as the last argument is false, so no "Base Key" submenu appears.
    MidiParam pitchOnly ("Tune", { 0.0f, 24.0f });
    pitchOnly.setModeRange (ParameterValueObject::pitchMode, { 0.0f, 24.0f }, 5, false);
    const auto onlyPitch = topLevelTexts (buildParameterMenu (pitchOnly, false));
    EXPECT_EQ (onlyPitch, juce::StringArray ({ "Learn", "Quantization", "Mods", "Invert", "Edit Parameter..." }));

    KnobRig rig;
    // Chosen before the menu is built, so that the tick on the key with index 7 can be checked.
    // Each key's index is its distance from C in semitones, which makes "Eb" number 3.
    rig.knob.handleParameterMenuResult (60007);
    const auto menu = buildParameterMenu (rig.param, false);
    EXPECT_EQ (topLevelTexts (menu), juce::StringArray ({ "Learn", "Beat Quantization", "Pitch Quantization", "Base Key",
                                                          "Mods", "Invert", "Edit Parameter..." }));
    const auto* keys = subMenu (menu, "Base Key");
    ASSERT_NE (keys, nullptr);
    const auto keyItems = allItems (*keys);
    ASSERT_EQ (keyItems.size(), 12u);
    EXPECT_EQ (keyItems[3].text, "Eb");
    // The trailing space is part of the item's text.
    EXPECT_EQ (keyItems[0].text, "C ");
    EXPECT_TRUE (keyItems[7].isTicked);
    EXPECT_EQ (keyItems[7].itemID, 60007);
    EXPECT_EQ (keyItems[0].colour, juce::Colour (0xffadd8e6u));
    // The sixth key lies a tenth of the colour circle from the first. The fmod keeps the expected
    // hue below 1, and the tolerance allows for colours stored in 8 bits per channel.
    EXPECT_NEAR (keyItems[5].colour.getHue(), std::fmod (juce::Colour (0xffadd8e6u).getHue() + 0.1f, 1.0f), 0.01f);

    // "Eb" chosen, notes snap to the scale built on Eb.
    rig.knob.handleParameterMenuResult (60003);
    // The root chosen first has to survive the choice of scale. Major moved up by 3 has the
    // classes 0, 2, 3, 5, 7, 8 and 10, so 4.3 goes from 4 to 5; on a root of C it would have
    // stopped at 4.
    rig.knob.handleParameterMenuResult (42741);
    rig.param.setPlainValue (4.3f); // E: between D (2) and F (5) of E flat major
    EXPECT_FLOAT_EQ (rig.param.getPlainValue(), 5.0f);
}

TEST (ParameterMenu, InvertEntryIsHamsterStyleForACrossfade)
{
    // The two parameters differ only in their name, so it is the name that selects the wording and
    // the kind of item.
    for (const juce::String name : { "Crossfade", "Mix" })
    {
        MidiParam p (name, { 0.0f, 1.0f });
        QL_Slider knob (&p);
        const auto menu = buildParameterMenu (p, false);
        const auto items = allItems (menu);
        const auto* entry = findItem (items, ParameterMenuIds::invert);
        ASSERT_NE (entry, nullptr);
        if (name == "Crossfade")
        {
            EXPECT_EQ (entry->text, "Hamster Style (inverted)");
            EXPECT_EQ (entry->customComponent, nullptr);
        }
        else
        {
            EXPECT_EQ (entry->text, "Invert");
            EXPECT_NE (entry->customComponent, nullptr);
        }

        knob.handleParameterMenuResult (ParameterMenuIds::invert);
        EXPECT_TRUE (p.isInverted()) << name;
        const auto after = allItems (buildParameterMenu (p, false));
        const auto* shown = findItem (after, ParameterMenuIds::invert);
        // The tick sits in a different place for each kind: in the custom component for "Invert",
        // in the item itself for the crossfade. The cast gives null for the latter, which selects
        // the right one.
        const auto* custom = dynamic_cast<const CustomMenuItem*> (shown->customComponent.get());
        EXPECT_TRUE (custom != nullptr ? custom->isTicked() : shown->isTicked) << name;
        // The same id toggles, so a second choice has to restore the starting state.
        knob.handleParameterMenuResult (ParameterMenuIds::invert);
        EXPECT_FALSE (p.isInverted()) << name;
    }
}

TEST (ParameterMenu, ListMenuGroupsAProcessorsParametersUnderColouredHeaders)
{
    // The menu takes its colours from the default look and feel, so the sheet has to be installed
    // before the menu is built and taken out again before it goes out of scope.
    StyleSheet sheet;
    juce::LookAndFeel::setDefaultLookAndFeel (&sheet);

    kova::test::PassThroughProcessor processor;
    std::vector<std::unique_ptr<MidiParam>> params;
    for (const auto* name : { "Cutoff", "Resonance", "Drive", "Mode", "Voices", "Detune", "" })
    {
        // The last parameter is created as "Hidden" and then loses its display name, while its
        // host name stays. That leaves it without a row in the processor's list but with one in
        // the plain owner's list further down.
        params.push_back (std::make_unique<MidiParam> (name[0] != 0 ? name : "Hidden", juce::NormalisableRange<float> (0.0f, 1.0f)));
        if (name[0] == 0)
            params.back()->setName ({}, false);
        processor.addParam (params.back().get());
    }
    // Counts back from the end, so the indexes stay right even if the processor already has
    // parameters of its own.
    const int first = processor.getNumParams() - 7;
    // Both ends of a group are inclusive: the first covers Cutoff to Mode, the second Voices and
    // Detune. The nameless parameter at first + 6 belongs to neither.
    processor.addParamGroup (first, first + 3, "Filter");
    processor.addParamGroup (first + 4, first + 5, "Unison");

    const auto items = allItems (buildParameterListMenu (&processor, params[4].get()));
    std::vector<juce::PopupMenu::Item> headers, rows;
    for (const auto& item : items)
        (item.isSectionHeader ? headers : rows).push_back (item);

    ASSERT_EQ (headers.size(), 2u);
    EXPECT_EQ (headers[0].text, "Filter");
    EXPECT_EQ (headers[1].text, "Unison");
    const auto* cutoff = findItem (rows, ParameterMenuIds::linkBase + first);
    const auto* voices = findItem (rows, ParameterMenuIds::linkBase + first + 4);
    ASSERT_NE (cutoff, nullptr);
    ASSERT_NE (voices, nullptr);
    EXPECT_EQ (cutoff->text, "Cutoff");
    EXPECT_TRUE (voices->isTicked);
    EXPECT_FALSE (cutoff->isTicked);
    const auto base = sheet.findColour (10006).withSaturation (0.5f);
    // Each group turns the hue of the base colour by a further 0.1, so rows of one group share a
    // colour and the next group stands apart.
    EXPECT_EQ (cutoff->colour, base.withRotatedHue (0.1f));
    EXPECT_EQ (voices->colour, base.withRotatedHue (0.2f));
    EXPECT_EQ (findItem (rows, ParameterMenuIds::linkBase + first + 6), nullptr) << "no display name, no row";

    // Without an owner the result is an empty menu, not an error.
    EXPECT_EQ (buildParameterListMenu (nullptr, params[0].get()).getNumItems(), 0);

    // An owner that is not a processor lists its parameters by host name.
    ObjectWithParamArray owner;
    owner.addParam (params[1].get());
    owner.addParam (params[6].get());
    const auto plain = allItems (buildParameterListMenu (&owner, nullptr));
    ASSERT_EQ (plain.size(), 2u);
    EXPECT_EQ (plain[0].text, "Resonance");
    EXPECT_EQ (plain[1].text, "Hidden");

    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}

TEST (ParameterMenu, KnobRightClickShowsStaffLinesOnlyToConfiguredStaff)
{
    if (! parameterMenuHasDisplay())
        GTEST_FAIL() << "no display: the menu is a window; run under xvfb-run";

    kova::test::ScopedDataFolders folders;
    auto shared = getSharedData();
    StyleSheet sheet;
    juce::LookAndFeel::setDefaultLookAndFeel (&sheet);
    auto settings = shared->getSettings (MySharedData::productSettingsName);

    KnobRig rig;
    // The identifier appears only in the staff title, as "Detune(detune)".
    rig.param.setIdentifier ("detune");
    rig.knob.setLookAndFeel (&sheet);
    rig.knob.setTopLeftPosition (200, 200);
    rig.knob.addToDesktop (0);
    rig.knob.setVisible (true);

    // The titles of the menu the right click opens.
    auto openMenuTitles = [&] (const juce::String& snapshotName)
    {
        const auto centre = rig.knob.getLocalBounds().getCentre().toFloat();
        const auto now = juce::Time::getCurrentTime();
        // Calls the handler directly with a hand-made right-button event, so the test depends on
        // neither the real mouse nor the window's focus.
        rig.knob.mouseDown (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), centre,
                                              juce::ModifierKeys::rightButtonModifier, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                              &rig.knob, &rig.knob, now, centre, now, 1, false));
        juce::Component* window = nullptr;
        runMessageLoopUntil ([&]
        {
            auto& desktop = juce::Desktop::getInstance();
            // JUCE gives its popup windows the component name "menu", which is how the window is
            // found here. If none appears in time, window stays null and the titles stay empty,
            // which the callers assert against.
            for (int i = 0; i < desktop.getNumComponents(); ++i)
                if (desktop.getComponent (i)->getName() == "menu" && desktop.getComponent (i)->isVisible())
                    window = desktop.getComponent (i);
            return window != nullptr;
        });
        juce::StringArray titles;
        if (window != nullptr)
        {
            // The titles come from the accessibility handlers of the item components; children
            // without a handler are passed over.
            for (auto* item : window->getChildren())
                if (auto* handler = item->getAccessibilityHandler())
                    titles.add (handler->getTitle());
            const auto image = kova::test::snapshot (*window, snapshotName);
            EXPECT_GT (image.getHeight(), 100);
        }
        juce::PopupMenu::dismissAllActiveMenus();
        juce::Component::SafePointer<juce::Component> gone (window);
        // Waits until the old window is deleted or hidden, so that the next call cannot mistake it
        // for the menu it has just opened.
        EXPECT_TRUE (runMessageLoopUntil ([&] { return gone == nullptr || ! gone->isVisible(); }));
        return titles;
    };

    // The user has an email address but no staff identities are configured, so the debug lines
    // must be missing.
    shared->userData.setProperty ("email", "someone@example.org", nullptr);
    settings.removeProperty (MySharedData::staffIdentitiesKey, nullptr);
    const auto user = openMenuTitles ("user");
    ASSERT_FALSE (user.isEmpty());
    EXPECT_EQ (user[0], "Learn");
    EXPECT_FALSE (user.contains ("DEBUG Param"));
    EXPECT_TRUE (user.contains ("Mods"));
    EXPECT_TRUE (user.contains ("Parameter")) << "the owner's parameters";

    // The same user now counts as staff, although the setting holds only the part of the address
    // from the @ sign on.
    settings.setProperty (MySharedData::staffIdentitiesKey, "@example.org", nullptr);
    const auto staff = openMenuTitles ("staff");
    ASSERT_FALSE (staff.isEmpty());
    EXPECT_EQ (staff[0], "Detune(detune)");
    EXPECT_TRUE (staff.contains ("units: "));
    EXPECT_TRUE (staff.contains ("DEBUG Param"));
    EXPECT_LT (staff.indexOf ("DEBUG Param"), staff.indexOf ("Learn"));

    // The shared data was changed by this test, so both properties are removed again. The knob and
    // the default then let go of the sheet before it is destroyed.
    settings.removeProperty (MySharedData::staffIdentitiesKey, nullptr);
    shared->userData.removeProperty ("email", nullptr);
    rig.knob.removeFromDesktop();
    rig.knob.setLookAndFeel (nullptr);
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}

namespace
{
// A processor with one learnable parameter, registered like the real ones.
class LearnProcessor : public kova::test::PassThroughProcessor
{
public:
    LearnProcessor()
    {
        addParam (&cutoff);
        registerParameters();
    }
    // Loading has to end and shutDown has to run in this destructor, while cutoff still exists;
    // the member is gone by the time the base class destructor runs.
    ~LearnProcessor() override
    {
        waitForLoadToFinish (6000);
        shutDown();
    }
    // The settings are stored under this name, and the round trip test removes the child of the
    // same name, so the two strings have to match.
    const juce::String getName() const override { return "MenuLearnTest"; }

    MidiParam cutoff { "Cutoff", { 20.0f, 20000.0f } };
};
} // namespace

TEST (ParameterMenu, LearningFromTheMenuQueuesOnTheAudioThreadAndTheMapSurvivesARoundTrip)
{
    kova::test::ScopedDataFolders folders;
    auto shared = getSharedData();
    MidiLearner::setNotificationHandler ([] (const juce::String&) {});
    const auto controller = juce::MidiMessage::controllerEvent (2, 74, 90);

    {
        // Lives in its own block so that the first processor is shut down and destroyed before the
        // second one loads the settings.
        LearnProcessor processor;
        processor.loadSettings();
        processor.prepareToPlay (48000.0, 256);
        QL_Slider knob (&processor.cutoff);
        knob.handleParameterMenuResult (MidiLearner::addMidiTriggerId);
        ASSERT_TRUE (processor.cutoff.isLearningMidi());

        // Written by the audio thread and read only after join, so plain variables are enough.
        std::size_t allocations = 0, waits = 0;
        std::thread audio ([&]
        {
            juce::AudioBuffer<float> buffer (2, 256);
            buffer.clear();
            juce::MidiBuffer midi;
            midi.addEvent (controller, 10);
            juce::MidiBuffer warm;
            // A block without events runs before counting starts, so one-time work of the first
            // call is not held against the block that learns. The buffers and the event are
            // prepared outside the count for the same reason.
            processor.processBlock (buffer, warm);

            kova::test::ScopedAllocationCounter counter;
            processor.processBlock (buffer, midi);
            allocations = counter.getAllocations() + counter.getDeallocations();
            waits = counter.getLockWaits();
        });
        audio.join();

        EXPECT_EQ (allocations, 0u);
        EXPECT_EQ (waits, 0u);
        // The block has already ended learning, but the map stays empty until the message loop has
        // handled the queued event.
        EXPECT_FALSE (processor.cutoff.isLearningMidi());
        EXPECT_TRUE (processor.cutoff.getMidiMap().isEmpty()) << "the audio thread only queues what it saw";

        // The entry has to arrive before saveSettings is called, or the file would not contain it.
        ASSERT_TRUE (runMessageLoopUntil ([&] { return processor.cutoff.getMidiMap().size() == 1; }));
        EXPECT_TRUE (processor.cutoff.getMidiMap()[0]->matches (controller, false));
        processor.saveSettings();
    }

    // Forget the settings held in memory: the next processor reads the file.
    shared->ALLSettings.removeChild (shared->ALLSettings.getChildWithName ("MenuLearnTest"), nullptr);

    LearnProcessor restored;
    restored.loadSettings();
    ASSERT_EQ (restored.cutoff.getMidiMap().size(), 1);
    const auto& entry = *restored.cutoff.getMidiMap()[0];
    EXPECT_TRUE (entry.message.isController());
    EXPECT_EQ (entry.message.getControllerNumber(), 74);
    EXPECT_EQ (entry.message.getChannel(), 2);

    // A host state round trip leaves the learnt map in place, and it drives the parameter.
    juce::MemoryBlock state;
    restored.getStateInformation (state);
    restored.setStateInformation (state.getData(), (int) state.getSize());
    // The state is applied by a load that may still be running when setStateInformation returns,
    // so the test waits before it reads the map. One entry means it was neither lost nor doubled.
    ASSERT_TRUE (restored.waitForLoadToFinish (3000));
    EXPECT_EQ (restored.cutoff.getMidiMap().size(), 1);

    restored.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    buffer.clear();
    juce::MidiBuffer midi;
    // The highest controller value, 127, has to give the top of the normalised range, so getValue
    // returns 1 and not the 20000 of the plain range.
    midi.addEvent (juce::MidiMessage::controllerEvent (2, 74, 127), 0);
    restored.processBlock (buffer, midi);
    EXPECT_FLOAT_EQ (restored.cutoff.getValue(), 1.0f);
    MidiLearner::setNotificationHandler (nullptr);
}
