/*
 * Tells the editor factory how to build frames and panels, and keeps a table of looks by effect
 * type. Registration fills the table; when a frame is made, the processor's type selects the look
 * to apply. A mutex guards the table, and a type without an entry leaves the current colours and
 * tools alone.
 */
#include "ui/EditorFrames.h"

#include "framework/EditorFactory.h"
#include "framework/GainProcessor.h"
#include "synth/FlowFilterProcessor.h"
#include "ui/AP_Editor.h"
#include "ui/FlowFilterUI.h"
#include "ui/GainUI.h"
#include "ui/StyleSheet.h"

#include <map>
#include <mutex>

namespace
{
struct FrameLook
{
    juce::Colour seed;
    bool automationToolsShown = false;
};

struct Looks
{
    std::mutex mutex;
    std::map<int, FrameLook> byType;
};

Looks& looks()
{
    // Built on first use, so a registration can't run before the table exists.
    static Looks instance;
    return instance;
}

juce::AudioProcessorEditor* makeFrame (InternalPlugin& processor)
{
    // Copied out so that the lock is released before any interface code runs.
    std::optional<FrameLook> look;
    {
        const std::lock_guard<std::mutex> guard (looks().mutex);
        if (const auto found = looks().byType.find (processor.effectType); found != looks().byType.end())
            look = found->second;
    }

    // The seed goes to the default look and feel, which components share, and is set before the
    // editor is constructed.
    if (look.has_value())
        if (auto* sheet = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel()))
            sheet->setSeedColour (look->seed);

    auto* editor = new AP_Editor (processor.createInternalEditor(), &processor);
    if (look.has_value() && look->automationToolsShown)
        editor->getLayout().setAutomationToolsShown (true);
    return editor;
}

juce::Component* makeGainPanel (InternalPlugin& processor)
{
    // A processor of another class yields null instead of a panel bound to the wrong type.
    if (auto* gain = dynamic_cast<GainProcessor*> (&processor))
        return new GainUI (*gain);
    return nullptr;
}

juce::Component* makeFlowFilterPanel (InternalPlugin& processor)
{
    if (auto* filter = dynamic_cast<FlowFilterProcessor*> (&processor))
        return new FlowFilterUI (*filter);
    return nullptr;
}
} // namespace

void registerFrameLook (int effectType, juce::Colour seed, bool automationToolsShown)
{
    const std::lock_guard<std::mutex> guard (looks().mutex);
    // Registering a type again replaces its earlier look.
    looks().byType[effectType] = { seed, automationToolsShown };
}

void registerEditorFrames()
{
    EditorFactory::setFrameMaker (makeFrame);
    EditorFactory::setPanelMaker (FlowFilterProcessor::effectTypeNumber, makeFlowFilterPanel);
    EditorFactory::setPanelMaker (GainProcessor::type, makeGainPanel);
    registerFrameLook (FlowFilterProcessor::effectTypeNumber,
                       juce::Colour (0xff008080).withSaturation (0.05f).withBrightness (0.05f), true);
}
