/*
 * Builds two popup menus and returns them unshown: the actions for one parameter, and a list of an
 * object's parameters to pick from. The first is put together from optional staff lines, the learn
 * menu, the quantisation menus that the value object offers, and the modulation, invert and editor
 * items. A choice is known by its item id alone, so each group of items counts up from its own
 * base in ParameterMenuIds, and those offsets must stay in step with whatever reads the result.
 * Icons come from the default look and feel when that is a StyleSheet.
 */
#include "ui/ParameterMenu.h"

#include "framework/InternalPlugin.h"
#include "framework/MidiParam.h"
#include "framework/ObjectWithParamArray.h"
#include "framework/PluginEffect.h"
#include "ui/CustomMenuItem.h"
#include "ui/StyleSheet.h"

namespace
{
juce::String identifierText (const MidiLearner& learner)
{
    const auto id = learner.getIdentifier().toString();
    return id.isEmpty() ? juce::String ("invalid") : id;
}

StyleSheet* parameterMenuStyleSheet()
{
    // Null when the default look and feel is of another class; the icon helpers below then give no
    // icon or an empty path.
    return dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel());
}

// Takes a pointer to the StyleSheet member, so a caller can name an icon without having a sheet.
// The menu gets its own copy to keep.
std::unique_ptr<juce::Drawable> iconCopy (juce::DrawablePath StyleSheet::*icon)
{
    if (auto* sheet = parameterMenuStyleSheet())
        return (sheet->*icon).createCopy();
    return nullptr;
}

std::unique_ptr<CustomMenuItem> iconItem (juce::DrawablePath StyleSheet::*icon, const juce::String& text, bool ticked)
{
    auto* sheet = parameterMenuStyleSheet();
    return std::make_unique<CustomMenuItem> (sheet != nullptr ? sheet->*icon : juce::DrawablePath(), text, ticked);
}

// The learn menu with its mapped-entry rows moved to their own id range, so
// that none of them can be taken for one of this menu's actions.
juce::PopupMenu learnMenuFor (const MidiParam& parameter)
{
    auto menu = parameter.buildLearnMenu();
    // Set by the "Mapped MIDI:" header and cleared by any other section header, so only the rows
    // between them are renumbered. An id of 3 becomes mappedEntryBase, 4 the one after it; items
    // with id 0 stay as they are.
    bool inEntries = false;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        auto& item = it.getItem();
        if (item.isSectionHeader)
            inEntries = item.text == "Mapped MIDI:";
        else if (inEntries && item.itemID != 0)
            item.itemID = ParameterMenuIds::mappedEntryBase + item.itemID - 3;
    }
    return menu;
}

void addStaffLines (juce::PopupMenu& menu, MidiParam& parameter)
{
    using namespace ParameterMenuIds;
    const auto& current = parameter.getCurrentRange();
    const auto& max = parameter.getMaxRange();
    menu.addItem (staffName, parameter.getName (100) + "(" + identifierText (parameter) + ")");
    menu.addItem (staffRange, "range: [" + juce::String (current.start) + " " + juce::String (current.end) + "] / ["
                                  + juce::String (max.start) + " " + juce::String (max.end) + "]");
    menu.addItem (staffUnits, "units: " + parameter.getUnits());
    menu.addItem (staffSkew, "skew: " + juce::String (parameter.getNormalisableRange().skew));
    menu.addItem (staffValue, "val: " + juce::String (parameter.getPlainValue()) + " Prop: " + juce::String (parameter.getValue()));
    if (auto* master = parameter.getLinkedMaster())
        menu.addItem (staffMaster, "master: " + identifierText (*master));
    auto* object = parameter.getValueObject();
    // A parameter without a value object still gets the line, but unticked.
    menu.addItem (debugParam, "DEBUG Param", true, object != nullptr && object->debugFlag);
    menu.addSeparator();
}

