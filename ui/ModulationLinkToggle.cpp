/*
 * Adds, resets or removes the link between a modulator and a parameter, and keeps the link count
 * of the parameter's value object in step. The press variant filters repeated deliveries of one
 * mouse press before passing it to the plain one.
 */
#include "ui/ModulationLinkToggle.h"

#include "framework/AutoMod.h"
#include "framework/MidiParam.h"

namespace
{
constexpr float newLinkDepth = 0.5f;
}

void toggleModulationLink (MidiParam* parameter, AutoMod* modulator, juce::ModifierKeys mods)
{
    if (parameter == nullptr || modulator == nullptr)
        return;

    parameter->updateMasterLink();
    auto* target = parameter->getLinkedMaster() != nullptr ? parameter->getLinkedMaster() : parameter;
    auto* object = target->getValueObject();
    if (object == nullptr)
        return;

    const bool toggles = mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown();
    int countChange = 0;

    modulator->editLinks ([&] (std::vector<ModulationLink>& links)
    {
        // Links are matched by value object, not by parameter pointer, so a link made through
        // another parameter with the same object is found instead of doubled.
        auto found = std::find_if (links.begin(), links.end(), [object] (const ModulationLink& link)
                                   { return link.target != nullptr && link.target->getValueObject() == object; });
        if (found == links.end())
        {
            links.push_back ({ target, newLinkDepth });
            countChange = 1;
        }
        else if (toggles && found->depth != 0.0f)
        {
            links.erase (found);
            countChange = -1;
        }
        else
        {
            // With a modifier, a zero-depth link coming back counts as a new one (+1); resetting a
            // live link from 0.2 to 0.5 leaves the count alone.
            countChange = (toggles && found->depth == 0.0f) ? 1 : 0;
            found->depth = newLinkDepth;
        }
    });

    object->linkCount = juce::jmax (0, object->linkCount + countChange);
}

bool toggleModulationLinkForPress (const juce::MouseEvent& press, MidiParam* parameter, AutoMod* modulator)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (parameter == nullptr || modulator == nullptr)
        return false;

    // What tells one press from another; the pointers are only compared.
    struct PressKey
    {
        juce::int64 time = 0, downTime = 0;
        int sourceIndex = -1;
        const juce::Component* pressed = nullptr;
        const MidiParam* parameter = nullptr;
        const AutoMod* modulator = nullptr;

        bool operator== (const PressKey& other) const
        {
            return time == other.time && downTime == other.downTime && sourceIndex == other.sourceIndex
                && pressed == other.pressed && parameter == other.parameter && modulator == other.modulator;
        }
    };
    // Shared by all callers without a lock, hence the message thread rule. Its null parameter
    // matches no real press, since null arguments have returned above.
    static PressKey lastPress;

    const PressKey key { press.eventTime.toMilliseconds(), press.mouseDownTime.toMilliseconds(), press.source.getIndex(),
                         press.originalComponent, parameter, modulator };
    if (key == lastPress)
        return false;
    // Stored before the toggle, so a call for the same press arriving during it is ignored too.
    lastPress = key;
    toggleModulationLink (parameter, modulator, press.mods);
    return true;
}
