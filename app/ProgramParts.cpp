#include "app/ProgramParts.h"

#include "browser/BrowserPages.h"
#include "editors/CustomPluginScanner.h"
#include "editors/EditorPanels.h"
#include "editors/PluginListWindow.h"
#include "editors/PluginWindow.h"
#include "effects/InternalEffectFactory.h"
#include "framework/PluginWindowHooks.h"
#include "services/SharedDataParts.h"
#include "ui/EditorFrames.h"
#include "ui/StyleSheet.h"

namespace
{
// What the shared state makes or opens: the scanner, the plug-in list window
// and the look and feel, none of which the services layer may know.
void registerSharedDataParts()
{
    SharedDataParts parts;
    parts.makePluginScanner = [] { return std::make_unique<CustomPluginScanner>(); };
    parts.openPluginListWindow = [] { new PluginListWindow(); }; // owns itself
    parts.makeLookAndFeel = [] { return new StyleSheet(); };
    parts.isProgramLookAndFeel = [] (juce::LookAndFeel& look) { return dynamic_cast<StyleSheet*> (&look) != nullptr; };
    SharedDataParts::set (std::move (parts));
}
} // namespace

void registerProgramParts()
{
    registerSharedDataParts();
    PluginWindowHooks::set ([] (juce::AudioProcessor& processor) { PluginWindow::openFor (&processor); },
                            [] (const juce::AudioProcessor* processor) { PluginWindow::closeAllFor (processor); });
    registerInternalEffects();
    registerEditorFrames();
    registerEditorPanels();
    registerBrowserPages();
}
