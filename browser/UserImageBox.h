#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>

#include "services/API_Adaptor.h"

class MySharedData;

// A user's profile picture, fetched through the "profile_image" address of
// the user's info and cached on disk. The logged-in user's own box opens a
// file dialog on a click; the chosen picture is checked, cut to its centred
// square, reduced to 80 x 80, stored as the profile picture file and uploaded.
// Every request is queued on the box's own client: nothing waits for the
// network on the message thread.
class UserImageBox : public juce::Component,
                     public juce::ChangeListener,
                     public juce::ValueTree::Listener
{
public:
    UserImageBox();
    ~UserImageBox() override;

    // Shows another user: the picture turns grey until that user's arrives.
    void setUserId (int id);
    int getShownUserId() const { return shownUserId; }

    const juce::Image& getImage() const { return image; }
    // Shows the stored profile picture file when it is a usable picture.
    bool showStoredPicture();
    juce::File getProfileImageFile() const { return profileImageFile; }

    // Asks for a picture file and calls back with it (an empty file when the
    // user cancelled); the system's file dialog unless a test replaces it.
    std::function<void (std::function<void (const juce::File&)>)> chooseFile;
    // The picture the user chose: checked, stored and uploaded.
    void useChosenFile (const juce::File& file);

    API_Adaptor& getAdaptor() { return adaptor; }

    void mouseDown (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    static constexpr juce::uint32 emptyColour = 0xff555555;

    // A user-info answer and the user it was asked for (-1 when unknown).
    struct UserInfoAnswer
    {
        int askedUserId = -1;
        juce::ValueTree tree;
        // An answer about that user, not an error or an empty text.
        bool isAbout (int userId) const
        {
            return askedUserId == userId && tree.getNumProperties() > 0 && ! tree.hasProperty ("errorMessage");
        }
    };
    // Takes the client's cached user-info answers out of its cache, so that a
    // later change message never applies them again; the newest, if any.
    static std::optional<UserInfoAnswer> takeUserInfoAnswer (API_Adaptor& client);

private:
    void openChooser (std::function<void (const juce::File&)> done);
    void showUserInfoPicture (const juce::var& address);

    std::shared_ptr<MySharedData> sharedData;
    API_Adaptor adaptor;
    juce::Image image { juce::Image::RGB, 200, 200, true };
    juce::File profileImageFile;
    int shownUserId = -1;
    std::unique_ptr<juce::FileChooser> chooser;
    juce::ValueTree userData;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UserImageBox)
};
