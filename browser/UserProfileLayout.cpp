/*
 * Switches one page between the login form and the logged-in user's picture and name. The
 * constructor, a login message, a logout click and changes to the shared account data all lead to
 * updateLoginState, which sets the controls from the shared data and lays the page out again. Info
 * answers for the current user are merged into the account data, and a name edit travels the other
 * way, into the account data and out to the service. While such an edit is pending, the names in
 * an answer are left out of the merge.
 */
#include "browser/UserProfileLayout.h"

#include "browser/LoginLayout.h"
#include "services/MySharedData.h"

namespace
{
// Keys of a user-info answer that describe who is logged in: only a login
// sets them, a profile answer never does.
bool isIdentityKey (const juce::Identifier& key)
{
    return key == juce::Identifier ("id") || key == juce::Identifier ("email");
}

bool isNameKey (const juce::Identifier& key)
{
    return key == juce::Identifier ("name") || key == juce::Identifier ("user_name");
}
} // namespace

UserProfileLayout::UserProfileLayout()
    : sharedUserData (sharedData->getUserData()),
      loginLayout (std::make_unique<LoginLayout>())
{
    loginLayout->addChangeListener (this);
    addAndMakeVisible (*loginLayout);
    sharedUserData.addListener (this);

    loginButton.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    addAndMakeVisible (loginButton);
    loginButton.addListener (this);
    if (const auto email = sharedData->getUserEmail(); email.isNotEmpty() && email != MySharedData::placeholderUserEmail)
        loginButton.setButtonText ("Logout");

    addAndMakeVisible (picture);
    // The picture box has already taken the shared user id in its own constructor, so setUserId
    // with the same id returns early and the stored picture stays on show. A different id would
    // turn it grey.
    picture.showStoredPicture();
    picture.setUserId (sharedData->getUserId());

    addAndMakeVisible (nameField);
    nameField.setTextToShowWhenEmpty ("Your Name", findColour (10006).withAlpha (0.5f));
    nameField.setText (sharedUserData["name"].toString(), false);
    nameField.addListener (this);

    adaptor.addChangeListener (this);
    adaptor.getUserInfoById (sharedData->getUserId(), false);

    setSize (400, minHeight);
    updateLoginState();
}

UserProfileLayout::~UserProfileLayout()
{
    // The listener has to be removed while the form still exists, so this comes before the reset.
    loginLayout->removeChangeListener (this);
    loginLayout.reset();
    sharedUserData.removeListener (this);
    adaptor.removeChangeListener (this);
    nameField.removeListener (this);
    loginButton.removeListener (this);
}

// Runs whether or not the page is on screen: a page brought back after a
// login elsewhere must not show the previous user's name or picture.
void UserProfileLayout::updateLoginState()
{
    if (sharedData->isLoggedIn())
    {
        nameField.setEnabled (true);
        // A name being typed is not overwritten by a refresh.
        if (! nameField.hasKeyboardFocus (true))
            nameField.setText (sharedData->getUserName(), true);
        picture.setUserId (sharedData->getUserId());
        loginButton.setButtonText ("Logout");
    }
    else
    {
        nameField.setText ({}, true);
        nameField.setEnabled (false);
        loginButton.setButtonText ("Login");
        picture.setUserId (-1);
        // Dropped at logout, or it would hold back the names in the next user's answer.
        pendingName.reset();
    }
    // Called directly because visibility depends on the login state, and a login or logout alone
    // changes no size.
    resized();
    repaint();
}

void UserProfileLayout::resized()
{
    const int w = getWidth(), h = getHeight();
    if (h < minHeight)
    {
        // setSize calls this method again with the height at its minimum, and that inner call does
        // the layout; hence the return.
        setSize (w, minHeight);
        return;
    }

    const bool loggedIn = sharedData->isLoggedIn();
    // Logged in, the form gets true != true and is hidden while the other children get true !=
    // false and are shown. Logged out, it is the reverse.
    for (auto* child : getChildren())
        child->setVisible (loggedIn != (child == loginLayout.get()));

    if (! loggedIn)
    {
        loginLayout->setBounds (getLocalBounds().withSizeKeepingCentre (400, 200));
        return;
    }

    // The picture is placed first because the button and the name field are measured from it. At a
    // width of 400 it spans x = 10 to 110, the button starts at 266 and is 123 wide, and the name
    // field starts at 220 and is 160 wide.
    const int s = (int) (w * 0.25);
    picture.setBounds (10, 20, s, s);
    loginButton.setBounds (2 * w / 3, picture.getBottom() - 20, w / 3 - 10, 20);
    nameField.setBounds (nameFieldArea());
}

