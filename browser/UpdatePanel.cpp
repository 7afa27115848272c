/*
 * Shows the products listed by the service with their installed and available versions, and opens
 * a product's page from the link or button in its row. A timer requests the list until one has
 * arrived; the adaptor's change message delivers the answer, which replaces "versions", and
 * paint() turns that into rows. Painting does more than draw: it creates a row's link and button
 * on first sight, updates the button's caption and may delete a used installer. Links and buttons
 * sit in two lists indexed by row, and buttonClicked() relies on that to find the address.
 */
#include "browser/UpdatePanel.h"

#include "services/API_Adaptor.h"
#include "services/KovaConstants.h"
#include "services/MySharedData.h"

#include <cmath>

//==============================================================================
class UpdatePanel::ProductLink : public juce::HyperlinkButton
{
public:
    ProductLink (const juce::String& text, const juce::URL& url, std::shared_ptr<MySharedData> shared)
        : juce::HyperlinkButton (text, url), sharedData (std::move (shared))
    {
    }

    // Takes the place of HyperlinkButton's own launch, so the page opens through the shared
    // openWebPage function. A click does nothing when that is not set.
    void clicked() override
    {
        if (sharedData != nullptr && sharedData->openWebPage)
            sharedData->openWebPage (getURL());
    }

private:
    // Shared ownership keeps the function's owner alive as long as the link.
    std::shared_ptr<MySharedData> sharedData;
};

//==============================================================================
std::function<juce::Time (const juce::File&)> UpdatePanel::creationTimeOf = [] (const juce::File& file)
{
    return file.getCreationTime();
};

// Keeps ASCII letters, digits and underscores: "Kova Reverb 2" becomes "KovaReverb2". The result
// is both the last part of the product page's address and the name of the product's child in the
// user data, so changing this rule breaks both lookups.
juce::String UpdatePanel::reducedName (const juce::String& productName)
{
    juce::String reduced;
    for (auto p = productName.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')
            reduced << juce::String::charToString (c);
    }
    return reduced;
}

juce::String UpdatePanel::productPageFor (const juce::String& productName)
{
    return MySharedData::productsPageUrl + "/" + reducedName (productName);
}

// Gives the file directly inside the updates folder that a download address maps to, or an empty
// File when the address yields no plain file name. It is more than a lookup, since it removes a
// folder found in the file's place, and paintRow() calls it on every paint of a row.
juce::File UpdatePanel::installerFileFor (const juce::String& downloadAddress)
{
    if (downloadAddress.trim().isEmpty())
        return {};

    // toString (false) leaves out the query parameters, so an address ending in
    // "/files/Kova%20Setup.exe?id=7" gives "Kova Setup.exe".
    const auto path = juce::URL (downloadAddress.trim()).toString (false);
    const auto name = juce::URL::removeEscapeChars (path.fromLastOccurrenceOf ("/", false, false));
    // The checks come after the escapes are decoded: "..%2Fx.exe" holds no slash until then, and
    // as "../x.exe" it is refused.
    if (name.isEmpty() || name == "." || name == ".." || name.containsAnyOf ("/\\:")
        || name.containsChar (0) || juce::File::isAbsolutePath (name))
        return {};

    const auto folder = updatesFolder();
    const auto file = folder.getChildFile (name);
    // getChildFile() resolves relative steps, so the parent of the finished path is compared as
    // well.
    if (file.getParentDirectory() != folder)
        return {};

    // A folder in the installer's place goes; a link to one elsewhere goes
    // only as a link.
    if (file.isDirectory())
    {
        if (file.isSymbolicLink())
            file.deleteFile();
        else
            file.deleteRecursively (false);
    }
    return file;
}

void UpdatePanel::removeOldInstallers()
{
    const auto folder = updatesFolder();
    if (! folder.isDirectory())
        return;

    // Installers are kept for three days: one created 73 hours ago goes, one created 71 hours ago
    // stays.
    const auto limit = juce::Time::getCurrentTime() - juce::RelativeTime::days (3.0);
    // The search goes into subfolders but does not follow links, which could lead out of the
    // updates folder. Each path is tested again before its file is deleted.
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, true, "*.pkg;*.exe",
                                                   juce::File::FollowSymlinks::no))
        if (file.isAChildOf (folder) && creationTimeOf (file) < limit)
            file.deleteFile();
}

