/*
 * Tests the profile side of the browser: turning a chosen file into an 80 x 80 picture, storing,
 * uploading and downloading it, editing the name and headline, and switching between login and
 * profile. The components talk to a local test service through their own API_Adaptor and share one
 * MySharedData, whose userData says who is logged in. Tests therefore log in and set the service's
 * answers before they build a component, then let its adaptor settle before they look. Many cases
 * send malformed files, addresses or answers and check that the stored state stays as it was.
 */
#include <gtest/gtest.h>

#include "browser/LoginLayout.h"
#include "browser/ProfilePicture.h"
#include "browser/UserImageBox.h"
#include "browser/UserInfoBox.h"
#include "browser/UserProfileLayout.h"
#include "services/DownloadCache.h"
#include "services/KovaConstants.h"
#include "services/MySharedData.h"
#include "services/OnlineTestSupport.h"
#include "support/ComponentTestSupport.h"
#include "support/Snapshot.h"

namespace
{
using kova::test::runMessageLoopUntil;

// Far enough apart to survive JPEG and scaling: left and middle differ by 160 in red, middle and
// right by 128 in blue, both well above the default tolerance of near().
const juce::Colour leftBand { 0xffd03030 }, middleBand { 0xff30b050 }, rightBand { 0xff3040d0 };

// A 400 x 300 picture whose outer 50-pixel bands differ from its middle:
// the centred square keeps only the middle.
juce::Image bandedPicture (int width = 400, int height = 300)
{
    juce::Image image (juce::Image::RGB, width, height, true);
    juce::Graphics g (image);
    g.fillAll (middleBand);
    // With the default size the band is (400 - 300) / 2 = 50 pixels. A square picture has bands of
    // 0 and is the middle colour throughout.
    const int band = (width - height) / 2;
    g.setColour (leftBand);
    g.fillRect (0, 0, band, height);
    g.setColour (rightBand);
    g.fillRect (width - band, 0, band, height);
    return image;
}

juce::File userProfileWritePng (const juce::File& file, const juce::Image& image)
{
    // FileOutputStream appends to a file that exists, so an old one has to go first. The stream
    // closes when the function returns, before the caller reads the file.
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
    return file;
}

// Compares each colour channel on its own and ignores alpha. A tolerance is needed because JPEG
// and rescaling shift colours slightly.
bool near (juce::Colour a, juce::Colour b, int tolerance = 40)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
        && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}

juce::var user (int id, const juce::String& email, const juce::String& name, const juce::String& headline)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("id", id);
    object->setProperty ("userId", id);
    object->setProperty ("email", email);
    object->setProperty ("name", name);
    object->setProperty ("headline", headline);
    object->setProperty ("url", "https://" + name.removeCharacters (" ").toLowerCase() + ".example");
    return juce::var (object);
}

struct UserProfileChangeCounter : juce::ChangeListener
{
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
    int count = 0;
};

// Starts each test with nobody logged in and with users 7 and 9 known to the service. The user is
// cleared both before and after, because the shared data can outlive a test and would carry a
// login into the next one.
class ProfileTest : public kova::test::OnlineTest
{
protected:
    void SetUp() override
    {
        OnlineTest::SetUp();
        ensureStyleSheet();
        clearUser();
        apiUserData = shared->getUserData();
        service->keepProfiles ({ user (7, "ann@example.com", "Ann Vale", "Sound designer"),
                                 user (9, "nine@example.com", "Nine", "Bass music") });
    }

    void TearDown() override
    {
        clearUser();
        OnlineTest::TearDown();
    }

    // Empties the tree in place instead of assigning a new one, so everyone holding a handle to it
    // sees the change.
    void clearUser()
    {
        shared->userData.removeAllProperties (nullptr);
        shared->userData.removeAllChildren (nullptr);
    }

    // Writes straight into the shared tree, with no request to the service. It sets no headline,
    // so a headline found there later must have come from somewhere else.
    void logInAsAnn()
    {
        auto data = shared->getUserData();
        data.setProperty ("id", 7, nullptr);
        data.setProperty ("userId", 7, nullptr);
        data.setProperty ("email", "ann@example.com", nullptr);
        data.setProperty ("name", "Ann Vale", nullptr);
    }

    // Waits until the client has sent everything and its answers were handled.
    static bool settle (API_Adaptor& client)
    {
        // Idle means the requests are through, but their results may still be queued for the
        // message thread; the short run of the loop delivers them. The result is returned so that
        // callers can assert on it.
        const bool idle = waitUntilIdle (client);
        kova::test::runMessageLoop (30);
        return idle;
    }

    // Taken when the fixture is constructed, so it is there before SetUp uses it, and held until
    // after TearDown.
    std::shared_ptr<MySharedData> shared = getSharedData();
};
} // namespace

