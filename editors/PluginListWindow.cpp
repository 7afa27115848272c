#include "editors/PluginListWindow.h"

#include "services/KovaConstants.h"
#include "services/MySharedData.h"

PluginListWindow::PluginListWindow()
    : juce::DocumentWindow (title, juce::Colours::darkgrey, juce::DocumentWindow::closeButton),
      sharedData (getSharedData())
{
    // Plug-ins that crashed a scan are remembered here and skipped next time.
    const auto crashList = userDataFolder().getChildFile ("RecentlyCrashedPluginsList");
    setContentOwned (new juce::PluginListComponent (sharedData->formatManager, sharedData->knownPluginList,
                                                    crashList, nullptr),
                     false);
    setUsingNativeTitleBar (true);
    setResizable (true, false);
    centreWithSize (600, 500);
    setVisible (true);
}

PluginListWindow::~PluginListWindow()
{
    clearContentComponent();
}

void PluginListWindow::closeButtonPressed()
{
    delete this;
}
