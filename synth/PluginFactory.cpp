/*
 * Makes the synth processor, marking it main before its parameters are registered.
 */
#include "synth/PluginFactory.h"

#include "synth/KovaAP.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    auto* processor = new KovaAP();
    processor->setMainPlugin (true);
    processor->registerParameters();
    return processor;
}
