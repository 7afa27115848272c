/*
 * Exercises the Rookhall reverb's panel through real files, clicks and the message loop, checking
 * layout, impulse loading, picture lookup, the upload question and the staff view. Helpers
 * synthesise a decaying noise room and a drawn hall, so nothing has to be shipped with the tests.
 * LoadedEditor writes both files first, then builds the editor, finds the panel inside it and
 * loads the room, which leads the panel to the picture by way of the preset's name. Clicks and
 * picture loading finish on the message loop, so tests must run it before they look at the result.
 */
#include <gtest/gtest.h>

#include "effects/time/ConvolutionProcessor.h"
#include "effects/time/FIRImpulseFilterUI.h"
#include "effects/time/RookhallProcessor.h"
#include "effects/time/RookhallUI.h"
#include "services/KovaConstants.h"
#include "services/MySharedData.h"
#include "support/ComponentTestSupport.h"
#include "support/Snapshot.h"
#include "support/TestEnvironment.h"

namespace
{
// Writes a mono 24-bit WAV at 48 kHz: seeded noise, the same on each run, under an exponential
// decay. The exponent runs from 0 to -5 whatever the length, so the tail ends near 0.0067 of its
// start; 1.2 seconds gives 57600 samples.
void writeRoom (const juce::File& file, double seconds)
{
    file.getParentDirectory().createDirectory();
    // A JUCE file stream opened on an existing file starts at its end, so a leftover file would be
    // appended to rather than replaced.
    file.deleteFile();
    const int length = (int) (48000.0 * seconds);
    juce::AudioBuffer<float> impulse (1, length);
    juce::Random random (5);
    for (int i = 0; i < length; ++i)
        impulse.setSample (0, i, (random.nextFloat() * 2.0f - 1.0f) * std::exp (-5.0f * (float) i / (float) length));
    juce::WavAudioFormat wav;
    // The writer takes over the released stream. It completes the header and closes the file when
    // it is destroyed on return, so the file must not be read before then.
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (file.createOutputStream().release(), 48000.0, 1, 24, {}, 0));
    ASSERT_NE (writer, nullptr);
    writer->writeFromAudioSampleBuffer (impulse, 0, length);
}

// A synthesised picture of a vaulted hall: receding arches in stone tones.
void writeHallPicture (const juce::File& file)
{
    juce::Image picture (juce::Image::RGB, 920, 460, true);
    juce::Graphics g (picture);
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff3a3f4a), 460.0f, 0.0f, juce::Colour (0xff14161c), 460.0f, 460.0f, false));
    g.fillAll();
    // Each arch is 0.72 times the size of the one before, on a shared base line at y 450 and
    // centred on x 460, which gives the depth. The first is 820 wide and the ninth (0.72^8 =
    // 0.072) about 59.
    for (int k = 0; k < 9; ++k)
    {
        const float scale = std::pow (0.72f, (float) k);
        const float w = 820.0f * scale, h = 430.0f * scale;
        const juce::Rectangle<float> arch (460.0f - w / 2.0f, 450.0f - h, w, h);
        juce::Path path;
        path.startNewSubPath (arch.getX(), arch.getBottom());
        path.lineTo (arch.getX(), arch.getY() + w / 2.0f);
        // JUCE measures arc angles clockwise from the top, so minus to plus a quarter turn goes
        // from the left side over the crown to the right. For the first arch the curve starts at y
        // 20 + 410 = 430, leaving 20 pixels of straight wall above the base.
        path.addCentredArc (arch.getCentreX(), arch.getY() + w / 2.0f, w / 2.0f, w / 2.0f, 0.0f,
                            -juce::MathConstants<float>::halfPi, juce::MathConstants<float>::halfPi);
        path.lineTo (arch.getRight(), arch.getBottom());
        const auto stone = juce::Colour (0xffb8a58a).darker (0.25f * (float) k);
        g.setColour (stone.withAlpha (0.9f));
        g.strokePath (path, juce::PathStrokeType (14.0f * scale + 1.0f));
    }
    g.setGradientFill (juce::ColourGradient (juce::Colour (0x00ffe0b0), 460.0f, 250.0f, juce::Colour (0x55ffe0b0), 460.0f, 460.0f, false));
    g.fillRect (0, 250, 920, 210);
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::PNGImageFormat png;
    auto stream = file.createOutputStream();
    ASSERT_NE (stream, nullptr);
    ASSERT_TRUE (png.writeImageToStream (picture, *stream));
}
// Depth-first search that tests the component itself before its children and returns the first
// panel met, or null. The editor may hold the panel at any depth, so callers need not know how it
// is nested.
RookhallUI* rookhallUIFindPanel (juce::Component& component)
{
    if (auto* panel = dynamic_cast<RookhallUI*> (&component))
        return panel;
    for (auto* child : component.getChildren())
        if (auto* panel = rookhallUIFindPanel (*child))
            return panel;
    return nullptr;
}
} // namespace

