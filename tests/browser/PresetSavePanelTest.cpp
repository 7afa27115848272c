#include <gtest/gtest.h>

#include "browser/PresetSavePanel.h"
#include "browser/UserInfoBox.h"
#include "framework/PresetFiles.h"
#include "services/DownloadCache.h"
#include "services/KovaConstants.h"
#include "services/MySharedData.h"
#include "services/OnlineTestSupport.h"
#include "support/ComponentTestSupport.h"
#include "support/Snapshot.h"
#include "support/TestProcessor.h"

namespace
{
using kova::test::runMessageLoopUntil;

// A processor with two parameters whose values a saved preset must bring back.
class SavingProcessor : public kova::test::PassThroughProcessor
{
public:
    SavingProcessor()
    {
        cutoff.setCurrentAndMaxRange (20.0f, 20000.0f);
        addParam (&cutoff);
        addParam (&drive);
        registerParameters();
    }

    // Members are destroyed after this body has run, so waiting here gives a running preset load
    // up to 6 seconds to finish while cutoff and drive still exist.
    ~SavingProcessor() override
    {
        waitForLoadToFinish (6000);
        shutDown();
    }

    // The name is also the product name written into saved presets and the folder they go to, so
    // presetsFolder() has to use the same text.
    const juce::String getName() const override { return "Save Bench"; }

    MidiParam cutoff { "Cutoff", { 20.0f, 20000.0f } };
    MidiParam drive { "Drive", { 0.0f, 1.0f } };
};

// The processor is a member and the panels are locals of each test, so a panel is gone before the
// processor it points to and before the message list its callback writes to.
class PresetSavePanelTest : public kova::test::OnlineTest
{
protected:
    // The base class goes first, and the desktop folder is then pointed into the test's own folder
    // tree. User data is emptied before logIn() so that properties left from elsewhere cannot
    // affect a panel.
    void SetUp() override
    {
        OnlineTest::SetUp();
        ensureStyleSheet();
        PresetFiles::setDesktopFolderOverride (folders.userRoot().getChildFile ("Desktop"));
        shared->userData.removeAllProperties (nullptr);
        apiUserData = shared->getUserData();
        logIn();
    }

    // Undoes SetUp in reverse, with the base class last. Only userData is emptied, so a test that
    // changes other shared settings has to restore them itself.
    void TearDown() override
    {
        shared->userData.removeAllProperties (nullptr);
        PresetFiles::setDesktopFolderOverride ({});
        OnlineTest::TearDown();
    }

    void logIn()
    {
        // A ValueTree is a handle to shared content, so setting properties through this local
        // changes what the panel sees as the signed-in user.
        auto data = shared->getUserData();
        data.setProperty ("id", 7, nullptr);
        data.setProperty ("userId", 7, nullptr);
        data.setProperty ("email", "ann@example.com", nullptr);
        data.setProperty ("name", "Ann Vale", nullptr);
        data.setProperty ("headline", "Sound designer", nullptr);
    }

    std::unique_ptr<PresetSavePanel> makePanel()
    {
        auto panel = std::make_unique<PresetSavePanel> (&processor);
        // Messages are collected instead of shown, so a test can check the wording of a refusal.
        // The callback captures the fixture, which must outlive the panel.
        panel->showMessage = [this] (const juce::String& text) { panelMessages.add (text); };
        // Besides placing the fields, resized() brings the save button in line with the sign-in
        // state, which is why it is also called after signing in with a panel already open.
        panel->resized();
        return panel;
    }

    juce::File presetsFolder() const { return userPresetsFolder().getChildFile ("Save Bench"); }

    // The search starts one level above the user data folder and goes through all its subfolders,
    // so a preset written outside the presets folder but under that parent is found too.
    juce::Array<juce::File> savedFiles() const
    {
        juce::Array<juce::File> found;
        userDataFolder().getParentDirectory().findChildFiles (found, juce::File::findFiles, true, "*.fx");
        return found;
    }

    // Waiting for the processor's requests to finish first makes the count final: an empty result
    // means that nothing was sent, not that it is still on its way.
    std::vector<kova::test::StandInService::Received> uploads()
    {
        waitUntilIdle (processor.getApi());
        return service->receivedAt ("presets/upload_preset/");
    }

