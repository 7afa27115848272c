/*
 * Fetches and draws one user's picture, and lets that user replace it. setUserId queues an info
 * request on the box's own client; the change message that follows brings the answer, whose
 * address leads either to a cached file or to a download, and a finished download arrives with a
 * later change message. changeListenerCallback is where these answers meet, and it takes the ones
 * it handles out of the client's cache. An info answer counts only if the id it was asked for is
 * still shown, so a late one for a previous user starts nothing.
 */
#include "browser/UserImageBox.h"

#include "browser/ProfilePicture.h"
#include "services/AccountFields.h"
#include "services/DownloadCache.h"
#include "services/KovaConstants.h"
#include "services/MySharedData.h"

namespace
{
// Both addresses are compared without their query, so a request sent with a "user_id" parameter
// still matches the bare endpoint.
bool isAnswerOf (const API_Adaptor::Response& response, const juce::String& path)
{
    return response.url.toString (false) == API_Adaptor::endpoint (path).toString (false);
}
} // namespace

std::optional<UserImageBox::UserInfoAnswer> UserImageBox::takeUserInfoAnswer (API_Adaptor& client)
{
    const auto responses = client.getResponses();
    std::optional<UserInfoAnswer> newest;
    // Counting down makes the first match the last in the list, which is taken as the newest, and
    // leaves the indices still to be visited valid if a removal shortens the list.
    for (int i = responses.size(); --i >= 0;)
    {
        const auto response = API_Adaptor::getApiResponseAt (responses, i);
        if (! isAnswerOf (response, "registration/get_user_info/"))
            continue;
        // Removed before the test for a newer one, so that older answers leave the cache too
        // instead of being applied by a later call.
        client.removeResponse (response);
        if (newest)
            continue;
        const auto& names = response.url.getParameterNames();
        const int index = names.indexOf ("user_id");
        newest = UserInfoAnswer { index < 0 ? -1 : response.url.getParameterValues()[index].getIntValue(), response.tree };
    }
    return newest;
}

UserImageBox::UserImageBox()
    : sharedData (getSharedData()),
      profileImageFile (settingsFolder().getChildFile ("Profile Image.jpeg")),
      userData (sharedData->getUserData())
{
    // JUCE ties a listener to the ValueTree object it was added to, not to the data behind it, so
    // the destructor has to remove it from this same member.
    userData.addListener (this);
    adaptor.addChangeListener (this);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    chooseFile = [this] (std::function<void (const juce::File&)> done) { openChooser (std::move (done)); };
    // Comes after the client's listener is added, so the answer finds it in place. An id of -1
    // equals the initial shownUserId and sends nothing.
    setUserId (sharedData->getUserId());
}

UserImageBox::~UserImageBox()
{
    userData.removeListener (this);
    adaptor.removeChangeListener (this);
    chooser.reset();
}

void UserImageBox::setUserId (int id)
{
    // Asking again for the same user keeps the picture and sends no request, so callers may repeat
    // this on every refresh.
    if (id == shownUserId)
        return;
    shownUserId = id;
    image.clear (image.getBounds(), juce::Colour (emptyColour));
    adaptor.getUserInfoById (id, false);
    repaint();
}

// On failure the current image stays. A later setUserId with another id turns it grey again.
bool UserImageBox::showStoredPicture()
{
    auto stored = ProfilePicture::load (profileImageFile);
    if (! stored.isValid())
        return false;
    image = stored;
    repaint();
    return true;
}

void UserImageBox::mouseDown (const juce::MouseEvent&)
{
    // Only the picture's own user may change it.
    const int owner = (int) userData.getProperty ("userId", 0);
    // A missing "userId" reads as 0 and fails the second test. A box showing user 7 opens the
    // dialog only while the account data says 7 as well.
    if (owner != shownUserId || owner <= 0)
        return;

    // The dialog answers later, when this box may already be deleted; the safe pointer is null by
    // then and the choice is dropped.
    juce::Component::SafePointer<UserImageBox> safe (this);
    chooseFile ([safe] (const juce::File& file)
    {
        if (safe != nullptr)
            safe->useChosenFile (file);
    });
}

void UserImageBox::openChooser (std::function<void (const juce::File&)> done)
{
    // Held in a member because the chooser must outlive this call: launchAsync returns at once and
    // the dialog needs its chooser until it closes.
    chooser = std::make_unique<juce::FileChooser> ("Set Profile Image", juce::File(), "*.jpg;*.jpeg;*.png", true);
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                          [done] (const juce::FileChooser& fc) { done (fc.getResult()); });
}