// Both toggles start off: the picture and the two toggle buttons only. The
// controls toggle shows the knob column and the meter, the browser toggle
// the search page and the load button, each where the panel puts them.
TEST (RookhallUI, TheTogglesShowTheKnobsAndTheBrowserInTheirPlaces)
{
    kova::test::ScopedDataFolders folders;
    RookhallProcessor rookhall;
    RookhallUI ui (rookhall);
    ASSERT_EQ (ui.getBounds(), juce::Rectangle<int> (0, 0, 920, 460));
    EXPECT_FALSE (ui.getParamPanel().isVisible());
    EXPECT_FALSE (ui.getMeter().isVisible());
    EXPECT_FALSE (ui.getSearch().isVisible());
    EXPECT_FALSE (ui.getLoadButton().isVisible());
    EXPECT_TRUE (ui.getControlsButton().isVisible());
    EXPECT_TRUE (ui.getBrowserButton().isVisible());
    EXPECT_EQ (ui.getSpaceImage().getBounds(), ui.getLocalBounds());

    ui.getControlsButton().triggerClick();
    ui.getBrowserButton().triggerClick();
    // triggerClick only posts a message, so the toggles change nothing until the loop has run.
    kova::test::runMessageLoop (50);
    EXPECT_TRUE (ui.getParamPanel().isVisible());
    EXPECT_TRUE (ui.getMeter().isVisible());
    EXPECT_TRUE (ui.getSearch().isVisible());
    EXPECT_TRUE (ui.getLoadButton().isVisible());
    EXPECT_EQ (ui.getControlsButton().getBounds(), juce::Rectangle<int> (4, 4, 25, 25));
    // The column starts 4 pixels below the controls button (4 + 25 + 4 = 33) and ends 4 above the
    // panel's bottom (33 + 423 = 456). The meter follows 4 pixels to its right, at 4 + 115 + 4 =
    // 123.
    EXPECT_EQ (ui.getParamPanel().getBounds(), juce::Rectangle<int> (4, 33, 115, 423));
    EXPECT_EQ (ui.getBrowserButton().getBounds(), juce::Rectangle<int> (896, 4, 20, 20));
    EXPECT_EQ (ui.getSearch().getBounds(), juce::Rectangle<int> (644, 28, 276, 428));
    EXPECT_EQ (ui.getLoadButton().getBounds(), juce::Rectangle<int> (644, 4, 20, 20));
    EXPECT_EQ (ui.getMeter().getBounds(), juce::Rectangle<int> (123, 306, 25, 149));
}

