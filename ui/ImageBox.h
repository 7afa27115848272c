#pragma once

#include "ui/ColorShiftingComponent.h"

#include <memory>

class API_Adaptor;

// A picture from a web address or a file. A web picture is taken from the
// download cache (getLocalFileForURL); when it is not there the box's own
// online client downloads it there, dots show meanwhile, and the finished
// download lands in the box. The box ignores the mouse. Message thread only.
class ImageBox : public ColorShiftingComponent,
                 public juce::ChangeListener
{
public:
    ImageBox();
    ~ImageBox() override;

    // Nothing when it is the address last given. A web address loads the
    // cached file or asks for its download; an absolute path loads that
    // file; an empty text clears the picture; anything else leaves it.
    void setImageURL (const juce::String& address);
    void setImageFromFile (const juce::File& file);

    const juce::String& getImageURL() const { return url; }
    const juce::Image& getImage() const { return image; }
    // The picture scaled so that it covers the box's shorter side.
    const juce::Image& getScaledImage() const { return scaledImage; }
    // True while the client's worker is handling a request (the dots show).
    bool isFetching() const;

    // Darkens the edges.
    bool vignette = false;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

private:
    std::unique_ptr<API_Adaptor> client;
    juce::Image image;
    juce::Image scaledImage;
    juce::String url;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ImageBox)
};
