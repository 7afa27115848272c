#pragma once

#include <juce_core/juce_core.h>

#include "services/HttpPost.h"

// One queued request of an online client.
struct ApiRequest
{
    enum Kind { post = 1, download = 3, upload = 4 };

    juce::URL url;            // the full address with its fields
    HttpPost::Attachments files; // files an upload sends with the fields
    int kind = post;
    juce::String targetPath;  // the local file of a download
};
