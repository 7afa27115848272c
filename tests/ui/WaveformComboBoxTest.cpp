#include <gtest/gtest.h>

#include "framework/ModulatorTestSupport.h"
#include "framework/WaveGenMod.h"
#include "support/AudioLoopThread.h"
#include "support/ComponentTestSupport.h"
#include "support/Snapshot.h"
#include "ui/StyleSheet.h"
#include "ui/WaveformComboBox.h"

using kova::test::runMessageLoopUntil;

namespace
{
// The points of a path's line segments, in order, and its sub-path starts.
struct PathPoints
{
    std::vector<juce::Point<float>> starts, lines;
};

PathPoints pointsOf (const juce::Path& path)
{
    PathPoints points;
    for (juce::Path::Iterator it (path); it.next();)
    {
        if (it.elementType == juce::Path::Iterator::startNewSubPath)
            points.starts.push_back ({ it.x1, it.y1 });
        else if (it.elementType == juce::Path::Iterator::lineTo)
            points.lines.push_back ({ it.x1, it.y1 });
    }
    return points;
}

bool samePaths (const WaveformComboBox::Previews& a, const WaveformComboBox::Previews& b)
{
    for (size_t k = 0; k < a.size(); ++k)
        if (a[k] != b[k])
            return false;
    return true;
}

// Until the store has rendered the generator's tables and the box shows its six items.
bool waitForTables (WaveformComboBox& box, WaveGenerator& generator)
{
    return runMessageLoopUntil ([&]
    {
        for (int i = 0; i < 6; ++i)
            if (generator.manager->findWavetable (WavetableManager::algorithmicName (i)) == nullptr)
                return false;
        return box.getNumItems() == 6;
    }, 30000);
}

// A box on a look-and-feel-coloured parent with its own generator, once the
// store has rendered the generator's tables (so every preview reads the same).
struct WaveBox : ::testing::Test
{
    WaveBox()
    {
        parent.setLookAndFeel (&sheet);
        parent.setSize (400, 200);
        parent.addAndMakeVisible (box);
        box.setBounds (0, 0, 80, 40);
        box.setWaveGenerator (generator);
        EXPECT_TRUE (waitForTables (box, *generator));
        box.updatePreviews();
        // The first ticks after a new generator recompute directly.
        for (int i = 0; i < 5; ++i)
            box.timerCallback();
        box.stopTimer(); // the test drives the timer itself
    }
    ~WaveBox() override
    {
        // Held by the test and the box; a third holder is a job that never ended.
        EXPECT_TRUE (runMessageLoopUntil ([&] { return generator.use_count() == 2; })) << "a job still holds the generator";
        parent.setLookAndFeel (nullptr);
    }

    void makeSilent()
    {
        generator->volume = 0.0f;
        for (auto& ramp : generator->levelRamps)
            ramp.setCurrentAndTargetValue (0.0f);
        ASSERT_TRUE (generator->isSilent());
    }

    StyleSheet sheet;
    juce::Component parent;
    std::shared_ptr<WaveGenerator> generator = std::make_shared<WaveGenerator>();
    WaveformComboBox box { "wave" };
};

TEST_F (WaveBox, PreviewsAreTheGeneratorsOwnRendering)
{
    for (const int type : { 0, 3 })
    {
        SCOPED_TRACE (type);
        juce::AudioBuffer<float> rendered;
        generator->renderPreview (rendered, 160, type); // twice the width
        const int c = rendered.getNumSamples();
        ASSERT_EQ (c, 160);

        const auto points = pointsOf (box.getPreviews()[(size_t) type]);
        ASSERT_FALSE (points.starts.empty());
        EXPECT_EQ (points.starts.front(), juce::Point<float> (0.0f, 0.0f));
        ASSERT_EQ ((int) points.lines.size(), c); // samples 1 … c − 1, then the end at (w, 0)
        for (int i = 1; i < c; ++i)
        {
            const auto& p = points.lines[(size_t) i - 1];
            EXPECT_NEAR (p.x, (float) i / (float) c * 80.0f, 1e-4f) << i;
            EXPECT_NEAR (p.y, -rendered.getSample (0, i) * 0.45f * 40.0f, 1e-4f) << i;
        }
        EXPECT_EQ (points.lines.back(), juce::Point<float> (80.0f, 0.0f));
    }

    // The two shapes differ: the sine is not the triangle.
    EXPECT_NE (box.getPreviews()[0], box.getPreviews()[3]);
}

TEST_F (WaveBox, NarrowBoxesRenderAtLeast64Samples)
{
    box.setBounds (0, 0, 20, 10);
    box.updatePreviews();
    EXPECT_EQ (pointsOf (box.getPreviews()[0]).lines.size(), 64u);
    box.updatePreviews (100); // a width override
    EXPECT_EQ (pointsOf (box.getPreviews()[0]).lines.size(), 200u);
}

TEST_F (WaveBox, ItemsAreFivePicturesAndTheNoiseIconWithoutText)
{
    for (int i = 0; i < 20; ++i)
        box.rebuildItems();
    ASSERT_EQ (box.getNumItems(), 6);
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_TRUE (box.getItemText (i).isEmpty());
        EXPECT_EQ (box.getItemId (i), i + 1);
        EXPECT_EQ (box.getItemIcon (i)->getFill().colour, juce::Colours::transparentBlack);
    }
    EXPECT_EQ (box.getItemIcon (2)->getPath(), box.getPreviews()[2]);
    EXPECT_EQ (box.getItemIcon (2)->getStrokeType().getStrokeThickness(), 2.0f);
    EXPECT_EQ (box.getItemIcon (2)->getStrokeFill().colour, juce::Colour (0xffd3d3d3).withAlpha (0.75f));
    EXPECT_EQ (box.getItemIcon (5)->getStrokeType().getStrokeThickness(), 1.5f);
    EXPECT_EQ (box.getItemIcon (5)->getPath().getBounds(), sheet.noiseIcon.getPath().getBounds());
}