// The extension test ignores case and takes wav, aif, aiff and mp3 only; a
// loaded file names the preset after itself and lands in the cache.
TEST (RookhallUI, AnImpulseFileOfAKnownKindLoadsAndNamesThePreset)
{
    kova::test::ScopedDataFolders folders;
    const auto aiffName = userDataFolder().getChildFile ("Mine").getChildFile ("ir.AIFF");
    {
        // An AIFF under an upper-case extension.
        aiffName.getParentDirectory().createDirectory();
        juce::AudioBuffer<float> impulse (1, 4800);
        impulse.clear();
        impulse.setSample (0, 10, 0.5f);
        juce::AiffAudioFormat aiff;
        std::unique_ptr<juce::AudioFormatWriter> writer (aiff.createWriterFor (aiffName.createOutputStream().release(), 48000.0, 1, 24, {}, 0));
        ASSERT_NE (writer, nullptr);
        // The enclosing block ends right after this, destroying the writer and so finishing the
        // file before it is copied and loaded below.
        writer->writeFromAudioSampleBuffer (impulse, 0, 4800);
    }
    // The copy holds valid AIFF audio under another extension, so a refusal can come only from the
    // name, not from unreadable contents.
    const auto flac = userDataFolder().getChildFile ("Mine").getChildFile ("ir.flac");
    aiffName.copyFileTo (flac);

    RookhallProcessor rookhall;
    RookhallUI ui (rookhall);
    ui.loadImpulseResponseFile (flac);
    EXPECT_EQ (rookhall.convolution.getImpulseFile(), juce::File());
    // An empty file is the other refused input: it must leave the processor without an impulse,
    // just as the wrong extension did.
    ui.loadImpulseResponseFile ({});
    EXPECT_EQ (rookhall.convolution.getImpulseFile(), juce::File());

    ui.loadImpulseResponseFile (aiffName);
    EXPECT_EQ (rookhall.convolution.getImpulseFile(), ConvolutionProcessor::getCacheFolder().getChildFile ("ir.AIFF"));
    EXPECT_EQ (rookhall.meta["preset_name"].toString(), "ir");
    EXPECT_EQ (rookhall.meta["name"].toString(), "ir");
    EXPECT_EQ (rookhall.meta["product_name"].toString(), "Rookhall");
    EXPECT_FALSE (rookhall.meta.hasProperty ("id"));
}

TEST (RookhallUI, APresetsCachedPictureIsLookedForUnderItsNameWithoutSpaces)
{
    kova::test::ScopedDataFolders folders;
    const auto candidates = RookhallUI::pictureCandidates ("Big Hall");
    const auto folder = apiMediaFolder().getChildFile ("30").getChildFile ("Rookhall");
    ASSERT_EQ (candidates.size(), 4);
    // The order is part of what is checked, since candidates are compared index by index. Both
    // spellings of jpg are listed because file names can be case-sensitive.
    const char* names[] = { "BigHall.png", "BigHall.jpeg", "BigHall.jpg", "BigHall.JPG" };
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (candidates[i], folder.getChildFile (names[i]));
    // A name cannot climb out of the folder.
    for (const auto& file : RookhallUI::pictureCandidates ("../../secret"))
        EXPECT_TRUE (file.isAChildOf (folder)) << file.getFullPathName();
}

// The reverb's editor with a room loaded from the user's disk and its
// picture found in the cache under the preset's name.
struct LoadedEditor
{
    // Both files must exist before the load. "Stone Vault.wav" names the preset "Stone Vault",
    // whose picture is looked for as StoneVault.png. If no valid image arrives within 10 seconds
    // pictureShown stays false, and if the panel is not found ui stays null, so tests assert both
    // before going on.
    LoadedEditor()
    {
        const auto own = userDataFolder().getChildFile ("Mine").getChildFile ("Stone Vault.wav");
        writeRoom (own, 1.2);
        writeHallPicture (apiMediaFolder().getChildFile ("30").getChildFile ("Rookhall").getChildFile ("StoneVault.png"));
        editor.reset (rookhall.createEditor());
        ui = editor != nullptr ? rookhallUIFindPanel (*editor) : nullptr;
        if (ui != nullptr)
        {
            ui->loadImpulseResponseFile (own);
            pictureShown = kova::test::runMessageLoopUntil ([this] { return ui->getSpaceImage().getImage().isValid(); }, 10000);
        }
    }

    // Declaration order matters: members are destroyed in reverse, so the editor goes before the
    // processor it refers to, and the data folders outlive both. The ui pointer owns nothing and
    // is valid only while the editor lives.
    kova::test::ScopedDataFolders folders;
    RookhallProcessor rookhall;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    RookhallUI* ui = nullptr;
    bool pictureShown = false;
};

