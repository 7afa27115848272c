/*
 * Fetches the news once on construction and turns the entries of the answer into a column of
 * panels. The adaptor's change message leads to changeListenerCallback, which replaces the panels,
 * sets the status and lays them out, while paint shows the status text as long as there are none.
 * A click on a panel's button sorts its address into a pack for the library or a web page, and
 * each kind has to pass its own check first.
 */
#include "browser/NewsList.h"

#include "services/API_Adaptor.h"
#include "services/LibraryManager.h"
#include "services/MySharedData.h"
#include "ui/ImageBox.h"
#include "ui/RaisedPanel.h"

//==============================================================================
bool NewsList::isWebAddress (const juce::URL& url)
{
    const auto scheme = url.getScheme().toLowerCase();
    return (scheme == "http" || scheme == "https") && API_Adaptor::hostOf (url).isNotEmpty();
}

// The address must first be acceptable to the adaptor, then its host must equal the service's own
// or a name listed in the product settings. Hosts are compared whole, so a listed name does not
// admit its subdomains.
bool NewsList::isTrustedArchiveAddress (const juce::URL& url, const juce::ValueTree& productSettings)
{
    if (! API_Adaptor::isAcceptableAddress (url))
        return false;

    const auto host = API_Adaptor::hostOf (url);
    if (host.isEmpty())
        return false;

    const auto service = API_Adaptor::getServiceAddress();
    if (service.isNotEmpty() && API_Adaptor::hostOf (juce::URL (service)) == host)
        return true;

    juce::StringArray trusted;
    // Names may be separated by commas or white space. "one, two" also gives an empty token
    // between the comma and the space, which is removed. A missing setting gives no names at all.
    trusted.addTokens (productSettings[archiveHostsKey].toString(), ", \t\r\n", {});
    trusted.removeEmptyStrings();
    for (const auto& name : trusted)
        if (name.trim().toLowerCase() == host)
            return true;
    return false;
}

//==============================================================================
NewsList::NewsItem::NewsItem (const juce::ValueTree& entry)
    : item (entry), picture (std::make_unique<ImageBox>())
{
    addAndMakeVisible (*picture);
    if (item.hasProperty ("news_image"))
        picture->setImageURL (item["news_image"].toString());

    // Added hidden, because paint shows it only once the entry has an action text.
    addChildComponent (actionButton);
    actionButton.addListener (this);
}

NewsList::NewsItem::~NewsItem()
{
    actionButton.removeListener (this);
}

void NewsList::NewsItem::paint (juce::Graphics& g)
{
    updateColours();
    const float w = (float) getWidth(), h = (float) getHeight();
    drawRaisedPanel (g, getLocalBounds().toFloat(), findColour (10001));

    g.setColour (findColour (10006));
    // The picture is a square of the height less 16, placed at 8, so it ends at h - 8 and the text
    // starts 16 pixels after it. For a height of 158 that means 150 and 166.
    const float x = h + 8.0f;
    const float textWidth = w - x - 16.0f;

    g.setFont (juce::Font (15.0f).withExtraKerningFactor (0.075f));
    g.drawText (item["headline"].toString(), juce::Rectangle<float> (x, 4.0f, textWidth, h / 3.0f - 4.0f),
                juce::Justification::centredLeft, true);

    g.setFont (juce::Font (12.5f).withExtraKerningFactor (0.075f));
    g.drawFittedText (item["body"].toString(),
                      juce::Rectangle<float> (x, h / 3.0f + 4.0f, textWidth, 2.0f * h / 3.0f - 8.0f).toNearestInt(),
                      juce::Justification::topLeft, 5, 1.0f);

    // Read on each paint, so the button's text and visibility follow the entry after a repaint.
    const auto action = item["action"].toString();
    if (action.isNotEmpty())
    {
        actionButton.setButtonText (action);
        actionButton.setVisible (true);
    }
    else
    {
        actionButton.setVisible (false);
    }
}

void NewsList::NewsItem::resized()
{
    const int w = getWidth(), h = getHeight();
    // The limit of 0 keeps the size from going negative when the panel is lower than 16 pixels.
    picture->setBounds (8, 8, juce::jmax (0, h - 16), juce::jmax (0, h - 16));
    actionButton.setBounds (w - 110, h - 30, 100, 25);
}