//==============================================================================
TEST (ProfilePicture, TheCentredSquareIsKeptAndReducedTo80Pixels)
{
    // The square kept is x = 50 to 350, scaled by 300 / 80 = 3.75. Thumbnail column 1 comes from
    // about x = 54 and column 78 from about x = 343, both in the middle colour; squeezing the
    // whole width instead would put column 1 in the left band.
    const auto thumbnail = ProfilePicture::squareThumbnail (bandedPicture());
    ASSERT_EQ (thumbnail.getWidth(), 80);
    ASSERT_EQ (thumbnail.getHeight(), 80);
    for (auto [x, y] : { std::pair { 1, 1 }, { 78, 40 }, { 40, 40 }, { 1, 78 }, { 78, 78 } })
        EXPECT_TRUE (near (thumbnail.getPixelAt (x, y), middleBand)) << x << "," << y;

    const auto tall = ProfilePicture::squareThumbnail (bandedPicture (300, 400).rescaled (300, 400));
    EXPECT_EQ (tall.getBounds(), juce::Rectangle<int> (0, 0, 80, 80));
}

TEST (ProfilePicture, HostileFilesAreNeverDecoded)
{
    kova::test::ScopedDataFolders folders;
    const auto dir = folders.userRoot();
    dir.createDirectory();

    // Encoded in memory so that the cases below can cut, patch and rename the same bytes.
    juce::MemoryOutputStream pngBytes;
    juce::PNGImageFormat().writeImageToStream (bandedPicture (40, 30), pngBytes);
    juce::MemoryBlock png (pngBytes.getData(), pngBytes.getDataSize());
    EXPECT_EQ (ProfilePicture::declaredSize (png), juce::Rectangle<int> (40, 30));

    // A tiny file that declares a picture of 100000 x 100000 pixels.
    auto bomb = png;
    // In a PNG the width is stored at byte 16 and the height at byte 20, each as four bytes with
    // the highest first. 01 86 a0 is 65536 + 34304 + 160 = 100000; the highest byte is already 0
    // in a small picture. No pixel data is added, so the file stays tiny.
    for (int i : { 16, 20 })
    {
        static_cast<juce::uint8*> (bomb.getData())[i + 1] = 0x01;
        static_cast<juce::uint8*> (bomb.getData())[i + 2] = 0x86;
        static_cast<juce::uint8*> (bomb.getData())[i + 3] = 0xa0;
    }
    EXPECT_EQ (ProfilePicture::declaredSize (bomb), juce::Rectangle<int> (100000, 100000));

    // A JPEG keeps its size in a frame segment rather than at a fixed place, so declaredSize needs
    // a second way to find it.
    juce::MemoryOutputStream jpegBytes;
    juce::JPEGImageFormat().writeImageToStream (bandedPicture (40, 30), jpegBytes);
    juce::MemoryBlock jpeg (jpegBytes.getData(), jpegBytes.getDataSize());
    EXPECT_EQ (ProfilePicture::declaredSize (jpeg), juce::Rectangle<int> (40, 30));

    // Both name and content have to fit: PNG bytes under .jpeg are accepted, the same bytes under
    // .gif are not. Files that are cut short must be refused too, even when only the last 10 bytes
    // of a JPEG are gone.
    struct Case { const char* name; juce::MemoryBlock bytes; bool usable; };
    const Case cases[] = {
        { "good.png", png, true },
        { "good.jpg", jpeg, true },
        { "png named.jpeg", png, true },
        { "empty.jpg", {}, false },
        { "text.png", juce::MemoryBlock ("hello, not a picture", 20), false },
        { "cut short.png", juce::MemoryBlock (png.getData(), png.getSize() / 2), false },
        { "cut short.jpg", juce::MemoryBlock (jpeg.getData(), jpeg.getSize() - 10), false },
        { "bomb.png", bomb, false },
        { "picture.gif", png, false },
        { "header only.jpg", juce::MemoryBlock ("\xff\xd8\xff\xd9", 4), false },
    };
    for (const auto& c : cases)
    {
        const auto file = dir.getChildFile (c.name);
        file.replaceWithData (c.bytes.getData(), c.bytes.getSize());
        const auto image = ProfilePicture::load (file);
        EXPECT_EQ (image.isValid(), c.usable) << c.name;
        if (c.usable)
        {
            EXPECT_EQ (image.getBounds(), juce::Rectangle<int> (0, 0, 40, 30)) << c.name;
        }
    }
    EXPECT_FALSE (ProfilePicture::load (dir).isValid()) << "a folder";
    EXPECT_FALSE (ProfilePicture::load (dir.getChildFile ("missing.png")).isValid());

    // The fixed seed gives the same 200 files on each run, so a failing round can be repeated.
    juce::Random random (55);
    for (int round = 0; round < 200; ++round)
    {
        juce::MemoryBlock noise ((size_t) random.nextInt (300));
        random.fillBitsRandomly (noise.getData(), noise.getSize());
        // Half of the longer blocks get the real 8-byte PNG signature, which takes them past a
        // check of the first bytes and into the parsing of the header.
        if (noise.getSize() > 8 && round % 2 == 0)
            noise.copyFrom (png.getData(), 0, 8);
        // The result does not matter here; the call only has to cope with noise of 0 to 299 bytes
        // without reading past its end.
        ProfilePicture::declaredSize (noise);
        const auto file = dir.getChildFile ("noise.png");
        file.replaceWithData (noise.getData(), noise.getSize());
        EXPECT_FALSE (ProfilePicture::load (file).isValid()) << round;
    }
}

