#pragma once

#include <juce_core/juce_core.h>

// One queued request of an online client.
struct ApiRequest
{
    enum Kind { post = 1, download = 3, upload = 4 };

    juce::URL url;            // the full address with its fields and files
    int kind = post;
    juce::String targetPath;  // the local file of a download
};