// The panel with a room loaded and both toggles on.
TEST (RookhallUI, SnapshotWithAnImpulseLoaded)
{
    LoadedEditor loaded;
    ASSERT_NE (loaded.ui, nullptr);
    ASSERT_TRUE (loaded.pictureShown);
    loaded.ui->getControlsButton().triggerClick();
    loaded.ui->getBrowserButton().triggerClick();
    kova::test::runMessageLoop (100);

    const auto image = kova::test::snapshot (*loaded.editor);
    ASSERT_TRUE (image.isValid());
    // The picture shows: the middle of the panel is not one flat colour.
    juce::Colour first = image.getPixelAt (image.getWidth() / 2, 20);
    // Samples the middle column every 10 pixels; an image 460 high gives 42 samples, of which more
    // than 10 must differ from the topmost one.
    int differing = 0;
    for (int y = 20; y < image.getHeight() - 20; y += 10)
        if (image.getPixelAt (image.getWidth() / 2, y) != first)
            ++differing;
    EXPECT_GT (differing, 10);
}

// The question before an upload, over the panel with a room loaded: both
// answers on buttons, nothing chosen for the user.
TEST (RookhallUI, SnapshotOfTheUploadQuestion)
{
    LoadedEditor loaded;
    ASSERT_NE (loaded.ui, nullptr);
    ASSERT_TRUE (loaded.pictureShown);
    loaded.rookhall.refreshAsset (false);
    // The question comes up through the message loop rather than at once. While it is merely
    // showing, consent must still read as not given.
    ASSERT_TRUE (kova::test::runMessageLoopUntil ([&] { return loaded.ui->getConsentPrompt().isVisible(); }, 10000));
    EXPECT_FALSE (loaded.rookhall.hasUploadConsent());
    EXPECT_TRUE (loaded.ui->getShareButton().isVisible());
    EXPECT_TRUE (loaded.ui->getKeepPrivateButton().isVisible());

    const auto image = kova::test::snapshot (*loaded.editor);
    ASSERT_TRUE (image.isValid());
}

// What staff see with the debug view on: the compressor's curve and the
// engine's panel with the loaded room's impulse, over the picture.
TEST (RookhallUI, SnapshotOfTheStaffPanels)
{
    auto shared = getSharedData();
    auto settings = shared->getSettings (MySharedData::productSettingsName);
    // The shared data is changed for this test, so the earlier debug state is kept here and put
    // back at the end, where the two added properties are removed as well.
    const bool debugBefore = shared->debugMode.load();
    settings.setProperty (MySharedData::staffIdentitiesKey, "@quillon.example", nullptr);
    shared->userData.setProperty ("email", "dev@quillon.example", nullptr);
    shared->debugMode = true;
    {
        // The inner scope destroys the editor and processor while the staff settings still hold;
        // these are undone only afterwards.
        LoadedEditor loaded;
        ASSERT_NE (loaded.ui, nullptr);
        auto* panel = loaded.ui->getImpulsePanel();
        ASSERT_NE (panel, nullptr);
        loaded.ui->resized();
        EXPECT_TRUE (panel->isVisible());
        auto* engineUI = dynamic_cast<FIRImpulseFilterUI*> (panel);
        ASSERT_NE (engineUI, nullptr);
        EXPECT_TRUE (engineUI->getHistogram().isVisible());
        // Loading the room as staff asked about sharing it: answered here.
        ASSERT_TRUE (kova::test::runMessageLoopUntil ([&] { return loaded.ui->getConsentPrompt().isVisible(); }, 5000));
        // Calling the handler directly runs it at once, unlike triggerClick, so the prompt can be
        // checked on the next line and is gone from the snapshot.
        loaded.ui->getKeepPrivateButton().onClick();
        EXPECT_FALSE (loaded.ui->getConsentPrompt().isVisible());
        const auto image = kova::test::snapshot (*loaded.editor);
        ASSERT_TRUE (image.isValid());
    }
    shared->debugMode = debugBefore;
    shared->userData.removeProperty ("email", nullptr);
    settings.removeProperty (MySharedData::staffIdentitiesKey, nullptr);
}