void UserImageBox::useChosenFile (const juce::File& file)
{
    if (file == juce::File())
        return;

    const auto picture = ProfilePicture::load (file);
    if (! picture.isValid())
    {
        API_Adaptor::showMessage ("\"" + file.getFileName() + "\" is not a picture that can be used (JPEG or PNG up to "
                                  + juce::String (ProfilePicture::maxSide) + " pixels a side)");
        return;
    }

    // The file is written first because the upload sends that file. If writing fails, the old
    // picture stays on show and nothing is sent.
    const auto thumbnail = ProfilePicture::squareThumbnail (picture);
    profileImageFile.getParentDirectory().createDirectory();
    if (! ProfilePicture::saveAsJpeg (thumbnail, profileImageFile))
    {
        API_Adaptor::showMessage ("The profile picture could not be stored in " + profileImageFile.getParentDirectory().getFullPathName());
        return;
    }
    image = thumbnail;
    repaint();
    adaptor.uploadProfileImage (profileImageFile, false);
}

// An existing cache file is used instead of a download. Otherwise the download is queued and the
// picture appears once changeListenerCallback sees its response, recognised by an address starting
// with "file".
void UserImageBox::showUserInfoPicture (const juce::var& address)
{
    // Only a web address is fetched or looked up: "file:///..." and the like never are.
    if (! AccountFields::isAcceptable ("profile_image", address) || address.toString().isEmpty())
        return;
    const auto text = address.toString();
    const juce::URL url (text);
    // The cache file is made from the address by rules that keep it inside
    // the downloads folder; an address that would leave it gets none.
    const auto local = getLocalFileForURL (url, false);
    if (local == juce::File())
        return;
    if (local.existsAsFile())
    {
        if (auto cached = ProfilePicture::load (local); cached.isValid())
            image = cached;
    }
    else if (API_Adaptor::isAcceptableAddress (url))
    {
        local.getParentDirectory().createDirectory();
        adaptor.downloadToFile (url, local);
    }
}

void UserImageBox::changeListenerCallback (juce::ChangeBroadcaster*)
{
    if (const auto info = takeUserInfoAnswer (adaptor); info && info->askedUserId == shownUserId)
        showUserInfoPicture (info->tree.getProperty ("profile_image"));

    // Read again, since taking the info answers above has changed the client's cache. Responses
    // that match neither branch below stay there.
    const auto responses = adaptor.getResponses();
    for (int i = responses.size(); --i >= 0;)
    {
        const auto response = API_Adaptor::getApiResponseAt (responses, i);
        if (isAnswerOf (response, "registration/upload_profile_image/"))
        {
            adaptor.reportProfileImageAnswer (response.text);
            adaptor.removeResponse (response);
        }
        else if (response.url.toString (false).startsWith ("file"))
        {
            // A finished download: only a picture this box's client wrote
            // into the downloads folder is read.
            const juce::File file (response.text);
            if (file.hasFileExtension ("jpg;jpeg;png") && isInsideFolder (file, userDownloadsFolder()))
                if (auto downloaded = ProfilePicture::load (file); downloaded.isValid())
                    image = downloaded;
            adaptor.removeResponse (response);
        }
    }
    repaint();
}

void UserImageBox::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    g.fillAll (juce::Colours::black.withAlpha (0.7f));

    if (shownUserId != -1 && image.isValid())
    {
        g.drawImageWithin (image, 0, 0, w, h, juce::RectanglePlacement::centred);
    }
    else
    {
        g.setColour (juce::Colours::white.withAlpha (0.6f));
        g.setFont (13.0f);
        g.drawText ("add image", getLocalBounds(), juce::Justification::centred, true);
    }

    if (w < 8 || h < 8)
        return;

    auto top = findColour (10020, true);
    top = top.withBrightness (top.getBrightness() * 0.5f);
    auto bottom = findColour (10001, true);
    bottom = bottom.withRotatedHue ((float) w / 15000.0f);
    // The limit matters for bright colours: 0.9 times 1.25 would be 1.125 and is held at 1.0.
    const auto scaled = [] (juce::Colour c, float factor) { return c.withBrightness (juce::jlimit (0.0f, 1.0f, c.getBrightness() * factor)); };
    if (isMouseOverOrDragging (true))
    {
        top = scaled (top, 1.2f);
        bottom = scaled (bottom, 1.25f);
    }
    // Hover and focus add up: a bottom brightness of 0.5 becomes 0.625 under the mouse, then
    // 0.9375 with the focus as well.
    if (hasKeyboardFocus (true))
    {
        bottom = scaled (bottom, 1.5f);
        top = scaled (top, 1.4f);
    }
    g.setGradientFill (juce::ColourGradient (top, 0.0f, 0.0f, bottom, 0.0f, (float) h, false));
    g.drawRect (getLocalBounds(), 2);
}