// Beside the "Username" caption that paint draws.
juce::Rectangle<int> UserProfileLayout::nameFieldArea() const
{
    const int d = picture.getRight() + 10;
    return { d + 100, picture.getY(), getWidth() - d - 120, 20 };
}

void UserProfileLayout::paint (juce::Graphics& g)
{
    updateColours();
    g.fillAll (findColour (10000));
    if (! sharedData->isLoggedIn())
        return;

    const int w = getWidth();
    const int d = picture.getRight() + 10, y = picture.getY();
    auto bar = findColour (10020).withRotatedHue (0.1f);
    bar = bar.withBrightness (bar.getBrightness() * 0.8f);
    g.setColour (bar);
    g.fillRect (d, y, w - d - 10, 20);
    g.fillRect (w / 2, y, w / 2 - 10, 20);

    g.setColour (findColour (10006));
    g.setFont (juce::Font (14.0f).withExtraKerningFactor (0.075f));
    g.drawText ("Username", d + 10, y, 100, 20, juce::Justification::centredLeft, true);
}

void UserProfileLayout::buttonClicked (juce::Button* button)
{
    // The button acts only as a logout; logging in is left to the form, which reports through
    // changeListenerCallback.
    if (button != &loginButton || ! sharedData->isLoggedIn())
        return;
    sharedData->logout();
    updateLoginState();
    sendChangeMessage();
}

void UserProfileLayout::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == loginLayout.get())
    {
        // A new login: ask for that user's info.
        adaptor.getUserInfoById (sharedData->getUserId(), false);
        updateLoginState();
        return;
    }
    if (source == &adaptor)
        applyInfoAnswers();
}

void UserProfileLayout::applyInfoAnswers()
{
    const auto answer = UserImageBox::takeUserInfoAnswer (adaptor);
    // The user may have logged out or changed while the request was under way; an answer for
    // anyone but the current user is taken from the cache and dropped.
    if (answer && answer->isAbout (sharedData->getUserId()))
    {
        const auto& tree = answer->tree;
        if (pendingName)
        {
            for (auto key : { "name", "user_name" })
                if (tree.hasProperty (key) && tree[key].toString() == *pendingName)
                    pendingName.reset();
        }

        juce::ValueTree merged ("userData");
        for (int p = 0; p < tree.getNumProperties(); ++p)
        {
            const auto key = tree.getPropertyName (p);
            const auto value = tree[key];
            // With an edit to "New" pending, an answer still naming the user "Old" loses both name
            // keys here, while its other plain values are merged. Objects, arrays, binary data and
            // overlong texts are skipped so that a damaged answer cannot put them into the account
            // data.
            if (isIdentityKey (key) || (pendingName && isNameKey (key)) || value.isObject() || value.isArray()
                || value.isBinaryData() || value.toString().length() > maxMergedLength)
                continue;
            merged.setProperty (key, value, nullptr);
        }
        sharedData->setUserData (merged);
        if (! nameField.hasKeyboardFocus (true))
            nameField.setText (sharedData->getUserName(), true);
    }
    resized();
    repaint();
}

void UserProfileLayout::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&)
{
    // Deferred because a change can arrive in the middle of a series: commitName sets "user_name"
    // and then "name", and between the two the data holds the new and the old name. The page may
    // be gone when the call runs, hence the safe pointer.
    juce::Component::SafePointer<UserProfileLayout> safe (this);
    juce::MessageManager::callAsync ([safe]
    {
        if (safe != nullptr)
            safe->updateLoginState();
    });
}

void UserProfileLayout::textEditorReturnKeyPressed (juce::TextEditor& editor)
{
    if (&editor == &nameField)
        commitName();
}

void UserProfileLayout::textEditorFocusLost (juce::TextEditor& editor)
{
    if (&editor == &nameField)
        commitName();
}

void UserProfileLayout::commitName()
{
    // Logout empties and hides the name field, which can cost it the focus and lead here; without
    // this test the empty text could be stored as the name.
    if (! sharedData->isLoggedIn())
        return;
    const auto text = nameField.getText();
    // Return followed by a focus change arrives twice; by the second time the stored name equals
    // the text and nothing more is sent.
    if (text == sharedData->getUserName())
        return;

    // Stored under both keys: the display name is read from "name" first, so
    // an edit kept only in "user_name" would show the old name again.
    pendingName = text;
    sharedUserData.setProperty ("user_name", text, nullptr);
    sharedUserData.setProperty ("name", text, nullptr);
    // Saved before the request is queued, so the edit is kept locally whatever the service
    // answers.
    sharedData->saveUserData();

    juce::ValueTree userInfo ("userInfo");
    userInfo.setProperty ("name", text, nullptr);
    adaptor.setUserInfo (userInfo, false);
}
