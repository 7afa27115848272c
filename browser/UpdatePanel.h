#pragma once

#include "ui/ColorShiftingComponent.h"

#include <functional>
#include <memory>

class API_Adaptor;

// The "GET UPDATES" page of the account window: asks the online service for
// the current version of every product, shows a row per product with the
// installed and the available version and a button that sends the user to
// the product's page, and clears old installers out of the "Updates" folder.
// It draws everything itself but the product links and the buttons, which it
// makes row by row the first time it paints a row. Message thread only.
class UpdatePanel : public ColorShiftingComponent,
                    public juce::Button::Listener,
                    public juce::ChangeListener,
                    public juce::Timer
{
public:
    explicit UpdatePanel (juce::ValueTree userData);
    ~UpdatePanel() override;

    void paint (juce::Graphics& g) override;
    void buttonClicked (juce::Button* button) override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void timerCallback() override;

    // Letters, digits and underscores of a product name, the rest left out:
    // the key of its installed record and the end of its page address.
    static juce::String reducedName (const juce::String& productName);
    // The product's page.
    static juce::String productPageFor (const juce::String& productName);
    // Where the installer of a download address is kept: "Updates" joined
    // with the address's last path segment. None (juce::File()) for an
    // address whose segment is empty, "." or "..", or holds a separator,
    // so that nothing an answer says can name "Updates" itself or a folder
    // outside it.
    static juce::File installerFileFor (const juce::String& downloadAddress);
    // Removes installers ("*.pkg", "*.exe") made more than three days ago
    // from "Updates" and its subfolders; links are not followed out of it.
    static void removeOldInstallers();
    // When an installer was made; tests replace it (file systems here keep
    // no birth time a test could set).
    static std::function<juce::Time (const juce::File&)> creationTimeOf;

    // Rows shown at most: the service lists a handful of products.
    static constexpr int maxRows = 100;

    const juce::ValueTree& getVersions() const { return versions; }
    int getNumRows() const { return actionButtons.size(); }
    juce::TextButton* getActionButton (int row) const { return actionButtons[row]; }
    juce::HyperlinkButton* getProductLink (int row) const { return productLinks[row]; }
    API_Adaptor& getAdaptor() { return *adaptor; }
    // What the panel says while it lists no products: " Checking Online "
    // while it waits for the first answer, then why none came.
    juce::String getStatusText() const;

private:
    // A product link that opens its page through the shared opener.
    class ProductLink;

    double installedVersionOf (const juce::String& productName) const;
    bool isInstalled (const juce::String& productName) const;
    void paintRow (juce::Graphics& g, int row, int y, float columnWidth, float cellWidth);

    juce::ValueTree userData;
    juce::ValueTree versions;
    juce::OwnedArray<juce::HyperlinkButton> productLinks;
    juce::OwnedArray<juce::TextButton> actionButtons;
    std::unique_ptr<API_Adaptor> adaptor;
    // Set once a request went unanswered (offline) or none could be sent;
    // the panel keeps asking, and clears it when versions arrive.
    bool unreachable = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UpdatePanel)
};