    std::shared_ptr<MySharedData> shared = getSharedData();
    SavingProcessor processor;
    juce::StringArray panelMessages;
};
} // namespace

TEST_F (PresetSavePanelTest, ANewPanelOffersTheProcessorsPresetAndKeepsSharingOff)
{
    processor.meta.setProperty ("name", "Glass Keys", nullptr);
    processor.meta.setProperty ("tags", "keys,bright", nullptr);
    auto panel = makePanel();
    EXPECT_EQ (panel->getTitleEditor().getText(), "Glass Keys");
    EXPECT_EQ (panel->getTagsEditor().getText(), "keys,bright");
    EXPECT_EQ (panel->getCommentsEditor().getText(), "");
    EXPECT_EQ (panel->getCommentsEditor().getTextToShowWhenEmpty(), "comments") << "a placeholder, not text";
    EXPECT_EQ (panel->getPackBox().getText(), "User");
    EXPECT_FALSE (panel->getPackBox().isEnabled()) << "only staff file into other packs";
    EXPECT_EQ (panel->getBounds(), juce::Rectangle<int> (0, 0, 300, 420));
    EXPECT_TRUE (panel->getShareToggle().isVisible());
    EXPECT_FALSE (panel->getShareToggle().getToggleState()) << "sharing is the user's choice";
    EXPECT_TRUE (panel->getSaveButton().isEnabled());
    EXPECT_EQ (panel->getUserBox().getNameField().getText(), "Ann Vale");
    // 10 pixels are left on both sides (300 - 20 = 280), and the box ends at 316 + 100 = 416, 4
    // above the panel's bottom.
    EXPECT_EQ (panel->getUserBox().getBounds(), juce::Rectangle<int> (10, 316, 280, 100));

    SavingProcessor blank;
    PresetSavePanel unnamed (&blank);
    // What belongs in each field shows as a placeholder: none of it is
    // text that a save would store.
    EXPECT_EQ (unnamed.getTitleEditor().getText(), "");
    EXPECT_EQ (unnamed.getTitleEditor().getTextToShowWhenEmpty(), "name");
    EXPECT_EQ (unnamed.getTagsEditor().getText(), "");
    EXPECT_EQ (unnamed.getTagsEditor().getTextToShowWhenEmpty(), "tags");
    EXPECT_EQ (unnamed.getCommentsEditor().getText(), "");
}

// Saving needs a signed-in user: signed out, the save button is disabled and
// says so, and nothing is saved; signed in again, it reads "save".
TEST_F (PresetSavePanelTest, ASignedOutUserIsToldToSignInToSave)
{
    shared->userData.removeAllProperties (nullptr);
    ASSERT_FALSE (shared->isLoggedIn());
    const auto before = savedFiles().size();
    auto panel = makePanel();
    // The title is a valid one, so a refusal can only come from the missing sign-in and not from
    // the name check.
    panel->getTitleEditor().setText ("Night Drive", false);
    EXPECT_FALSE (panel->getSaveButton().isEnabled());
    EXPECT_EQ (panel->getSaveButton().getButtonText(), "Sign in to save presets");
    EXPECT_TRUE (panel->getSaveButton().getTooltip().startsWith ("Sign in to save presets"));
    EXPECT_FALSE (panel->save());
    EXPECT_EQ (savedFiles().size(), before);
    EXPECT_TRUE (panel->isVisible());

    // The button's text is drawn, not only set: the strip it sits in differs
    // from the plain background beside the fields.
    const auto image = kova::test::snapshot (*panel, "signed_out");
    const auto button = panel->getSaveButton().getBounds();
    int textPixels = 0;
    // The reference pixel lies 3 pixels inside the button's left edge, on the same line as the
    // scan. The scan leaves out 20 pixels at each end, so the button's border cannot be counted as
    // text.
    const auto base = image.getPixelAt (button.getX() + 3, button.getCentreY());
    for (int x = button.getX() + 20; x < button.getRight() - 20; ++x)
        textPixels += std::abs (image.getPixelAt (x, button.getCentreY()).getBrightness() - base.getBrightness()) > 0.1f ? 1 : 0;
    EXPECT_GT (textPixels, 10) << "the sign-in text is painted on the button";

    logIn();
    // The open panel does not have to be rebuilt: this call makes it pick up the new sign-in
    // state.
    panel->resized();
    EXPECT_TRUE (panel->getSaveButton().isEnabled());
    EXPECT_EQ (panel->getSaveButton().getButtonText(), "save");
    EXPECT_TRUE (panel->save());
}

