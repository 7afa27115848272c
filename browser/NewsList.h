#pragma once

#include "ui/ColorShiftingComponent.h"

#include <memory>

class API_Adaptor;
class ImageBox;

// The "NEWS" page of the account window: asks the online service for the
// current news once and shows one item per entry, a picture, a headline, a
// short text and, when the entry has one, an action button. The action opens
// a web page, or hands a ".zip" pack from a trusted address to the content
// library for download and installation. Message thread only.
class NewsList : public ColorShiftingComponent,
                 public juce::ChangeListener
{
public:
    class NewsItem : public ColorShiftingComponent,
                     public juce::Button::Listener
    {
    public:
        explicit NewsItem (const juce::ValueTree& entry);
        ~NewsItem() override;

        void paint (juce::Graphics& g) override;
        void resized() override;
        void buttonClicked (juce::Button* button) override;

        const juce::ValueTree& getEntry() const { return item; }
        ImageBox& getPicture() { return *picture; }
        juce::TextButton& getActionButton() { return actionButton; }

    private:
        juce::ValueTree item;
        std::unique_ptr<ImageBox> picture;
        juce::TextButton actionButton;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NewsItem)
    };

    NewsList();
    ~NewsList() override;

    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void resized() override;
    void paint (juce::Graphics& g) override;

    int getNumItems() const { return items.size(); }
    NewsItem* getItem (int index) const { return items[index]; }
    API_Adaptor& getAdaptor() { return *adaptor; }

    // An answer with more entries than this shows only the first ones: the
    // service sends a handful, and a flood must not build a component each.
    static constexpr int maxItems = 50;

    // Extra hosts that news packs may come from, separated by commas or
    // blanks, under this key of the "Kova" settings tree. The online
    // service's own host is always trusted.
    static constexpr const char* archiveHostsKey = "newsArchiveHosts";
    // True for a pack address the library may fetch: secure (plain http only
    // to this machine, as for the online service) and from a trusted host.
    static bool isTrustedArchiveAddress (const juce::URL& url, const juce::ValueTree& productSettings);
    // True for an address the system browser may be asked to open: http or https.
    static bool isWebAddress (const juce::URL& url);

    // What the list says while it shows no news: why there is none.
    juce::String getStatusText() const;

private:
    enum class Status { waiting, unreachable, empty, shown };
    Status status = Status::waiting;

    std::unique_ptr<API_Adaptor> adaptor;
    juce::OwnedArray<NewsItem> items;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NewsList)
};
