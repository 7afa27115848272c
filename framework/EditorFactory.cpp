/*
 * Holds one frame maker and one panel maker per effect type, and calls them on request to build
 * editor components. Registering again replaces the earlier maker, and a lookup that finds none
 * returns null.
 */
#include "framework/EditorFactory.h"

#include "framework/InternalPlugin.h"

#include <map>
#include <mutex>

namespace
{
struct Makers
{
    std::mutex mutex;
    EditorFactory::FrameMaker frame = nullptr;
    std::map<int, EditorFactory::PanelMaker> panels;
};

Makers& makers()
{
    // Built on first use, so a registration made during static initialisation finds it ready.
    static Makers instance;
    return instance;
}
} // namespace

void EditorFactory::setFrameMaker (FrameMaker maker)
{
    const std::lock_guard<std::mutex> guard (makers().mutex);
    makers().frame = maker;
}

void EditorFactory::setPanelMaker (int effectType, PanelMaker maker)
{
    const std::lock_guard<std::mutex> guard (makers().mutex);
    makers().panels[effectType] = maker;
}

juce::AudioProcessorEditor* EditorFactory::makeFrame (InternalPlugin& processor)
{
    // The pointer is copied under the lock and called after its release: a maker that came back to
    // this factory would otherwise deadlock on the non-recursive mutex.
    FrameMaker maker;
    {
        const std::lock_guard<std::mutex> guard (makers().mutex);
        maker = makers().frame;
    }
    return maker != nullptr ? maker (processor) : nullptr;
}

juce::Component* EditorFactory::makePanel (InternalPlugin& processor)
{
    PanelMaker maker = nullptr;
    {
        const std::lock_guard<std::mutex> guard (makers().mutex);
        if (const auto found = makers().panels.find (processor.effectType); found != makers().panels.end())
            maker = found->second;
    }
    return maker != nullptr ? maker (processor) : nullptr;
}
