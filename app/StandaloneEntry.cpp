#include "app/ProgramParts.h"
#include "app/QL_PluginStandaloneApp.h"

// The standalone program's application factory, which JUCE's entry point
// calls: the program's parts first, as every entry point does, then the
// application (which makes the shared state).
juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication()
{
    registerProgramParts();
    return new QL_PluginStandaloneApp();
}