TEST_F (WaveBox, AToneOffsetChangeSetsTheRatioAndRecomputesOnAWorker)
{
    const auto before = box.getPreviews();
    generator->toneOffset = 12.0f;
    box.timerCallback();
    EXPECT_NEAR (generator->pitchRatio, 2.0f, 1e-5f);
    EXPECT_TRUE (box.isJobRunning());
    EXPECT_TRUE (samePaths (box.getPreviews(), before)) << "the job's paths arrive through the message thread";

    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! box.isJobRunning(); }));
    EXPECT_FALSE (samePaths (box.getPreviews(), before));
    EXPECT_EQ (box.getNumItems(), 6);
    EXPECT_EQ (box.getItemIcon (0)->getPath(), box.getPreviews()[0]);

    // Nothing changed since: no second job.
    box.timerCallback();
    EXPECT_FALSE (box.isJobRunning());
}

TEST_F (WaveBox, ASilentGeneratorIsRecomputedAtOnceWithoutAJob)
{
    makeSilent();
    const auto before = box.getPreviews();
    generator->overtoneDepth = 0.0f;
    box.timerCallback();
    EXPECT_FALSE (box.isJobRunning());
    EXPECT_FALSE (samePaths (box.getPreviews(), before)) << "recomputed on the message thread";
}

TEST_F (WaveBox, KeepsToHalfItsWidth)
{
    box.setSize (100, 80);
    EXPECT_EQ (box.getHeight(), 50);
}

TEST_F (WaveBox, DrawsTheSelectedPictureAsAGraphCurve)
{
    box.setBounds (0, 0, 160, 60);
    box.updatePreviews();
    box.setSelectedIndex (0);
    const auto image = kova::test::snapshot (box);

    // The preview scaled into (0, 6, w, h − 12): the stroke lies on its points.
    auto path = box.getItemIcon (0)->getPath();
    path.applyTransform (path.getTransformToScaleToFit ({ 0.0f, 6.0f, 160.0f, 48.0f }, false));
    const auto background = image.getPixelAt (box.getWidth() - 3, 3);
    int checked = 0, onCurve = 0;
    const auto points = pointsOf (path).lines;
    for (size_t i = 8; i + 8 < points.size(); i += 16)
    {
        ++checked;
        const auto& p = points[i];
        if (image.getPixelAt (juce::roundToInt (p.x), juce::roundToInt (p.y)) != background)
            ++onCurve;
    }
    EXPECT_GT (checked, 10);
    EXPECT_EQ (onCurve, checked);

    // A square wave draws elsewhere.
    box.setSelectedIndex (4);
    const auto square = kova::test::render (box);
    int differing = 0;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 160; ++x)
            differing += square.getPixelAt (x, y) != image.getPixelAt (x, y) ? 1 : 0;
    EXPECT_GT (differing, 200);
}