//==============================================================================
UpdatePanel::UpdatePanel (juce::ValueTree userDataTree)
{
    removeOldInstallers();

    userData = userDataTree;
    adaptor = std::make_unique<API_Adaptor>();
    // Listening starts before the request goes out, so the change message of a quick answer is not
    // missed.
    adaptor->addChangeListener (this);
    adaptor->requestCurrentVersions();
    // Without a service address no request goes out, and none comes back.
    unreachable = API_Adaptor::getServiceAddress().isEmpty();

    setSize (500, 550);
    startTimer (66);
}

// Timer and adaptor are silenced first, so neither calls into a panel that is being taken apart.
// removeAllChildren() merely detaches the links and buttons; clear (true) then deletes them.
UpdatePanel::~UpdatePanel()
{
    stopTimer();
    adaptor->removeChangeListener (this);
    for (auto* button : actionButtons)
        button->removeListener (this);
    removeAllChildren();
    actionButtons.clear (true);
    productLinks.clear (true);
    adaptor.reset();
}

void UpdatePanel::timerCallback()
{
    // Without a list, a tick with no running request sends the next one, so a failed attempt is
    // repeated. The thread check holds back a new request while one is under way.
    if (versions.getNumChildren() == 0 && ! adaptor->isThreadRunning())
        adaptor->requestCurrentVersions();
    // The waiting dots move; a panel that has said why it waits stays still.
    if (! unreachable || versions.getNumChildren() > 0)
        repaint();
}

juce::String UpdatePanel::getStatusText() const
{
    if (versions.getNumChildren() > 0)
        return {};
    return unreachable ? "Could not reach the server" : " Checking Online ";
}

void UpdatePanel::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source != adaptor.get())
        return;

    adaptor->purgeStaleResponses();
    const auto answers = adaptor->getResponses();
    if (answers.isEmpty())
        return;

    const auto newest = API_Adaptor::getApiResponseAt (answers, answers.size() - 1);
    // No answer at all (offline, refused, timed out) reads as empty text.
    const bool wasUnreachable = unreachable;
    unreachable = newest.text.trim().isEmpty();
    // A failed or unreadable answer leaves the former list in place, so rows already shown remain.
    if (newest.tree.isValid() && ! unreachable)
        versions = newest.tree;
    // While the panel says it cannot reach the server, the timer does not repaint it, so a change
    // of this state has to ask for the repaint itself.
    if (unreachable != wasUnreachable)
        repaint();
}

void UpdatePanel::buttonClicked (juce::Button* button)
{
    // The button's place in the list is its row. Another kind of button casts to null, is not
    // found and gives -1.
    const int row = actionButtons.indexOf (dynamic_cast<juce::TextButton*> (button));
    if (row < 0)
        return;

    if (auto* link = productLinks[row]; link != nullptr && sharedData->openWebPage)
        sharedData->openWebPage (link->getURL());
    setVisible (false);
}

//==============================================================================
bool UpdatePanel::isInstalled (const juce::String& productName) const
{
    const auto key = reducedName (productName);
    // A name made up entirely of dropped characters reduces to an empty key, which counts as not
    // installed.
    return key.isNotEmpty() && userData.getChildWithName (key).isValid();
}

// Gives 0.0 for a product that is not installed and also for a missing or non-finite version, so
// paintRow() asks isInstalled() separately to tell these apart.
double UpdatePanel::installedVersionOf (const juce::String& productName) const
{
    if (! isInstalled (productName))
        return 0.0;
    const double version = userData.getChildWithName (reducedName (productName))["version"];
    return std::isfinite (version) ? version : 0.0;
}

