#pragma once

#include "framework/PluginReferencer.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The menu that chooses a chain slot's effect, shared by the rack's
// selectors and the effect rows' load buttons: every known effect (built-in
// and external, sorted as the process-wide sort order says), the plug-in
// manager and the sort order itself.
class EffectMenu
{
public:
    static constexpr int sortItemBase = 1000;

    // The menu as it would open now.
    static juce::PopupMenu build();
    // Opens it asynchronously under `target`; the choice goes to
    // effectMenuResult with `slot`, which the menu keeps alive meanwhile.
    static void show (juce::Component& target, PluginReferencer::Ptr slot);
    // 0 (dismissed) and the plug-in manager's command do nothing here;
    // 1000..1100 set the sort order; anything else picks that effect for
    // the slot, which then loads it (an id that names no effect: nothing).
    static void effectMenuResult (int result, PluginReferencer* slot);
};
