/*
 * Shows a user's name, headline and web address beside the picture and passes on the owner's
 * edits. The constructor queues the info request, and the matching answer goes through
 * changeListenerCallback to applyUserInfo, which fills the fields and records their texts as
 * committed. Return and loss of focus both end in commit, which compares against those records, so
 * pressing Return and then leaving the field sends an edit once. The picture has a client of its
 * own, so neither takes the other's info answers.
 */
#include "browser/UserInfoBox.h"

#include "services/AccountFields.h"
#include "services/MySharedData.h"
#include "services/OutsideInt.h"

namespace
{
juce::String shownText (const juce::ValueTree& tree, const juce::Identifier& key)
{
    // A missing property is void and shows as "-", while an empty string stays empty. A text of
    // 300 characters is cut to its first 256.
    const auto value = tree.getProperty (key);
    // Objects and arrays from a damaged answer show as missing.
    if (value.isVoid() || value.isObject() || value.isArray() || value.isBinaryData())
        return "-";
    return value.toString().substring (0, UserInfoBox::maxShownLength);
}
} // namespace

UserInfoBox::UserInfoBox (int userId) : requestedUserId (userId)
{
    picture.setUserId (userId);
    addAndMakeVisible (picture);
    for (auto* field : { &nameField, &headlineField, &urlField })
    {
        addAndMakeVisible (*field);
        field->setTextToShowWhenEmpty ({}, findColour (10006).withAlpha (0.5f));
        field->setText ({}, false);
        field->setColour (juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
        field->setColour (juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
        field->addListener (this);
    }
    setAlwaysOnTop (true);
    toFront (false);
    adaptor.addChangeListener (this);
    adaptor.getUserInfoById (userId, false);
    setVisible (true);
    // No info has arrived yet, so no user matches and the fields start disabled.
    updateEditable();
}

UserInfoBox::~UserInfoBox()
{
    adaptor.removeChangeListener (this);
    for (auto* field : { &nameField, &headlineField, &urlField })
        field->removeListener (this);
}

void UserInfoBox::paint (juce::Graphics& g)
{
    updateColours();
    g.fillAll (findColour (10001));
}

void UserInfoBox::resized()
{
    const int w = getWidth(), h = getHeight();
    // With a height of 100 and a width of 300 the picture is 92 square at (4, 4); the fields start
    // at x = 100, are 195 wide and sit at y = 4, 29 and 54. Below a height of 90 there is room for
    // one line, so only the picture and the name are placed.
    if (h >= 90)
    {
        picture.setBounds (4, 4, h - 8, h - 8);
        const int x = picture.getRight() + 4, fw = w - picture.getRight() - 9;
        nameField.setBounds (x, picture.getY(), fw, 20);
        headlineField.setBounds (x, picture.getY() + 25, fw, 20);
        urlField.setBounds (x, picture.getY() + 50, fw, 20);
        urlField.setVisible (false);
    }
    else
    {
        picture.setBounds (0, 0, h, h);
        nameField.setBounds (picture.getRight() + 4, 4, w - picture.getRight() - 8, h - 8);
    }
}

void UserInfoBox::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // An answer for another user than the one asked for is not this box's.
    const auto answer = UserImageBox::takeUserInfoAnswer (adaptor);
    if (answer && answer->isAbout (requestedUserId))
        applyUserInfo (answer->tree);
    else
        repaint();
}

void UserInfoBox::applyUserInfo (const juce::ValueTree& tree)
{
    // A ValueTree is a reference to shared data; the copy keeps later changes to the caller's tree
    // out of this box.
    info = tree.createCopy();
    nameField.setText (shownText (tree, tree.hasProperty ("label_name") ? "label_name" : "name"), true);
    headlineField.setText (shownText (tree, "headline"), true);
    urlField.setText (shownText (tree, "url"), true);
    // Read back from the fields rather than the answer, because commit compares what is shown: a
    // "-" or a shortened text must not count as an edit.
    committedTexts = { nameField.getText(), headlineField.getText(), urlField.getText() };
    picture.setUserId (OutsideInt::within (tree.getProperty ("id", -1), -1));
    updateEditable();
}

void UserInfoBox::updateEditable()
{
    const int me = sharedData->getUserId();
    const int shown = OutsideInt::within (info.getProperty ("userId", -1), -1);
    // Two ids of -1 mean that neither side names a user, which must not count as a match.
    const bool editable = me == shown && me != -1;
    for (auto* field : { &nameField, &headlineField, &urlField })
        field->setEnabled (editable);
    // Visitors don't see an empty field, but the owner does and can fill it in. The texts are read
    // here, so this has to run after they are set.
    headlineField.setVisible (editable || headlineField.getText().isNotEmpty());
    urlField.setVisible (editable || urlField.getText().isNotEmpty());
}

void UserInfoBox::textEditorReturnKeyPressed (juce::TextEditor& editor)
{
    commit (editor);
}

void UserInfoBox::textEditorFocusLost (juce::TextEditor& editor)
{
    commit (editor);
}

void UserInfoBox::commit (juce::TextEditor& editor)
{
    // Only the logged-in user's own box sends anything, and only a change.
    if (! editor.isEnabled())
        return;
    // The index serves committedTexts and both key tables below, so all must keep the order name,
    // headline, address. An edited headline is stored as "userHeadline" but sent as "headline".
    const int index = &editor == &nameField ? 0 : &editor == &headlineField ? 1 : 2;
    const auto text = editor.getText();
    if (text == committedTexts[index])
        return;

    static const char* const userDataKeys[] = { "user_name", "userHeadline", "userURL" };
    static const char* const infoKeys[] = { "name", "headline", "url" };
    // What the account keeps has a form; a text that does not fit it stays
    // in the field for the user to mend, and is neither kept nor sent.
    if (! AccountFields::isAcceptable (userDataKeys[index], text))
    {
        API_Adaptor::showMessage (index == 2 ? "A web address starts with http:// or https://"
                                             : "This text is too long or holds characters that cannot be kept.");
        return;
    }
    // Recorded only once the text is accepted, so a refused one is checked again at the next
    // commit.
    committedTexts.set (index, text);

    auto userData = sharedData->getUserData();
    userData.setProperty (userDataKeys[index], text, nullptr);
    // The display name is read from "name" first: the edit must show there too.
    if (index == 0)
        userData.setProperty ("name", text, nullptr);
    sharedData->saveUserData();

    // Carries just the edited field, so the request says nothing about the other two.
    juce::ValueTree userInfo ("userInfo");
    userInfo.setProperty (infoKeys[index], text, nullptr);
    adaptor.setUserInfo (userInfo, false);
}