TEST_F (PresetSavePanelTest, SavingWritesAPresetThatLoadsBackAndSendsNothingUnlessShared)
{
    processor.cutoff.setPlainValue (1234.0f);
    processor.drive.setPlainValue (0.25f);
    auto panel = makePanel();
    // The title is tidied before it is stored: the underscore becomes a space and each word gets a
    // capital, so both the file and its name property read "Deep Bass Wobble".
    panel->getTitleEditor().setText ("deep_bass wobble", false);
    // "a" and "x" are dropped as single characters and "bass" loses its spaces, while the quoted
    // tag keeps its comma and its quotes.
    panel->getTagsEditor().setText ("a, bass ,pad,x,\"lo, fi\"", false);
    panel->getCommentsEditor().setText ("Warm sub with a slow wobble.\nMod wheel opens it.", false);
    ASSERT_TRUE (panel->save());
    EXPECT_FALSE (panel->isVisible()) << "the panel closes after a save";
    EXPECT_TRUE (panelMessages.isEmpty());

    const auto file = presetsFolder().getChildFile ("User/Deep Bass Wobble.fx");
    ASSERT_TRUE (file.existsAsFile());
    const auto tree = PresetFiles::readPresetFile (file);
    EXPECT_EQ (tree["name"].toString(), "Deep Bass Wobble");
    EXPECT_EQ (tree["preset_name"].toString(), "Deep Bass Wobble");
    EXPECT_EQ (tree["tags"].toString(), "bass,pad,\"lo, fi\"");
    EXPECT_EQ (tree["comments"].toString(), "Warm sub with a slow wobble.\nMod wheel opens it.");
    EXPECT_EQ (tree["pack"].toString(), "User");
    EXPECT_EQ (tree["product_name"].toString(), "Save Bench");

    // A second processor never had these values set, so finding them there shows that they came
    // from the file.
    SavingProcessor other;
    other.loadPreset ("Deep Bass Wobble", true);
    // The preset arrives while the message loop runs, so cutoff is polled until it is within 0.5
    // of 1234. Drive is read only after the whole load has ended, as one parameter may change
    // before the other.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return std::abs (other.cutoff.getPlainValue() - 1234.0f) < 0.5f; }));
    ASSERT_TRUE (other.waitForLoadToFinish (5000));
    EXPECT_NEAR (other.drive.getPlainValue(), 0.25f, 1.0e-4f);
    EXPECT_EQ (other.getPresetName(), "Deep Bass Wobble");

    EXPECT_TRUE (uploads().empty()) << "sharing was off";
}

