#pragma once

// Small helpers that several of API_Adaptor's sources share. Internal to
// API_Adaptor: nothing else includes this.

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include "services/KovaConstants.h"

namespace API_AdaptorDetail
{
inline juce::String userEmail()
{
    return apiUserData["email"].toString();
}

inline bool userEmailPresent()
{
    return apiUserData.hasProperty ("email");
}

// The address without its fields.
inline juce::String addressOf (const juce::URL& url)
{
    return url.toString (false);
}
} // namespace API_AdaptorDetail
