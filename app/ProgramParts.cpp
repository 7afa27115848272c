/*
 * Fills in the hooks through which the lower layers reach classes they cannot include.
 * registerProgramParts is the one way in: it hands over the shared state's parts, then the rack's
 * row makers, then the plug-in window hooks and the registrations defined elsewhere. The lambdas
 * capture nothing, so they hold no state and cannot outlive anything they use. Both icon getters
 * go through programIcons, which looks up the current look and feel at each call.
 */
#include "app/ProgramParts.h"

#include "browser/BrowserPages.h"
#include "browser/SearchLayout.h"
#include "editors/ControlsContainer.h"
#include "editors/CustomPluginScanner.h"
#include "editors/EffectRowUI.h"
#include "editors/EffectsMixUI.h"
#include "editors/EditorPanels.h"
#include "editors/PluginListWindow.h"
#include "editors/PluginWindow.h"
#include "effects/InternalEffectFactory.h"
#include "effects/time/RookhallUI.h"
#include "framework/EffectsHost.h"
#include "framework/PluginWindowHooks.h"
#include "services/SharedDataParts.h"
#include "ui/DisplayWindow.h"
#include "ui/EditorFrames.h"
#include "ui/IconSet.h"
#include "ui/StyleSheet.h"

namespace
{
// Null while the default look and feel is not an IconSet, such as JUCE's own; both icon getters
// pass that on as false.
const IconSet* programIcons()
{
    return dynamic_cast<const IconSet*> (&juce::LookAndFeel::getDefaultLookAndFeel());
}

// What the shared state makes or opens: the scanner, the plug-in list window,
// notices, the look and feel and its switch icons, none of which the lower
// layers may know.
void registerSharedDataParts()
{
    SharedDataParts parts;
    parts.makePluginScanner = [] { return std::make_unique<CustomPluginScanner>(); };
    parts.openPluginListWindow = [] { new PluginListWindow(); }; // owns itself
    parts.makeLookAndFeel = [] { return new StyleSheet(); };
    // Tests the type, not the identity: a StyleSheet from any call of makeLookAndFeel counts.
    parts.isProgramLookAndFeel = [] (juce::LookAndFeel& look) { return dynamic_cast<StyleSheet*> (&look) != nullptr; };
    parts.showNotice = [] (const juce::String& text) { showMessageWindow (text); };
    // False leaves all three paths as they were, so the caller has to look at the result before it
    // draws them.
    parts.getSwitchIcons = [] (juce::Path& live, juce::Path& powerOff, juce::Path& powerOn)
    {
        const auto* icons = programIcons();
        if (icons == nullptr)
            return false;
        live = icons->liveIcon.getPath();
        powerOff = icons->powerOffIcon.getPath();
        powerOn = icons->powerOnIcon.getPath();
        return true;
    };
    parts.getSyncIcon = [] (juce::Path& sync)
    {
        const auto* icons = programIcons();
        if (icons == nullptr)
            return false;
        sync = icons->metronomeIcon.getPath();
        return true;
    };
    SharedDataParts::set (std::move (parts));
}

// The effects chain's rows for the rack, which the framework may not know.
void registerEffectsChainViews()
{
    EffectsHost::ViewMakers makers;
    makers.mixStrip = [] { return std::make_unique<EffectsHost::EffectsMixUI>(); };
    makers.controlsRow = [] (EffectsHost& host) { return std::make_unique<ControlsContainer> (&host); };
    makers.slotRow = [] (PluginReferencer& slot) { return std::make_unique<EffectRowUI> (&slot); };
    EffectsHost::setViewMakers (std::move (makers));
}
} // namespace

// In the standalone program this runs a second time, when initialise calls createPluginFilter
// after the entry point has already been here. A step added here must therefore bear being
// repeated.
void registerProgramParts()
{
    registerSharedDataParts();
    registerEffectsChainViews();
    PluginWindowHooks::set ([] (juce::AudioProcessor& processor) { PluginWindow::openFor (&processor); },
                            [] (const juce::AudioProcessor* processor)
                            {
                                // Both places that show a processor let go of it: its windows,
                                // then its effect rows.
                                PluginWindow::closeAllFor (processor);
                                EffectRowUI::resetRowsForProcessor (processor);
                            });
    registerInternalEffects();
    registerEditorFrames();
    registerEditorPanels();
    registerBrowserPages();
    // The reverb's editor shows a search page for its impulse responses.
    RookhallUI::setSearchMaker ([] (InternalPlugin& processor) -> juce::Component* { return new SearchLayout (&processor); });
}