//==============================================================================
TEST_F (ProfileTest, APictureIsCroppedStoredUploadedAndShownToOthers)
{
    logInAsAnn();
    UserProfileLayout page;
    page.setSize (600, 300);
    auto& box = page.getPicture();
    ASSERT_EQ (box.getShownUserId(), 7);

    const auto source = userProfileWritePng (folders.userRoot().getChildFile ("holiday.png"), bandedPicture());
    int dialogs = 0;
    // Replaces the file dialog and answers at once, so the picture is already processed when
    // dragOn returns.
    box.chooseFile = [&] (std::function<void (const juce::File&)> done) { ++dialogs; done (source); };
    // A drag that ends where it began is a click.
    kova::test::dragOn (box, { 5.0f, 5.0f }, { 5.0f, 5.0f });
    ASSERT_EQ (dialogs, 1);

    // Stored: the 80 x 80 middle square, shown at once.
    const auto stored = box.getProfileImageFile();
    // The stored name is fixed and ends in .jpeg although the source was a PNG, so the picture is
    // re-encoded rather than copied.
    EXPECT_EQ (stored, settingsFolder().getChildFile ("Profile Image.jpeg"));
    const auto storedImage = ProfilePicture::load (stored);
    ASSERT_TRUE (storedImage.isValid());
    EXPECT_EQ (storedImage.getBounds(), juce::Rectangle<int> (0, 0, 80, 80));
    // Columns 2 and 77 lie close to the sides, where the outer colours would show if the picture
    // had been squeezed instead of cropped.
    EXPECT_TRUE (near (storedImage.getPixelAt (2, 40), middleBand));
    EXPECT_TRUE (near (storedImage.getPixelAt (77, 40), middleBand));
    EXPECT_EQ (box.getImage().getBounds(), juce::Rectangle<int> (0, 0, 80, 80));

    // Uploaded once, as the stored file, with the user's address.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return service->receivedAt ("registration/upload_profile_image/").size() >= 1; }));
    const auto uploads = service->receivedAt ("registration/upload_profile_image/");
    ASSERT_EQ (uploads.size(), 1u);
    EXPECT_EQ (uploads[0].field ("user_email"), "ann@example.com");
    ASSERT_EQ (uploads[0].files.size(), 1u);
    EXPECT_EQ (uploads[0].files[0].first, "profile_image");
    EXPECT_EQ (uploads[0].files[0].second, "image/jpeg");
    ASSERT_TRUE (runMessageLoopUntil ([&] { return shownMessages().contains ("Profile Updated"); }));

    // Another box of the same user fetches the picture the service now holds.
    UserImageBox other;
    other.setSize (80, 80);
    // Going through -1, the id shown when nobody is logged in, makes the next call a change of
    // user whatever id a new box starts with.
    other.setUserId (-1);
    other.setUserId (7);
    ASSERT_TRUE (runMessageLoopUntil ([&]
    {
        return other.getImage().getWidth() == 80 && near (other.getImage().getPixelAt (40, 40), middleBand);
    }));
    const auto downloaded = other.getImage();
    // A tighter tolerance than usual, since both pictures come from the same stored JPEG and
    // should differ by little more than another decoding.
    for (auto [x, y] : { std::pair { 2, 2 }, { 77, 40 }, { 40, 77 } })
        EXPECT_TRUE (near (downloaded.getPixelAt (x, y), storedImage.getPixelAt (x, y), 12)) << x << "," << y;

    // The box draws it.
    juce::Image drawn (juce::Image::ARGB, 80, 80, true);
    {
        // The inner scope ends the drawing before the pixels are read.
        juce::Graphics g (drawn);
        other.paintEntireComponent (g, true);
    }
    EXPECT_TRUE (near (drawn.getPixelAt (40, 40), middleBand));
}