TEST_F (PresetSavePanelTest, ASharedSaveUploadsOnceWithThePresetsFields)
{
    // The meta describes an existing preset that belongs to the signed-in user, 7. Changing the
    // title must still make a new preset, so its id, pack_id and userId may not reach the upload.
    processor.meta.setProperty ("name", "Old Lead", nullptr);
    processor.meta.setProperty ("id", 55, nullptr);
    processor.meta.setProperty ("pack_id", 3, nullptr);
    processor.meta.setProperty ("userId", 7, nullptr);
    auto panel = makePanel();
    panel->getTitleEditor().setText ("New Lead", false);
    panel->getTagsEditor().setText ("lead, mono", false);
    panel->getCommentsEditor().setText ("Bright", false);
    panel->getShareToggle().setToggleState (true, juce::sendNotificationSync);
    ASSERT_TRUE (panel->save());

    // This waits for the first upload to arrive; uploads() then waits until no request is running,
    // so a second one would be seen and break the count of 1.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return service->receivedAt ("presets/upload_preset/").size() >= 1; }));
    const auto sent = uploads();
    ASSERT_EQ (sent.size(), 1u);
    const auto& upload = sent[0];
    EXPECT_EQ (upload.field ("name"), "New Lead");
    EXPECT_EQ (upload.field ("preset_name"), "New Lead");
    EXPECT_EQ (upload.field ("tags"), "lead,mono");
    EXPECT_EQ (upload.field ("comments"), "Bright");
    EXPECT_EQ (upload.field ("pack"), "User");
    EXPECT_EQ (upload.field ("product_name"), "Save Bench");
    EXPECT_EQ (upload.field ("user_email"), "ann@example.com");
    EXPECT_TRUE (upload.field ("product_version").containsChar ('.'));
    const auto names = upload.fieldNames();
    for (auto gone : { "id", "pack_id", "userId", "AssetId", "state", "owned" })
        EXPECT_FALSE (names.contains (gone)) << gone << ": a renamed preset is a new one";
    ASSERT_EQ (upload.files.size(), 1u);
    EXPECT_EQ (upload.files[0].first, "preset_file");
    const auto file = presetsFolder().getChildFile ("User/New Lead.fx");
    // The service must receive the same text that was written to disk.
    EXPECT_EQ (upload.fileContents.at ("preset_file"), file.loadFileAsString());

    // Saving again under the same name keeps the record's id.
    service->reset();
    processor.meta.setProperty ("id", 56, nullptr);
    // The title is left as the panel filled it from the processor, so the name is unchanged and
    // the id of 56 goes along.
    auto again = makePanel();
    again->getShareToggle().setToggleState (true, juce::sendNotificationSync);
    ASSERT_TRUE (again->save());
    ASSERT_TRUE (runMessageLoopUntil ([&] { return service->receivedAt ("presets/upload_preset/").size() >= 1; }));
    EXPECT_EQ (uploads()[0].field ("id"), "56");
}

TEST_F (PresetSavePanelTest, BadNamesAreRefusedOrKeptInsideThePresetsFolder)
{
    struct Case { juce::String title; bool saved; };
    // Blank titles and the placeholder word "name" are refused. Titles with path parts or far too
    // many characters are saved, but under a file name that stays in the User folder; the long one
    // has 4 * 2000 = 8000 characters.
    const Case cases[] = {
        { "name", false },
        { "", false },
        { "   ", false },
        { "..", true },
        { "../../../escape", true },
        { "a/b\\c:d", true },
        { juce::String::repeatedString ("Long", 2000), true },
        { juce::String::fromUTF8 ("\xff\xfe bad \xc3", 7), true },
        { juce::CharPointer_UTF8 ("Caf\xc3\xa9 \xe2\x99\xab"), true },
    };
    for (const auto& c : cases)
    {
        panelMessages.clear();
        // Files from earlier cases stay on disk, so a refusal is checked against the count at the
        // start of its own round.
        const auto before = savedFiles().size();
        auto panel = makePanel();
        panel->getTitleEditor().setText (c.title, false);
        // Sharing is on for the refused titles too, so the total at the end also shows that a
        // refused save sends nothing. No notification is needed, as save() goes by the toggle's
        // state.
        panel->getShareToggle().setToggleState (true, juce::dontSendNotification);
        // Cuts the 8000-character title down for failure messages.
        const auto label = c.title.substring (0, 30);
        EXPECT_EQ (panel->save(), c.saved) << label;
        if (! c.saved)
        {
            EXPECT_TRUE (panelMessages.contains ("You must name the preset")) << label;
            EXPECT_TRUE (panel->isVisible()) << label;
            EXPECT_EQ (savedFiles().size(), before) << label;
        }
        for (const auto& file : savedFiles())
        {
            EXPECT_TRUE (file.isAChildOf (presetsFolder().getChildFile ("User"))) << file.getFullPathName();
            // 255 bytes is the usual file system limit for one name. It is counted in UTF-8 bytes
            // because accented letters and symbols take more than one.
            EXPECT_LE (file.getFileName().getNumBytesAsUTF8(), 255u);
        }
    }
    EXPECT_FALSE (userDataFolder().getParentDirectory().getChildFile ("escape.fx").exists());
    // One upload per saved preset, each with its file.
    const auto sent = uploads();
    // Nine titles less the three refused ones make six.
    EXPECT_EQ (sent.size(), 6u);
    for (const auto& upload : sent)
        EXPECT_EQ (upload.files.size(), 1u);
}