void addQuantisationMenus (juce::PopupMenu& menu, const ParameterValueObject& object)
{
    const auto& pitch = object.getModeRecord (ParameterValueObject::pitchMode);
    const bool beatOffered = object.getModeRecord (ParameterValueObject::beatMode).available;
    const bool pitchOffered = pitch.available;

    // The titles say "Beat" or "Pitch" only when both menus are present; one alone is just
    // "Quantization".
    if (beatOffered)
        menu.addSubMenu (pitchOffered ? "Beat Quantization" : "Quantization",
                         fillScaleMenu (object.getBeatQuantiseIndex(), false), true,
                         iconCopy (&StyleSheet::gridIcon));
    if (! pitchOffered)
        return;

    menu.addSubMenu (beatOffered ? "Pitch Quantization" : "Quantization",
                     fillScaleMenu (object.getPitchScaleMask(), true), true, iconCopy (&StyleSheet::gridIcon));
    // The key menu depends on pitch mode, which is why it comes after the early return. Its ids
    // are rootBase plus the semitone, so "Eb" is rootBase + 3.
    if (pitch.rootSelectable)
    {
        static const char* const keys[] = { "C ", "C#", "D ", "Eb", "E ", "F ", "F#", "G ", "Ab", "A ", "Bb", "B " };
        juce::PopupMenu keyMenu;
        for (int i = 0; i < 12; ++i)
            keyMenu.addColouredItem (ParameterMenuIds::rootBase + i, keys[i],
                                     juce::Colour (0xffadd8e6u).withRotatedHue (0.02f * (float) i), true,
                                     pitch.rootNote == i);
        menu.addSubMenu ("Base Key", keyMenu);
    }
}
} // namespace

const std::array<PitchScale, 18>& getPitchScales()
{
    // Each mask has one bit per semitone above the root: major is 2741, which sets bits 0, 2, 4,
    // 5, 7, 9 and 11. The masks also serve as menu id offsets up to 4095, so no two scales may
    // share one.
    static const std::array<PitchScale, 18> scales { {
        { "none", 1 },         { "semis", 4095 },        { "major", 2741 },     { "minor", 1453 },
        { "maj pent", 661 },   { "min pent", 1193 },     { "maj blue", 669 },   { "min blue", 1257 },
        { "spanish", 1459 },   { "gypsy", 2483 },        { "mixolydian", 1717 }, { "dorian", 1709 },
        { "phrygian", 1451 },  { "locrian", 1387 },      { "whole tone", 1365 }, { "diminished", 2925 },
        { "half Dim", 1755 },  { "Mel Minor Asc", 2733 },
    } };
    return scales;
}

// What `current` means depends on `pitch`: a scale mask when true, a beat index when false. A mask
// that matches no scale leaves every item unticked.
juce::PopupMenu fillScaleMenu (int current, bool pitch)
{
    juce::PopupMenu menu;
    if (pitch)
    {
        for (const auto& scale : getPitchScales())
            menu.addItem (ParameterMenuIds::pitchBase + scale.mask, scale.name, true, current == scale.mask);
        return menu;
    }

    using namespace ParameterMenuIds;
    // Zero and negative indices both tick "none". The other ids are beatBase plus the index, so
    // "straight" is beatBase + 3.
    menu.addItem (beatBase, "none", true, current <= 0);
    menu.addItem (beatBase + 2, "dotted", true, current == 2);
    menu.addItem (beatBase + 3, "straight", true, current == 3);
    menu.addItem (beatBase + 4, "triplets", true, current == 4);
    menu.addItem (beatBase + 5, "common", true, current == 5);
    menu.addItem (beatBase + 6, "all ints", true, current == 6);
    return menu;
}