TEST_F (ProfileTest, OnlyThePicturesOwnUserOpensTheDialog)
{
    logInAsAnn();
    UserImageBox box;
    box.setSize (80, 80);
    int dialogs = 0;
    // Counts the dialogs but never calls back, as if the dialog stayed open.
    box.chooseFile = [&] (std::function<void (const juce::File&)>) { ++dialogs; };

    box.setUserId (9);
    kova::test::dragOn (box, { 5.0f, 5.0f }, { 5.0f, 5.0f });
    EXPECT_EQ (dialogs, 0) << "another user's picture";

    box.setUserId (7);
    // The box still shows user 7, but the account no longer has a userId to match it. Putting it
    // back below makes the same click work, which shows that the comparison is made at the time of
    // the click.
    shared->userData.removeProperty ("userId", nullptr);
    kova::test::dragOn (box, { 5.0f, 5.0f }, { 5.0f, 5.0f });
    EXPECT_EQ (dialogs, 0) << "nobody's picture";

    shared->userData.setProperty ("userId", 7, nullptr);
    kova::test::dragOn (box, { 5.0f, 5.0f }, { 5.0f, 5.0f });
    EXPECT_EQ (dialogs, 1);

    // Cancelled: nothing changes.
    box.useChosenFile ({});
    // An empty File is what a cancelled dialog hands over. The earlier clicks never delivered a
    // file either, so nothing may have been stored.
    EXPECT_FALSE (box.getProfileImageFile().exists());
}

TEST_F (ProfileTest, AChosenFileThatIsNoUsablePictureChangesNothing)
{
    logInAsAnn();
    UserImageBox box;
    const auto dir = folders.userRoot();
    const auto previous = userProfileWritePng (dir.getChildFile ("previous.png"), bandedPicture (80, 80));
    box.useChosenFile (previous);
    ASSERT_TRUE (box.getProfileImageFile().existsAsFile());
    // The first, valid picture is uploaded too. That has to finish before the reset below, or it
    // would arrive later and count against the unusable files.
    ASSERT_TRUE (settle (box.getAdaptor()));
    // The stored file's content serves as the reference: a rejected file must leave it the same,
    // not merely leave some picture there.
    const auto storedBefore = box.getProfileImageFile().loadFileAsString();
    service->reset();
    // The reset also drops the profiles, so the user has to be given to the service again.
    service->keepProfiles ({ user (7, "ann@example.com", "Ann Vale", "") });

    juce::MemoryBlock bomb;
    {
        // The stream writes into the block and trims it to the written size when it goes, so the
        // scope has to end before the bytes are patched.
        juce::MemoryOutputStream out (bomb, false);
        juce::PNGImageFormat().writeImageToStream (bandedPicture (40, 30), out);
    }
    // Byte 17 is the second highest of the width: 0x7f there turns 40 into 127 * 65536 + 40 =
    // 8323112 pixels.
    static_cast<juce::uint8*> (bomb.getData())[17] = 0x7f;

    const std::pair<const char*, juce::MemoryBlock> files[] = {
        { "notes.png", juce::MemoryBlock ("plain text", 10) },
        { "nothing.jpg", juce::MemoryBlock() },
        { "huge.png", bomb },
        { "song.mp3", juce::MemoryBlock ("ID3", 3) },
    };
    for (const auto& [name, bytes] : files)
    {
        const auto file = dir.getChildFile (name);
        file.replaceWithData (bytes.getData(), bytes.getSize());
        box.useChosenFile (file);
        EXPECT_EQ (box.getProfileImageFile().loadFileAsString(), storedBefore) << name;
        // The message has to name the file, so the user can tell which choice was refused.
        EXPECT_TRUE (shownMessages().joinIntoString ("\n").contains (name)) << name;
    }
    // A folder can be handed over as well and has to be refused like the files. The check after it
    // covers all the choices at once: none of them may have led to an upload.
    box.useChosenFile (dir);
    ASSERT_TRUE (settle (box.getAdaptor()));
    EXPECT_TRUE (service->receivedAt ("registration/upload_profile_image/").empty());
}

TEST_F (ProfileTest, AFailedUploadIsReportedWithoutBlocking)
{
    logInAsAnn();
    UserImageBox box;
    // The request itself succeeds and the refusal is in the body. Its errorMessage is shown to the
    // user word for word.
    service->answer ("registration/upload_profile_image/", "{\"errorMessage\": \"Picture too large\"}");
    const auto start = juce::Time::getMillisecondCounter();
    box.useChosenFile (userProfileWritePng (folders.userRoot().getChildFile ("a.png"), bandedPicture()));
    // useChosenFile does the cropping and storing before it returns, but must not wait for the
    // upload.
    EXPECT_LT (juce::Time::getMillisecondCounter() - start, 2000u);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return shownMessages().contains ("Picture too large"); }));
    EXPECT_TRUE (box.getProfileImageFile().existsAsFile()) << "the local picture stays";
}