TEST_F (PresetSavePanelTest, NobodyLoggedInMeansNoSave)
{
    shared->userData.removeAllProperties (nullptr);
    auto panel = makePanel();
    EXPECT_FALSE (panel->getSaveButton().isEnabled());
    EXPECT_FALSE (panel->getShareToggle().isEnabled());
    panel->getTitleEditor().setText ("Lonely", false);
    EXPECT_FALSE (panel->save());
    // This expects no .fx file at all, so it relies on the test starting with none in its folders.
    EXPECT_TRUE (savedFiles().isEmpty());
}

TEST_F (PresetSavePanelTest, StaffCanFileIntoAnotherPack)
{
    // The setting holds the ending of an email address, and the address set next matches it. Both
    // must be in place before the panel is made for the pack box to be enabled.
    shared->getSettings (MySharedData::productSettingsName).setProperty (MySharedData::staffIdentitiesKey, "@quillon.example", nullptr);
    shared->userData.setProperty ("email", "dev@quillon.example", nullptr);
    processor.meta.setProperty ("pack", "Factory Leads", nullptr);
    auto panel = makePanel();
    EXPECT_TRUE (panel->getPackBox().isEnabled());
    EXPECT_EQ (panel->getPackBox().getText(), "Factory Leads");
    panel->getTitleEditor().setText ("Saw Stack", false);
    ASSERT_TRUE (panel->save());
    // The pack name is the folder name, so the file lands beside the User folder and not in it.
    EXPECT_TRUE (presetsFolder().getChildFile ("Factory Leads/Saw Stack.fx").existsAsFile());
    // The fixture's clean-up covers user data only, so this product setting is taken out here to
    // keep later tests from seeing staff rights.
    shared->getSettings (MySharedData::productSettingsName).removeProperty (MySharedData::staffIdentitiesKey, nullptr);
}

TEST_F (PresetSavePanelTest, TagsAreTrimmedAndShortOnesDropped)
{
    // A tag needs at least two characters after trimming, and empty ones between commas vanish.
    // Quotes are kept around a tag with a comma, so the stored text can be split into the same
    // tags again.
    const std::pair<const char*, const char*> cases[] = {
        { "a, bass ,pad,x", "bass,pad" },
        { "", "" },
        { ",,, ,", "" },
        { "\"dark, wide\",pad", "\"dark, wide\",pad" },
        { "  ambient  ", "ambient" },
    };
    for (auto [typed, stored] : cases)
        EXPECT_EQ (PresetSavePanel::cleanTags (typed), stored) << typed;
}

TEST_F (PresetSavePanelTest, SnapshotOfTheSavePanel)
{
    processor.meta.setProperty ("name", "Midnight Choir", nullptr);
    processor.meta.setProperty ("tags", "pad,vocal,evolving", nullptr);
    processor.meta.setProperty ("comments", "Slow formant sweep on the mod wheel; aftertouch adds air.", nullptr);
    auto panel = makePanel();
    panel->getShareToggle().setToggleState (true, juce::dontSendNotification);
    const auto image = kova::test::snapshot (*panel);
    ASSERT_EQ (image.getWidth(), 300);
    // The page background and the user box differ, and the title field shows text.
    const auto background = image.getPixelAt (150, 5);
    const auto userBox = image.getPixelAt (200, 400);
    EXPECT_NE (background, userBox);
    bool textInTitle = false;
    // Looks for one pixel that differs clearly from the pixel at (280, 40), at the same height but
    // far to the right of the short title. Both loops stop at the first hit.
    for (int x = 12; x < 120 && ! textInTitle; ++x)
        for (int y = 32; y < 48 && ! textInTitle; ++y)
            textInTitle = std::abs (image.getPixelAt (x, y).getBrightness() - image.getPixelAt (280, 40).getBrightness()) > 0.3f;
    EXPECT_TRUE (textInTitle);
}
