/*
 * Fills the static maker hooks of AP_Layout and KovaUI with functions that create the browser's
 * components on request.
 */
#include "browser/BrowserPages.h"

#include "browser/AccountUI.h"
#include "browser/PresetBrowserLayout.h"
#include "browser/PresetSavePanel.h"
#include "browser/SearchLayout.h"
#include "editors/KovaUI.h"
#include "ui/AP_Layout.h"

void registerBrowserPages()
{
    // Each maker hands over a new component and keeps no pointer to it. The account page ignores
    // the processor.
    AP_Layout::accountPageMaker = [] (InternalPlugin*) -> juce::Component* { return new AccountUI(); };
    AP_Layout::savePanelMaker = [] (InternalPlugin* processor) -> juce::Component* { return new PresetSavePanel (processor); };
    AP_Layout::presetBrowserMaker = [] (InternalPlugin* processor) -> juce::Component* { return new PresetBrowserLayout (processor); };
    KovaUI::searchLayoutMaker = [] (InternalPlugin& processor) -> juce::Component* { return new SearchLayout (&processor); };
}