TEST_F (ProfileTest, AHostilePictureAddressWritesNothingOutsideTheDownloads)
{
    logInAsAnn();
    // The first two climb out of the folder with escaped dots and slashes, the next two are not
    // web addresses, and the fifth is another host. In the sixth the service's own host stands
    // before the @, where it is only a user name; the real host follows it.
    const juce::String addresses[] = {
        service->baseAddress() + "..%2F..%2F..%2Fescape.jpg",
        service->baseAddress() + "media/%2e%2e/%2e%2e/%2e%2e/escape.png",
        "file:///etc/passwd",
        "javascript:alert(1)",
        "http://192.0.2.1/remote.jpg",
        "https://" + API_Adaptor::hostOf (juce::URL (service->baseAddress())) + "@192.0.2.1/escape.jpg",
        "not an address at all",
    };
    for (const auto& address : addresses)
    {
        // The picture's address comes from the user's info, so each case is delivered through that
        // answer.
        service->answer ("registration/get_user_info/", "{\"id\": 7, \"profile_image\": \"" + address + "\"}");
        UserImageBox box;
        box.setUserId (-1);
        box.setUserId (7);
        ASSERT_TRUE (settle (box.getAdaptor())) << address;
        // The info answer can start a download of its own, so an idle adaptor is not enough;
        // downloads have to be over as well.
        ASSERT_TRUE (runMessageLoopUntil ([&] { return ! box.getAdaptor().isDownloading ({}); })) << address;
        // Tolerance 0: the box must show exactly the empty colour, so no picture was taken from
        // any of these addresses.
        EXPECT_TRUE (near (box.getImage().getPixelAt (5, 5), juce::Colour (UserImageBox::emptyColour), 0)) << address;
    }
    juce::Array<juce::File> written;
    // Searches from above the user's root, so a file that climbed out a level would be found too.
    // A file inside the downloads folder is allowed, and finding none passes as well.
    folders.userRoot().getParentDirectory().findChildFiles (written, juce::File::findFiles, true, "*escape*");
    for (const auto& file : written)
        EXPECT_TRUE (isInsideFolder (file, userDownloadsFolder())) << file.getFullPathName();
}

//==============================================================================
TEST_F (ProfileTest, AnEditedNameIsSentAndSurvivesTheNextAnswer)
{
    logInAsAnn();
    UserProfileLayout page;
    page.setSize (600, 300);
    // Lets the page's own first request finish, so its answer cannot mix with the edit that
    // follows.
    ASSERT_TRUE (settle (page.getAdaptor()));
    EXPECT_EQ (page.getNameField().getText(), "Ann Vale");
    EXPECT_FALSE (shared->userData.hasProperty ("headline")) << "only the account's own fields are kept";

    // The service is slow to take the name: the page never waits for it.
    kova::test::StandInService::Route slow;
    slow.path = "registration/set_user_info/";
    slow.body = "{\"success\": true}";
    slow.delaySeconds = 2.0;
    service->setRoute (slow);

    // The text is set with a change notification, as typing would do. The handler is then called
    // directly, because a page that is not on screen gets no real keyboard focus.
    page.getNameField().setText ("Ann Vale-Okafor", true);
    const auto start = juce::Time::getMillisecondCounter();
    page.textEditorFocusLost (page.getNameField());
    // The service holds its answer back for 2 seconds, so a page that waited for it could not
    // finish within 1 second.
    EXPECT_LT (juce::Time::getMillisecondCounter() - start, 1000u);

    ASSERT_TRUE (runMessageLoopUntil ([&] { return service->receivedAt ("registration/set_user_info/").size() >= 1; }));
    const auto sent = service->receivedAt ("registration/set_user_info/");
    ASSERT_EQ (sent.size(), 1u);
    EXPECT_EQ (sent[0].field ("name"), "Ann Vale-Okafor");
    EXPECT_EQ (sent[0].field ("user_email"), "ann@example.com");
    // The new name is stored locally under user_name without waiting for the service to confirm
    // it, and getUserName() already returns it.
    EXPECT_EQ (shared->userData["user_name"].toString(), "Ann Vale-Okafor");
    EXPECT_EQ (shared->getUserName(), "Ann Vale-Okafor");

    // An answer that still carries the old name does not bring it back.
    service->answer ("registration/get_user_info/", "{\"id\": 7, \"userId\": 7, \"name\": \"Ann Vale\", \"user_name\": \"Ann Vale\", \"headline\": \"Mixing\", \"balance\": 12}");
    // Asks for the info again by hand, so the outdated answer is handled while the edit is still
    // unconfirmed.
    page.getAdaptor().getUserInfoById (7, false);
    ASSERT_TRUE (settle (page.getAdaptor()));
    kova::test::runMessageLoop (50);
    EXPECT_EQ (page.getNameField().getText(), "Ann Vale-Okafor");
    EXPECT_EQ (shared->getUserName(), "Ann Vale-Okafor");
    EXPECT_EQ ((int) shared->userData["balance"], 12) << "the rest of the answer's account fields are merged";

    // A focus change without an edit sends nothing more.
    page.textEditorFocusLost (page.getNameField());
    ASSERT_TRUE (settle (page.getAdaptor()));
    // Still the one request from the edit: the handler compares with what was already sent and
    // does not send on each loss of focus.
    EXPECT_EQ (service->receivedAt ("registration/set_user_info/").size(), 1u);

    // Once the service answers with the new name, later answers apply again.
    service->answer ("registration/get_user_info/", "{\"id\": 7, \"name\": \"Ann Vale-Okafor\"}");
    // This answer repeats the edited name and so confirms it, which ends the protection against
    // older names. The different name in the next answer is then taken as a real change and shown.
    page.getAdaptor().getUserInfoById (7, false);
    ASSERT_TRUE (settle (page.getAdaptor()));
    service->answer ("registration/get_user_info/", "{\"id\": 7, \"name\": \"Ann O.\"}");
    page.getAdaptor().getUserInfoById (7, false);
    ASSERT_TRUE (settle (page.getAdaptor()));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return page.getNameField().getText() == "Ann O."; }));
}

