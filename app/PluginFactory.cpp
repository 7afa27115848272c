#include "app/PluginFactory.h"

#include "app/ProgramParts.h"
#include "synth/KovaAP.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // A VST3 host makes instances on its own thread while JUCE's message
    // thread runs beside it: held off until the instance is complete, it
    // neither runs queued work on a half-made processor nor sees listeners
    // being added under it. On the message thread this costs nothing.
    const juce::MessageManagerLock messageThreadHeld;
    // Before the synth: its effects chain may load built-in effects at once,
    // and its editor opens in the program's frame.
    registerProgramParts();
    auto* processor = new KovaAP();
    processor->registerParameters();
    // Last: it starts the settings load, which other threads run at once.
    processor->setMainPlugin (true);
    return processor;
}
