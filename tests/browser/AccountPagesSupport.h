#pragma once

#include <juce_core/juce_core.h>

#include <initializer_list>
#include <utility>

namespace kova::test
{
// One JSON object of text members, as the service answers; members with an
// empty value are left out.
inline juce::String jsonObject (std::initializer_list<std::pair<const char*, juce::String>> members)
{
    auto* object = new juce::DynamicObject();
    for (const auto& [name, value] : members)
        if (value.isNotEmpty())
            object->setProperty (name, value);
    return juce::JSON::toString (juce::var (object), true);
}

inline juce::String jsonArray (const juce::StringArray& objects)
{
    return "[" + objects.joinIntoString (",") + "]";
}

// A news entry as marketing/get_news/ lists it.
inline juce::String newsEntry (const juce::String& headline, const juce::String& body, const juce::String& image,
                               const juce::String& action, const juce::String& actionUrl)
{
    return jsonObject ({ { "headline", headline }, { "body", body }, { "news_image", image },
                         { "action", action }, { "action_url", actionUrl } });
}
} // namespace kova::test