TEST_F (ProfileTest, LogoutClearsTheUserAndShowsTheLoginPages)
{
    logInAsAnn();
    UserProfileLayout page;
    page.setSize (600, 300);
    EXPECT_TRUE (page.getPicture().isVisible());
    EXPECT_TRUE (page.getNameField().isVisible());
    EXPECT_FALSE (page.getLoginLayout().isVisible());
    EXPECT_EQ (page.getLoginButton().getButtonText(), "Logout");

    UserProfileChangeCounter counter;
    // Change messages are delivered through the message loop, hence the wait for the counter
    // below.
    page.addChangeListener (&counter);
    page.getLoginButton().triggerClick();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return counter.count > 0; }));
    // The counter is declared after the page and destroyed before it, so the page must not keep a
    // pointer to it.
    page.removeChangeListener (&counter);

    EXPECT_FALSE (shared->isLoggedIn());
    for (auto key : { "id", "userId", "email", "name" })
        EXPECT_FALSE (shared->userData.hasProperty (key)) << key;
    EXPECT_TRUE (page.getLoginLayout().isVisible());
    // The 400 x 200 login pages are centred in the page of 600 x 300: (600 - 400) / 2 = 100 and
    // (300 - 200) / 2 = 50.
    EXPECT_EQ (page.getLoginLayout().getBounds(), juce::Rectangle<int> (100, 50, 400, 200));
    EXPECT_FALSE (page.getPicture().isVisible());
    EXPECT_FALSE (page.getNameField().isVisible());
    EXPECT_EQ (page.getLoginButton().getButtonText(), "Login");
    // The picture follows the logout too and no longer belongs to user 7.
    EXPECT_EQ (page.getPicture().getShownUserId(), -1);

    // Logged out, the button does nothing and nothing is sent for the name.
    page.getLoginButton().triggerClick();
    kova::test::runMessageLoop (30);
    EXPECT_EQ (counter.count, 1);
    page.textEditorFocusLost (page.getNameField());
    ASSERT_TRUE (settle (page.getAdaptor()));
    EXPECT_TRUE (service->receivedAt ("registration/set_user_info/").empty());
}

TEST_F (ProfileTest, ALoginElsewhereSwitchesThePageToTheProfile)
{
    UserProfileLayout page;
    page.setSize (500, 120);
    EXPECT_EQ (page.getHeight(), UserProfileLayout::minHeight) << "never lower than 200 pixels";
    EXPECT_TRUE (page.getLoginLayout().isVisible());
    EXPECT_FALSE (page.getNameField().isEnabled());

    logInAsAnn();
    // The login only wrote to the shared data and did not call the page, so the page has to notice
    // the change by itself while the loop runs.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return page.getNameField().getText() == "Ann Vale"; }));
    // Lays the page out explicitly before visibility and bounds are read.
    page.resized();
    EXPECT_FALSE (page.getLoginLayout().isVisible());
    EXPECT_TRUE (page.getNameField().isEnabled());
    EXPECT_EQ (page.getPicture().getShownUserId(), 7);
    EXPECT_EQ (page.getPicture().getBounds(), juce::Rectangle<int> (10, 20, 125, 125));
}