juce::PopupMenu buildParameterMenu (MidiParam& parameter, bool staff)
{
    juce::PopupMenu menu;
    if (staff)
        addStaffLines (menu, parameter);

    menu.addSubMenu ("Learn", learnMenuFor (parameter), true, iconCopy (&StyleSheet::midiKeysIcon));
    if (auto* object = parameter.getValueObject())
        addQuantisationMenus (menu, *object);

    menu.addCustomItem (ParameterMenuIds::modLinks, iconItem (&StyleSheet::linkIcon, "Mix Mods", false), nullptr, "Mods");
    // Both branches use the same id, so the choice means the same whichever caption is shown.
    const bool inverted = parameter.isInverted();
    if (parameter.getName (100) == "Crossfade")
        menu.addItem (ParameterMenuIds::invert, "Hamster Style (inverted)", true, inverted);
    else
        menu.addCustomItem (ParameterMenuIds::invert, iconItem (&StyleSheet::invertIcon, "Invert", inverted), nullptr, "Invert");

    juce::PopupMenu::Item editor ("Edit Parameter...");
    editor.itemID = ParameterMenuIds::openEditor;
    editor.image = iconCopy (&StyleSheet::settingsIcon);
    menu.addItem (std::move (editor));
    return menu;
}

// Gives the object whose parameters should be listed: the built-in one inside a PluginEffect when
// there is one, otherwise the owner itself. A null owner comes back as null, which the list menu
// answers with an empty menu.
ObjectWithParamArray* getParameterListSource (ObjectWithParamArray* owner)
{
    if (auto* effect = dynamic_cast<PluginEffect*> (owner))
        if (auto* builtIn = effect->getBuiltIn())
            return builtIn;
    return owner;
}

juce::PopupMenu buildParameterListMenu (ObjectWithParamArray* owner, MidiParam* parameter)
{
    juce::PopupMenu menu;
    auto* source = getParameterListSource (owner);
    if (source == nullptr)
        return menu;

    const bool isProcessor = dynamic_cast<InternalPlugin*> (source) != nullptr;
    // The saturation is set before any hue is turned, since turning the hue of a grey would not
    // show.
    const auto textColour = juce::LookAndFeel::getDefaultLookAndFeel().findColour (10006).withSaturation (0.5f);
    auto* current = parameter != nullptr ? parameter->getValueObject() : nullptr;
    juce::String previousGroup;
    int headers = 0;

    // The count is read again each time: nothing here may grow the array.
    for (int i = 0; i < source->getNumParams(); ++i)
    {
        auto* candidate = source->getExistingParam (i);
        if (candidate == nullptr)
            continue;
        // The id keeps the array index even when earlier entries are skipped, so parameter 12 is
        // linkBase + 12 however many rows stand above it.
        const int id = ParameterMenuIds::linkBase + i;
        // Compares value objects, not parameters, so each candidate that shares the current one is
        // ticked. Without the null test, candidates lacking a value object would match a missing
        // current one.
        const bool ticked = current != nullptr && candidate->getValueObject() == current;

        // Objects other than the processor get a flat list under their plain names, with no groups
        // or colours.
        if (! isProcessor)
        {
            const auto name = candidate->getName (100);
            if (name.isNotEmpty())
                menu.addItem (id, name, true, ticked);
            continue;
        }

        const auto name = candidate->getDisplayName();
        if (name.isEmpty())
            continue;
        const auto group = source->getGroupName (i);
        if (group.isEmpty())
        {
            menu.addItem (id, name, true, ticked);
        }
        else
        {
            // A header starts each run of equal group names, so a group that resumes after another
            // one gets a second header. Nameless parameters were skipped earlier and don't break a
            // run.
            if (group != previousGroup)
            {
                menu.addSectionHeader (group);
                ++headers;
            }
            // Each header turns the hue by a tenth: items under the third get 0.3, and the tenth
            // comes back to the starting colour.
            menu.addColouredItem (id, name, textColour.withRotatedHue ((float) headers / 10.0f), true, ticked);
        }
        // An ungrouped item stores an empty name here, so the next grouped one opens with a header
        // again.
        previousGroup = group;
    }
    return menu;
}