TEST_F (WaveBox, AFlatWaveLiesOnTheBaseLine)
{
    WaveformComboBox::Previews flat;
    WaveformComboBox::computePreview (nullptr, 80, 40, flat);
    EXPECT_TRUE (flat[0].isEmpty()) << "without a generator the paths stay as they were";

    // A wave of zeros: its preview has no height at all.
    box.setBounds (0, 0, 160, 60);
    box.clear();
    juce::DrawablePath line;
    juce::Path zero;
    zero.startNewSubPath (0.0f, 0.0f);
    zero.lineTo (160.0f, 0.0f);
    line.setPath (zero);
    box.addItem (line, -1, {});
    box.setSelectedIndex (0);
    const auto image = kova::test::render (box);
    EXPECT_NE (image.getPixelAt (80, 30), image.getPixelAt (80, 15)) << "the line at half the height";
}

// Pixels clearly lighter than the row's own background (taken at its middle
// left, beside the picture): where its picture is stroked.
int lightPixelsIn (const juce::Image& image, juce::Rectangle<int> row)
{
    const float background = image.getPixelAt (row.getX() - 8, row.getCentreY()).getBrightness();
    int count = 0;
    for (int y = row.getY(); y < row.getBottom(); ++y)
        for (int x = row.getX(); x < row.getRight(); ++x)
            count += image.getPixelAt (x, y).getBrightness() > background + 0.15f ? 1 : 0;
    return count;
}

TEST_F (WaveBox, TheOpenMenuShowsTheFivePicturesAndTheNoiseIcon)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_FAIL() << "no display: window tests run under xvfb-run";

    auto& desktop = juce::Desktop::getInstance();
    parent.addToDesktop (0);
    parent.setVisible (true);
    box.setBounds (10, 10, 120, 40);
    box.updatePreviews();
    box.setSelectedIndex (1);

    // The menu opens in a window of its own, on top of the desktop.
    const int windowsBefore = desktop.getNumComponents();
    const auto now = juce::Time::getCurrentTime();
    box.mouseDown (juce::MouseEvent (desktop.getMainMouseSource(), { 20.0f, 20.0f }, juce::ModifierKeys::leftButtonModifier,
                                     juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                     juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                                     juce::MouseInputSource::defaultTiltY, &box, &box, now, { 20.0f, 20.0f }, now, 1, false));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return desktop.getNumComponents() > windowsBefore; }));
    auto* menu = desktop.getComponent (desktop.getNumComponents() - 1);
    ASSERT_NE (menu, nullptr);
    const auto image = kova::test::snapshot (*menu, "menu");
    juce::PopupMenu::dismissAllActiveMenus();
    runMessageLoopUntil ([&] { return desktop.getNumComponents() == windowsBefore; });
    parent.removeFromDesktop();

    // Six rows, as wide as the box at least, each with its light grey picture.
    EXPECT_GE (image.getWidth(), box.getWidth());
    const int rowHeight = image.getHeight() / 6;
    ASSERT_GE (rowHeight, 20);
    for (int row = 0; row < 6; ++row)
        EXPECT_GT (lightPixelsIn (image, { 12, row * rowHeight + 4, image.getWidth() - 24, rowHeight - 8 }), 20) << "row " << row;
}

TEST (WaveformComboBox, DeletingABoxWhileItsPreviewRendersIsSafe)
{
    StyleSheet sheet;
    juce::Component parent;
    parent.setLookAndFeel (&sheet);
    auto generator = std::make_shared<WaveGenerator>();

    int started = 0;
    for (int round = 0; round < 20; ++round)
    {
        auto box = std::make_unique<WaveformComboBox> ("wave");
        parent.addAndMakeVisible (*box);
        box->setBounds (0, 0, 1500, 100); // long previews keep the worker busy
        box->setWaveGenerator (generator);
        for (int i = 0; i < 5; ++i)
            box->timerCallback();
        generator->skew = 0.01f * (float) (round + 1);
        box->timerCallback();
        started += box->isJobRunning() ? 1 : 0;
        box.reset(); // while the job may still be computing
        if (round % 4 == 0)
            kova::test::runMessageLoop (5);
    }
    EXPECT_EQ (started, 20);

    // Every job lets go of the generator and nothing reaches a deleted box.
    EXPECT_TRUE (runMessageLoopUntil ([&] { return generator.use_count() == 1; }));
    kova::test::runMessageLoop (50);
    parent.setLookAndFeel (nullptr);
}