TEST_F (ProfileTest, HostileInfoAnswersNeverChangeWhoIsLoggedIn)
{
    logInAsAnn();
    // Between them the answers are not JSON, carry another user's identity, have wrong types, hold
    // a name of 300000 characters, are a list instead of an object, report an error, or bring
    // fields that do not belong in the user data.
    const juce::String bodies[] = {
        "<html>Bad gateway</html>",
        "{\"id\": 99, \"email\": \"mallory@example.com\", \"name\": \"Mallory\"}",
        "{\"id\": \"seven\", \"name\": [1, 2, 3], \"user_name\": {\"a\": 1}, \"profile_image\": 12}",
        "{\"name\": \"" + juce::String::repeatedString ("N", 300000) + "\"}",
        "[1, 2, 3]",
        "{\"errorMessage\": \"no such user\"}",
        "{\"password\": \"hunter2\", \"session_token\": \"abc\"}",
    };
    for (const auto& body : bodies)
    {
        // Set before the page is built, because the page asks for the user's info by itself.
        service->answer ("registration/get_user_info/", body);
        UserProfileLayout page;
        page.setSize (600, 300);
        ASSERT_TRUE (settle (page.getAdaptor())) << body.substring (0, 60);
        // Id and email say who is logged in, so no answer may change them. The name may change,
        // which is why it is checked only for not being empty.
        EXPECT_EQ (shared->getUserId(), 7) << body.substring (0, 60);
        EXPECT_EQ (shared->getUserEmail(), "ann@example.com") << body.substring (0, 60);
        EXPECT_FALSE (shared->userData.hasProperty ("password"));
        EXPECT_FALSE (shared->userData.hasProperty ("session_token"));
        EXPECT_TRUE (page.getNameField().getText().isNotEmpty()) << body.substring (0, 60);
        kova::test::render (page);
        // An answer may have replaced the name, so it is put back and each body starts from the
        // same account.
        shared->userData.setProperty ("name", "Ann Vale", nullptr);
    }
    const auto flood = [&]
    {
        kova::test::StandInService::Route route;
        route.path = "registration/get_user_info/";
        // 40 MiB of data: the adaptor has to become idle again, and the account must be untouched.
        route.floodBytes = 40 * 1024 * 1024;
        return route;
    }();
    service->setRoute (flood);
    UserProfileLayout page;
    ASSERT_TRUE (settle (page.getAdaptor()));
    EXPECT_EQ (shared->getUserId(), 7);
}

//==============================================================================
TEST_F (ProfileTest, TheInfoBoxShowsAUsersPublicProfile)
{
    logInAsAnn();
    // Replaces the profiles from SetUp with a single one that has a label name and an empty
    // headline.
    service->reset();
    auto nine = user (9, "nine@example.com", "Nine", "");
    nine.getDynamicObject()->setProperty ("label_name", "DJ Nine");
    service->keepProfiles ({ nine });

    UserInfoBox box (9);
    box.setSize (280, 100);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return box.getNameField().getText() == "DJ Nine"; }))
        << "the label name comes first";
    EXPECT_EQ (box.getUrlField().getText(), "https://nine.example");
    EXPECT_EQ (box.getPicture().getShownUserId(), 9);
    // Picture: the height of 100 less 4 pixels above and below gives 92. Name: it starts at x =
    // 100 and leaves 5 pixels at the right, 280 - 100 - 5 = 175.
    EXPECT_EQ (box.getPicture().getBounds(), juce::Rectangle<int> (4, 4, 92, 92));
    EXPECT_EQ (box.getNameField().getBounds(), juce::Rectangle<int> (100, 4, 175, 20));

    // Another user's box: read-only, the empty headline hidden.
    EXPECT_FALSE (box.getNameField().isEnabled());
    EXPECT_FALSE (box.getHeadlineField().isVisible());
    // Changes the text from code, which a disabled field still allows, so the focus handler itself
    // has to refuse to send for another user.
    box.getNameField().setText ("Not mine", false);
    box.textEditorFocusLost (box.getNameField());
    ASSERT_TRUE (settle (box.getAdaptor()));
    EXPECT_TRUE (service->receivedAt ("registration/set_user_info/").empty());
    // The text typed into user 9's box must not end up as the name of the user who is logged in.
    EXPECT_EQ (shared->getUserName(), "Ann Vale");

    // resized() hides the address even when it has text, so updateEditable() has to run after a
    // layout for it to be seen.
    box.resized();
    EXPECT_FALSE (box.getUrlField().isVisible()) << "every layout hides the address";
    box.updateEditable();
    EXPECT_TRUE (box.getUrlField().isVisible()) << "shown again while it holds text";
}

