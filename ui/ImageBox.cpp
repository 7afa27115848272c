/*
 * Turns an address or a file into a picture, fits it to the component and tiles it over the whole
 * area. The setters and the client's change message replace the source image, then call resized()
 * to rebuild the scaled copy and repaint() to show it. A download ends in
 * changeListenerCallback(), which picks the finished file out of the client's answers. paint()
 * draws the scaled copy and falls back to dots while the client's thread runs.
 */
#include "ui/ImageBox.h"

#include "services/API_Adaptor.h"
#include "services/DownloadCache.h"
#include "services/KovaConstants.h"
#include "ui/GraphBackground.h"

ImageBox::ImageBox()
    : client (std::make_unique<API_Adaptor>()),
      image (createUnbackedImage (juce::Image::ARGB, 400, 80, true))
{
    setInterceptsMouseClicks (false, false);
    client->addChangeListener (this);
}

ImageBox::~ImageBox()
{
    // No answer may arrive half way through: stop listening, then stop the client's thread.
    client->removeChangeListener (this);
    client.reset();
}

bool ImageBox::isFetching() const
{
    return client->isThreadRunning();
}

void ImageBox::setImageURL (const juce::String& address)
{
    if (address == url)
        return;
    url = address;

    if (juce::URL::isProbablyAWebsiteURL (address))
    {
        const auto cached = getLocalFileForURL (juce::URL (address), false);
        if (cached.existsAsFile())
        {
            image = juce::ImageFileFormat::loadFrom (cached);
        }
        else
        {
            client->interruptAndDownload (address);
            // With no picture, resized() drops the scaled copy too, which is what lets paint()
            // reach its dots branch.
            image = {};
        }
    }
    else if (juce::File::isAbsolutePath (address))
    {
        image = juce::ImageFileFormat::loadFrom (juce::File (address));
    }
    else if (address.isEmpty())
    {
        image = {};
    }

    resized();
    repaint();
}

void ImageBox::setImageFromFile (const juce::File& file)
{
    image = juce::ImageFileFormat::loadFrom (file);
    resized();
    repaint();
}

void ImageBox::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // Copied under the client's lock (stale answers purged first when many).
    const auto answers = client->getResponses();
    for (int i = 0; i < answers.size(); ++i)
    {
        const auto answer = API_Adaptor::getApiResponseAt (answers, i);
        // An answer counts as a finished download when it has a file address and its text is an
        // absolute path; others stay in the client's list.
        if (! answer.url.toString (false).startsWith ("file") || ! juce::File::isAbsolutePath (answer.text))
            continue;

        const juce::File file (answer.text);
        if (imageFileExtensions.contains (file.getFileExtension(), true))
        {
            image = juce::ImageFileFormat::loadFrom (file);
            client->removeResponse (answer);
        }
    }
    resized();
    repaint();
}

void ImageBox::resized()
{
    if (image.isValid() && getWidth() > 0 && getHeight() > 0)
    {
        // The shorter sides are matched: a 400 x 80 picture in a 200 x 100 box gives s = 100 / 80
        // = 1.25 and a 500 x 100 copy. The lower limit of 1 keeps truncation from asking for an
        // empty image.
        const double s = (double) juce::jmin (getWidth(), getHeight()) / (double) juce::jmin (image.getWidth(), image.getHeight());
        scaledImage = image.rescaled (juce::jmax (1, (int) (image.getWidth() * s)), juce::jmax (1, (int) (image.getHeight() * s)),
                                      juce::Graphics::mediumResamplingQuality);
    }
    else if (scaledImage.isValid())
    {
        scaledImage = {};
    }
}

void ImageBox::paint (juce::Graphics& g)
{
    const int w = getWidth();
    const int h = getHeight();
    g.fillAll (findColour (10001));

    if (scaledImage.isValid())
    {
        g.setTiledImageFill (scaledImage, 0, 0, 1.0f);
        g.fillAll();
    }
    else if (isFetching())
    {
        // 0 to 999 ms divided by 334 gives 0, 1 or 2, so two to four dots show, brighter with each
        // step.
        const int n = juce::Time::getCurrentTime().getMilliseconds() / 334;
        g.setColour (findColour (10006).withMultipliedBrightness (0.7f + (float) n * 0.2f / 3.0f));
        g.setFont (20.0f);
        g.drawText (".." + juce::String::repeatedString (".", n), 0, 0, w, 2 * h / 3, juce::Justification::centred);
    }

    if (vignette)
    {
        const auto base = findColour (10006).withRotatedHue (0.5f).withBrightness (0.1f);
        g.setGradientFill (juce::ColourGradient (base.withAlpha (0.25f), (float) w / 2.0f, (float) h / 2.0f,
                                                 base.withAlpha (1.0f), (float) (7 * w / 8), (float) (7 * h / 8), true));
        g.fillAll();
    }

    paintGraphBackground (g, *this);
}