namespace
{
// The buttons stay toggled on, which paints them in their "on" colour.
void setButtonColour (juce::TextButton& button, juce::Colour colour)
{
    button.setColour (juce::TextButton::buttonColourId, colour);
    button.setColour (juce::TextButton::buttonOnColourId, colour);
}

double availableVersionOf (const juce::ValueTree& product)
{
    // The text is read as far as it forms a number: "1.25 beta" gives 1.25, and text without a
    // number gives 0. JUCE also parses "inf" and "nan", which the next line turns into 0.
    const double version = product["version"].toString().getDoubleValue();
    return std::isfinite (version) ? version : 0.0;
}
} // namespace

void UpdatePanel::paint (juce::Graphics& g)
{
    updateColours();
    const int w = getWidth(), h = getHeight();
    const auto text = findColour (10006);

    if (versions.getNumChildren() == 0)
    {
        g.setColour (text);
        g.setFont (15.0f);
        if (unreachable)
        {
            auto area = getLocalBounds().reduced (20);
            g.drawText (getStatusText(), area.removeFromTop (area.getHeight() / 2), juce::Justification::centredBottom, false);
            g.setColour (text.withAlpha (0.6f));
            g.setFont (juce::Font (12.0f, juce::Font::italic));
            g.drawFittedText ("Check the internet connection. Kova keeps trying.", area.withTrimmedTop (8),
                              juce::Justification::centredTop, 2);
            return;
        }
        // The count steps from 1 to 4 within each second: at 620 ms, 620 / 250 is 2 in whole
        // numbers, so three dots stand on either side of the text.
        const int dots = (int) (juce::Time::getMillisecondCounter() % 1000) / 250 + 1;
        const auto dotText = juce::String::repeatedString (".", dots);
        g.drawText (dotText + getStatusText() + dotText, getLocalBounds(), juce::Justification::centred, false);
        return;
    }

    // Four columns share the width inside margins of 20. At the initial width of 500 a column is
    // 115 wide and a cell 113, and the columns start at 20, 135, 250 and 365.
    const float columnWidth = (float) (w - 40) * 0.25f;
    const float cellWidth = columnWidth - 2.0f;
    const int column = (int) columnWidth;

    g.setColour (text);
    g.setFont (juce::Font (12.0f, juce::Font::italic));
    g.drawText ("Software", 20, 10, column, 20, juce::Justification::centred);
    g.drawText ("Installed", (int) (columnWidth + 20.0f), 10, column, 20, juce::Justification::centred);
    g.drawText ("Available", (int) (2.0f * columnWidth + 20.0f), 10, column, 20, juce::Justification::centred);

    const int rows = juce::jmin (versions.getNumChildren(), maxRows);
    // Rows are 20 high with a gap of 2, so row 3 starts at 34 + 3 * 22 = 100.
    int y = 34;
    for (int i = 0; i < rows; ++i, y += 22)
        paintRow (g, i, y, columnWidth, cellWidth);

    // The panel grows to fit its rows and does not shrink again. Ten rows need 34 + 220 + 45 = 299
    // and fit the initial 550; 22 rows would need 563. After growing, the next paint finds enough
    // height and leaves the size alone.
    if (const int needed = 34 + 22 * rows + 45; needed > h)
        setSize (w, needed);
}