TEST_F (ProfileTest, TheOwnInfoBoxSendsAnEditedHeadline)
{
    logInAsAnn();
    UserInfoBox box (7);
    box.setSize (280, 100);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return box.getHeadlineField().getText() == "Sound designer"; }));
    EXPECT_TRUE (box.getHeadlineField().isEnabled());

    // Set without a change notification, so the handler has to notice the edit by comparing the
    // text.
    box.getHeadlineField().setText ("Film and game audio", false);
    box.textEditorFocusLost (box.getHeadlineField());
    ASSERT_TRUE (runMessageLoopUntil ([&] { return service->receivedAt ("registration/set_user_info/").size() >= 1; }));
    const auto sent = service->receivedAt ("registration/set_user_info/");
    EXPECT_EQ (sent[0].field ("headline"), "Film and game audio");
    EXPECT_EQ (sent[0].field ("user_email"), "ann@example.com");
    // Only the edited field is sent. A name sent along with the headline could overwrite a newer
    // one on the service.
    EXPECT_EQ (sent[0].field ("name"), "");
    // Kept under userHeadline, not under the service's own key, headline.
    EXPECT_EQ (shared->userData["userHeadline"].toString(), "Film and game audio");
}

TEST_F (ProfileTest, TheInfoBoxSurvivesHostileAnswers)
{
    // The expected texts tell two outcomes apart. An answer that is no profile at all (garbage, an
    // empty object, an error) leaves the fields empty, even if the error carries a name. A profile
    // whose fields are missing or of the wrong type shows "-" for them, and a long name is cut to
    // maxShownLength.
    struct Case { juce::String body; juce::String name, headline; };
    const Case cases[] = {
        { "garbage {{{", "", "" },
        { "{\"id\": 9, \"label_name\": {\"x\": 1}, \"headline\": [1, 2], \"url\": 5}", "-", "-" },
        { "{\"id\": \"nine\", \"name\": \"" + juce::String::repeatedString ("W", 100000) + "\"}",
          juce::String::repeatedString ("W", UserInfoBox::maxShownLength), "-" },
        { "{}", "", "" },
        { "{\"errorMessage\": \"no such user\", \"name\": \"x\"}", "", "" },
    };
    for (const auto& c : cases)
    {
        service->answer ("registration/get_user_info/", c.body);
        UserInfoBox box (9);
        box.setSize (280, 100);
        ASSERT_TRUE (settle (box.getAdaptor()));
        // The picture inside the box has an adaptor of its own, so both have to settle before the
        // box is judged.
        ASSERT_TRUE (settle (box.getPicture().getAdaptor()));
        EXPECT_EQ (box.getNameField().getText(), c.name) << c.body.substring (0, 50);
        EXPECT_EQ (box.getHeadlineField().getText(), c.headline) << c.body.substring (0, 50);
        kova::test::render (box);
    }
}

//==============================================================================
TEST_F (ProfileTest, SnapshotsOfTheProfilePageAndTheInfoBox)
{
    logInAsAnn();
    UserImageBox chooserBox;
    // Stores a picture for the logged-in user first, so the page built below has one to show from
    // the start.
    chooserBox.useChosenFile (userProfileWritePng (folders.userRoot().getChildFile ("me.png"), bandedPicture()));
    ASSERT_TRUE (settle (chooserBox.getAdaptor()));

    UserProfileLayout page;
    page.setSize (600, 260);
    ASSERT_TRUE (settle (page.getAdaptor()));
    // The picture is loaded through its own adaptor; without this wait the snapshot could be taken
    // before it is there.
    ASSERT_TRUE (settle (page.getPicture().getAdaptor()));
    const auto image = kova::test::snapshot (page, "logged-in");
    const auto picture = page.getPicture().getBounds();
    EXPECT_TRUE (near (image.getPixelAt (picture.getCentreX(), picture.getCentreY()), middleBand));
    // A point just right of the picture and 2 pixels below its top, where the caption bar is
    // drawn. Grey has a saturation of 0, so anything above 0.1 is a real colour.
    const auto bar = image.getPixelAt (picture.getRight() + 15, picture.getY() + 2);
    EXPECT_GT (bar.getSaturation(), 0.1f) << "the caption bar is coloured";
    EXPECT_EQ (page.getNameField().getText(), "Ann Vale");

    UserInfoBox box (9);
    box.setSize (280, 100);
    // This profile has no label name, so the box falls back to the plain name.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return box.getNameField().getText() == "Nine"; }));
    const auto boxImage = kova::test::snapshot (box, "info-box");
    // The picture covers 4 to 96 in both directions, so (50, 50) is its centre. The wide tolerance
    // leaves room for what is drawn over the empty colour.
    EXPECT_TRUE (near (boxImage.getPixelAt (50, 50), juce::Colour (UserImageBox::emptyColour), 60))
        << "a user without a picture shows the grey square";
}