void NewsList::NewsItem::buttonClicked (juce::Button* button)
{
    if (button != &actionButton)
        return;

    const auto address = item["action_url"].toString().trim();
    const juce::URL url (address);

    // Case as written: only a lower-case ending names a pack for the library.
    if (address.endsWith (".zip"))
    {
        // The settings are read at the click, so a changed host list applies to panels already
        // shown.
        if (! isTrustedArchiveAddress (url, sharedData->getSettings (MySharedData::productSettingsName)))
        {
            API_Adaptor::showMessage ("This download is not from a trusted address.");
            return;
        }
        sharedData->getLibraryManager().downloadUrl (url);
        return;
    }

    // Script, file and other addresses never reach the system browser.
    if (! isWebAddress (url))
    {
        API_Adaptor::showMessage ("This link cannot be opened.");
        return;
    }
    if (sharedData->openWebPage)
        sharedData->openWebPage (url);
}

//==============================================================================
NewsList::NewsList() : adaptor (std::make_unique<API_Adaptor>())
{
    // Registered before the fetch, so its answer cannot arrive unheard.
    adaptor->addChangeListener (this);
    // Without a service address no request goes out, and none comes back.
    if (API_Adaptor::getServiceAddress().isEmpty())
        status = Status::unreachable;
    else
        adaptor->fetch (API_Adaptor::endpoint ("marketing/get_news/").withParameter ("OS", "Windows"), false);
}

juce::String NewsList::getStatusText() const
{
    switch (status)
    {
        case Status::waiting:     return "Loading news...";
        case Status::unreachable: return "Could not reach the server";
        case Status::empty:       return "No news right now";
        case Status::shown:       break;
    }
    return {};
}

NewsList::~NewsList()
{
    // Listening stops first, so no answer can rebuild the list while it is being taken down.
    adaptor->removeChangeListener (this);
    removeAllChildren();
    items.clear (true);
    adaptor.reset();
}

void NewsList::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source != adaptor.get())
        return;

    const auto answers = adaptor->getResponses();
    for (int i = 0; i < answers.size(); ++i)
    {
        const auto answer = API_Adaptor::getApiResponseAt (answers, i);
        // The adaptor's responses may include other requests. The first news answer is used and
        // the loop then ends.
        if (! answer.url.toString (true).contains ("marketing/get_news"))
            continue;

        // The panels are detached before they are deleted. This happens even if the new answer
        // holds no entries, so old news does not stay.
        removeAllChildren();
        items.clear (true);

        for (const auto& entry : answer.tree)
        {
            if (items.size() >= maxItems)
                break;
            auto* newsItem = items.add (new NewsItem (entry));
            addAndMakeVisible (newsItem);
        }
        // No answer at all (offline, refused, timed out) reads as empty text.
        status = ! items.isEmpty() ? Status::shown
                 : answer.text.trim().isEmpty() ? Status::unreachable
                                                : Status::empty;
        // The number of panels has changed but the size has not, so the layout is called by hand.
        resized();
        repaint();
        break;
    }
}

void NewsList::resized()
{
    if (items.isEmpty())
        return;

    const int w = getWidth();
    // Two and a half panels take up as much height as the list is wide. At 400 the pitch is 160
    // and the height 158, so three panels start at 2, 162 and 322 and end at 480.
    const float pitch = (float) w / 2.5f;
    const int itemHeight = juce::jmax (0, (int) (pitch - 2.0f));

    int lastBottom = 0;
    for (int i = 0; i < items.size(); ++i)
    {
        const int y = (int) ((float) i * pitch + 2.0f);
        items[i]->setBounds (2, y, juce::jmax (0, w - 14), itemHeight);
        lastBottom = y + itemHeight;
    }

    // The list only grows here, to 484 in that example. setSize calls this method again, and the
    // second pass finds the height sufficient and stops.
    if (getHeight() < lastBottom + 4)
        setSize (w, lastBottom + 4);
}

void NewsList::paint (juce::Graphics& g)
{
    updateColours();
    g.fillAll (findColour (10000));
    if (! items.isEmpty())
        return;
    g.setColour (findColour (10006).withAlpha (0.7f));
    g.setFont (juce::Font (15.0f).withExtraKerningFactor (0.075f));
    g.drawFittedText (getStatusText(), getLocalBounds().reduced (20), juce::Justification::centred, 2);
}