void UpdatePanel::paintRow (juce::Graphics& g, int row, int y, float columnWidth, float cellWidth)
{
    const auto product = versions.getChild (row);
    const auto name = product["product"].toString();
    // In the rows' colour, so that the cells stand out of the page.
    const auto cell = findColour (10001).withAlpha (0.9f).withRotatedHue ((float) row * 0.02f);
    const auto yf = (float) y;
    const int cellW = (int) cellWidth;

    // The row's link and button are made once, in row order, so that both
    // lists stay aligned with the rows whatever state a row first shows.
    if (row >= productLinks.size())
    {
        auto* link = productLinks.add (new ProductLink (name, juce::URL (productPageFor (name)), sharedData));
        link->setMouseCursor (juce::MouseCursor::PointingHandCursor);
        link->setBounds (20, y, cellW, 20);
        addAndMakeVisible (link);

        auto* button = actionButtons.add (new juce::TextButton ("Download", "Download"));
        button->setButtonText ("Download");
        setButtonColour (*button, juce::Colour (0xffffa500));
        button->setToggleState (true, juce::dontSendNotification);
        button->setConnectedEdges (juce::Button::ConnectedOnLeft);
        button->addListener (this);
        addAndMakeVisible (button);
    }
    auto* link = productLinks[row];
    auto* button = actionButtons[row];

    g.setColour (cell);
    g.fillRect (juce::Rectangle<float> (20.0f, yf, cellWidth, 20.0f));

    // A product without a usable address gives an empty File, which the tests below exclude before
    // they ask about a download or an installer on disk.
    const auto installer = installerFileFor (product["download"].toString());
    if (installer != juce::File() && adaptor->isDownloading (installer))
    {
        button->setButtonText ("Cancel");
        // The atomic value is read once, so bar, colour and text agree within a paint. A value of
        // 40 gives 0.4: 92 of 230 pixels are filled at the initial width, and the text reads
        // "40%". The clamp keeps the bar inside its frame.
        const float progress = juce::jlimit (0.0f, 1.0f, (float) adaptor->downloadProgress.load() / 100.0f);
        const float shift = (1.0f - progress) * 0.07f;
        const float left = (float) link->getRight();
        const juce::Rectangle<float> bar (left, yf, 2.0f * columnWidth, 20.0f);

        g.setColour (findColour (10020).withRotatedHue (shift).withBrightness (0.2f));
        g.fillRect (bar.withWidth (juce::jmax (0.0f, 2.0f * columnWidth * progress)));
        g.setColour (findColour (10002).withRotatedHue (shift));
        g.drawRect (bar, 1.0f);
        g.setColour (findColour (10007).withRotatedHue (shift));
        g.setFont (juce::Font (18.0f, juce::Font::bold));
        g.drawFittedText (juce::String ((int) (progress * 100.0f)) + "%", bar.toNearestInt(), juce::Justification::centred, 1);
    }
    else
    {
        const double installed = installedVersionOf (name);
        const double available = availableVersionOf (product);
        g.setFont (15.0f);

        const juce::Rectangle<float> installedCell (columnWidth + 20.0f, yf, cellWidth, 20.0f);
        g.setColour (cell);
        g.fillRect (installedCell);
        g.setColour (findColour (10006));
        g.drawText (juce::String (installed, 2), installedCell, juce::Justification::centred, false);

        const juce::Rectangle<float> availableCell (2.0f * columnWidth + 20.0f, yf, cellWidth, 20.0f);
        g.setColour (cell);
        g.fillRect (availableCell);
        g.setColour (findColour (10006));
        g.drawText (juce::String (available, 2), availableCell, juce::Justification::centred, false);

        if (isInstalled (name))
        {
            // The second comparison, in float, ignores differences too small for that type: 1.2
            // against 1.2000000001 offers no update and counts as equal below.
            if (installed < available && (float) installed != (float) available)
            {
                button->setButtonText ("Get Update");
                setButtonColour (*button, juce::Colour (0xff008000));
                button->setColour (10020, juce::Colour (0xff9acd32));
                button->setToggleState (true, juce::dontSendNotification);
                // An earlier paint may have disabled the button as "Up To Date", so it is enabled
                // again when a newer version is listed.
                button->setEnabled (true);
            }
            else if ((float) installed == (float) available)
            {
                button->setButtonText ("Up To Date");
                button->setEnabled (false);
                button->setColour (10020, juce::Colour (0xffd3d3d3));
                setButtonColour (*button, juce::Colour (0xffd3d3d3));
                // With the versions equal the installer is no longer needed, so painting this
                // state removes it.
                if (installer.existsAsFile())
                    installer.deleteFile();
            }
        }
        else if (installer != juce::File() && installer.existsAsFile())
        {
            button->setButtonText ("Install");
            button->setColour (juce::TextButton::textColourOffId, findColour (10005));
        }
        else
        {
            // Restores the caption after a download that showed "Cancel" has ended without leaving
            // a file.
            button->setButtonText ("Download");
        }
    }

    // Set on each paint, because the fourth column's position follows the panel's width.
    button->setBounds ((int) (3.0f * columnWidth + 20.0f), y, cellW, 20);
}