// The menu of an LFO that the audio thread runs, block after block writing
// the generator's volume, skew and rate: the menu's timer, its own previews
// and its worker's read those while it writes. The worker's pictures are
// then those of a generator set by hand to the same skew.
TEST (WaveformMenuThreads, PreviewsReadWhatTheAudioThreadWrote)
{
    for (const int block : { 32, 8192 })
    {
        SCOPED_TRACE (block);
        kova::test::SharedTiming timing (96000.0f);
        AutoMod::Ptr owner (new WaveGenMod());
        auto& lfo = static_cast<WaveGenMod&> (*owner);
        lfo.getSkewParam().setPlainValue (30.0f);
        auto state = kova::test::makeConsumer (lfo);
        auto generator = lfo.getGeneratorPointer();

        StyleSheet sheet;
        juce::Component parent;
        parent.setLookAndFeel (&sheet);
        parent.setSize (400, 200);
        {
            WaveformComboBox box ("wave");
            parent.addAndMakeVisible (box);
            box.setBounds (0, 0, 80, 40);
            box.setWaveGenerator (generator);
            ASSERT_TRUE (waitForTables (box, *generator));
            for (int i = 0; i < 5; ++i)
                box.timerCallback();
            box.stopTimer();

            int jobs = 0;
            {
                kova::test::AudioLoopThread audio ([&]
                {
                    state->blockLength = block;
                    lfo.process (*state);
                });
                for (int round = 0; round < 20; ++round)
                {
                    generator->toneOffset = round % 2 == 0 ? 5.0f : 0.0f; // as an editor sets it
                    box.timerCallback();
                    jobs += box.isJobRunning() ? 1 : 0;
                    box.updatePreviews(); // on this thread, while the worker may render too
                    EXPECT_TRUE (runMessageLoopUntil ([&] { return ! box.isJobRunning(); }));
                }
                EXPECT_TRUE (audio.waitForBlocks (5));
            }
            EXPECT_GT (jobs, 0);
            EXPECT_FALSE (generator->isSilent()) << "the LFO's amount";
            EXPECT_NEAR (generator->skew.load(), 0.3f, 1.0e-6f);

            // One more job, with the tone back at 0.
            generator->toneOffset = 5.0f;
            box.timerCallback();
            ASSERT_TRUE (runMessageLoopUntil ([&] { return ! box.isJobRunning(); }));
            generator->toneOffset = 0.0f;
            box.timerCallback();
            EXPECT_TRUE (box.isJobRunning());
            ASSERT_TRUE (runMessageLoopUntil ([&] { return ! box.isJobRunning(); }));

            WaveGenerator byHand;
            byHand.skew = generator->skew.load();
            WaveformComboBox::Previews expected;
            WaveformComboBox::computePreview (&byHand, 80, 40, expected);
            EXPECT_TRUE (samePaths (box.getPreviews(), expected));
            EXPECT_FALSE (samePaths (box.getPreviews(), WaveformComboBox::Previews {}));
        }
        EXPECT_TRUE (runMessageLoopUntil ([&] { return generator.use_count() == 1 + 1; })) << "the LFO and this test";
        parent.setLookAndFeel (nullptr);
    }
}

// Jobs run on the box's own worker: each job's pictures are the ones the
// message thread would compute for the same settings, and boxes deleted
// with a job under way wait for it (nothing outlives them).
TEST (WaveformMenuThreads, TheWorkersPicturesAreTheMessageThreadsOwn)
{
    StyleSheet sheet;
    juce::Component parent;
    parent.setLookAndFeel (&sheet);
    auto generator = std::make_shared<WaveGenerator>();
    for (int round = 0; round < 12; ++round)
    {
        SCOPED_TRACE (round);
        auto box = std::make_unique<WaveformComboBox> ("wave");
        parent.addAndMakeVisible (*box);
        box->setBounds (0, 0, 60 + 40 * round, 100);
        box->setWaveGenerator (generator);
        // A table rendered between a job and the check would change the picture.
        if (round == 0)
            ASSERT_TRUE (waitForTables (*box, *generator));
        for (int i = 0; i < 5; ++i)
            box->timerCallback();
        box->stopTimer();
        generator->skew = (round % 2 == 0 ? 0.07f : -0.07f) * (float) (round + 1); // never the 0 it starts at
        box->timerCallback();
        EXPECT_TRUE (box->isJobRunning());
        if (round % 3 == 2)
        {
            box.reset(); // while the job may still be computing
            EXPECT_EQ (generator.use_count(), 1) << "the worker stopped with its box";
            continue;
        }
        ASSERT_TRUE (runMessageLoopUntil ([&] { return ! box->isJobRunning(); }));
        WaveformComboBox::Previews expected;
        WaveformComboBox::computePreview (generator.get(), box->getWidth(), box->getHeight(), expected);
        EXPECT_TRUE (samePaths (box->getPreviews(), expected));
    }
    kova::test::runMessageLoop (20);
    parent.setLookAndFeel (nullptr);
}
} // namespace
