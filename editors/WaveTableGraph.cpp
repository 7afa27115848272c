/*
 * Draws the selected wavetable as a stack of curves, with the one nearest the current voice's
 * position lit, and takes new WAV files from a dialog or a drop. Both routes end in
 * loadWavetableFile, which asks the store for the file and has the processor select it by name.
 * The drawing is cached in an image beside a key of what it was made from. hasNewContent compares
 * that key with the present state, and paint redraws the image only when the key, the size or the
 * valid flag calls for it.
 */
#include "editors/WaveTableGraph.h"

#include "dsp/WavetableManager.h"
#include "synth/KovaAP.h"
#include "synth/KovaVoice.h"
#include "ui/GraphBackground.h"
#include "ui/QuickColour.h"

#include <algorithm>
#include <cmath>
#include <iterator>

WaveTableGraph::WaveTableGraph (KovaAP* processorToShow, std::shared_ptr<WavetableManager> storeToUse)
    : processor (processorToShow),
      store (storeToUse != nullptr ? std::move (storeToUse) : WavetableManager::getInstance())
{
    setOpaque (false);
    loadButton.setTooltip ("Load wavetable file");
    loadButton.onClick = [this] { chooseWavetableFile(); };
    addAndMakeVisible (loadButton);

    // Held as a replaceable function, which chooseWavetableFile tests before calling. The chooser
    // is a member because it has to outlive this call while the dialog is open.
    launchChooser = [this] (std::function<void (const juce::File&)> done)
    {
        chooser = std::make_unique<juce::FileChooser> (
            "Load Wavetable", juce::File::getSpecialLocation (juce::File::userDesktopDirectory), "*.wav", true);
        juce::WeakReference<WaveTableGraph> weak (this);
        chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                              [weak, done = std::move (done)] (const juce::FileChooser& fc)
                              {
                                  // The graph may have gone while the dialog was open.
                                  if (weak.get() != nullptr)
                                      done (fc.getResult());
                              });
    };
}

WaveTableGraph::~WaveTableGraph() = default;

void WaveTableGraph::chooseWavetableFile()
{
    if (! launchChooser)
        return;
    launchChooser ([this] (const juce::File& file)
    {
        // A cancelled dialog yields an empty File, which leaves the present table alone.
        if (file != juce::File() && file.existsAsFile())
            loadWavetableFile (file);
    });
}

void WaveTableGraph::loadWavetableFile (const juce::File& file)
{
    if (processor != nullptr && store != nullptr)
    {
        // The same name goes into the request and the selection: it is what ties the file's path
        // to the table being selected.
        const auto name = WavetableManager::fileName (file);
        store->requestWavetable ({ name, false, 0, file.getFullPathName() });
        processor->selectWavetable (name);
    }
    pictureValid = false;
    repaint();
}

// One WAV among the dragged files is enough, judged by its ending alone; whether it exists is
// checked at the drop.
bool WaveTableGraph::isInterestedInFileDrag (const juce::StringArray& files)
{
    for (const auto& path : files)
        if (path.endsWithIgnoreCase (".wav"))
            return true;
    return false;
}

void WaveTableGraph::fileDragEnter (const juce::StringArray&, int, int)
{
    dragOver = true;
    pictureValid = false;
    repaint();
}

void WaveTableGraph::fileDragExit (const juce::StringArray&)
{
    dragOver = false;
    pictureValid = false;
    repaint();
}

void WaveTableGraph::filesDropped (const juce::StringArray& files, int, int)
{
    dragOver = false;
    pictureValid = false;
    for (const auto& path : files)
    {
        // juce::File expects an absolute path, so other strings are skipped before one is built.
        if (! juce::File::isAbsolutePath (path))
            continue;
        const juce::File file (path);
        if (file.existsAsFile() && file.hasFileExtension ("wav"))
        {
            // The first usable file wins and the rest are ignored. Returning here is fine for the
            // drop highlight, since loading repaints too.
            loadWavetableFile (file);
            return;
        }
    }
    repaint();
}

int WaveTableGraph::highlightedLayer (float position)
{
    // With ten layers, 0.37 gives 3.7 and so layer 3, while 1.0 gives 10 and is held to 9. The
    // clamp in float comes first because converting an out-of-range float to int is undefined; a
    // NaN or infinite position counts as layer 0.
    const float scaled = std::isfinite (position) ? position * (float) numLayers : 0.0f;
    return juce::jlimit (0, numLayers - 1, (int) juce::jlimit (-1.0f, (float) numLayers, scaled));
}

int WaveTableGraph::frameForLayer (int layer, int numFrames)
{
    // Spreads the layers evenly over the table, rounding down: with ten layers and 256 frames,
    // layer 9 shows frame 229 (0.9 × 255 = 229.5). A single-frame table gives frame 0 for every
    // layer.
    return (int) ((float) layer / (float) numLayers * (float) (numFrames - 1));
}

void WaveTableGraph::drawFrames (juce::Graphics& g, const WavetableGrid& grid, int highlighted) const
{
    if (! grid.isPlayable())
        return;

    const int w = getWidth(), h = getHeight();
    const int n = grid.samplesPerFrame;
    const auto plain = findColour (10020), lit = findColour (10005);
    // Back to front: higher layers lie further right and higher up, and layer 0 is stroked last,
    // on top of them.
    for (int b = numLayers - 1; b >= 0; --b)
    {
        const float* samples = grid.frame (0, frameForLayer (b, grid.numFrames));
        juce::Path path;
        // Two lone points keep a flat frame from filling its whole box.
        path.startNewSubPath (0.0f, 0.1f);
        path.startNewSubPath (0.0f, -0.1f);
        for (int i = 0; i < 100; ++i)
        {
            // A hundred points across the frame, whatever its length. The last index wraps, so the
            // curve ends on the sample it began with: for n = 2048, i = 99 gives 2048 % 2048 = 0.
            const float v = samples[(i * n / 99) % n];
            const float y = std::isfinite (v) ? v : 0.0f;
            if (i == 0)
                path.startNewSubPath (0.0f, y);
            else
                path.lineTo ((float) i, y);
        }

        const juce::Rectangle<float> box ((float) (2 * b + 4), (0.7f - (float) b / (float) numLayers * 0.6f) * (float) h,
                                          (float) (w - 80), (float) (h / 4 - 4));
        // Nothing is left to draw in at widths up to 80 or heights under 20.
        if (box.getWidth() <= 0.0f || box.getHeight() <= 0.0f)
            continue;
        // Stretches width and height independently, so a quiet frame fills its box as a loud one
        // does once it exceeds the two lone points.
        path.applyTransform (path.getTransformToScaleToFit (box, false));

        const auto c = b == highlighted ? lit : plain;
        g.setGradientFill (juce::ColourGradient (c, box.getCentre(),
                                                 c.withMultipliedBrightness (0.7f).withAlpha (0.4f).withRotatedHue (0.2f),
                                                 box.getTopLeft(), true));
        g.strokePath (path, juce::PathStrokeType (1.33f));
    }
}

bool WaveTableGraph::PictureKey::operator== (const PictureKey& other) const
{
    return grid == other.grid && highlighted == other.highlighted && dragOver == other.dragOver
        && screenBounds == other.screenBounds && std::equal (std::begin (colours), std::end (colours), std::begin (other.colours));
}

// Gathers everything the picture depends on. The caller's grid pointer holds a reference, so the
// table stays alive while it is drawn; with no processor or voice it stays null and no curves
// appear.
WaveTableGraph::PictureKey WaveTableGraph::currentKey (WavetableGrid::Ptr& grid, int& highlighted)
{
    grid = nullptr;
    highlighted = -1;
    if (processor != nullptr)
    {
        // The table handed to the voices (they play it from their next
        // block on); the position is the current voice's, published as an atomic.
        if (auto* voice = processor->getCurrentVoice())
        {
            grid = processor->getSelectedWavetable();
            highlighted = highlightedLayer (voice->getWavetablePosition());
        }
    }

    PictureKey key;
    key.grid = grid.get();
    key.highlighted = highlighted;
    key.dragOver = dragOver;
    // Asked at every frame: isShowing would cost a round trip to the window
    // system each time.
    key.screenBounds = getPeer() != nullptr ? getScreenBounds() : getLocalBounds();
    // These are the colours looked up while rendering. One used there but left out here could
    // change without the picture being redrawn.
    const int ids[] = { 10005, 10006, 10020, 10034 };
    for (int i = 0; i < 4; ++i)
        key.colours[i] = QuickColour::find (*this, ids[i]).getARGB();
    return key;
}

void WaveTableGraph::renderPicture (const WavetableGrid* grid, int highlighted)
{
    const int w = getWidth(), h = getHeight();
    // A reused image must be cleared first, or a see-through background colour would pile up over
    // the old curves.
    if (picture.getWidth() != w || picture.getHeight() != h)
        picture = createUnbackedImage (juce::Image::ARGB, w, h, true);
    else
        picture.clear (picture.getBounds());

    juce::Graphics g (picture);
    g.fillAll (findColour (10034));

    if (grid != nullptr)
        drawFrames (g, *grid, highlighted);

    if (dragOver)
    {
        const auto lit = findColour (10005);
        const auto area = getLocalBounds().toFloat().reduced (2.0f);
        g.setColour (lit.withAlpha (0.25f));
        g.fillRoundedRectangle (area, 4.0f);
        g.setColour (lit.withAlpha (0.8f));
        g.drawRoundedRectangle (area, 4.0f, 1.5f);
        g.setColour (findColour (10006));
        g.setFont (13.0f);
        g.drawText ("Drop WAV to load", getLocalBounds(), juce::Justification::centred, false);
    }

    // Painted last, so both lie over the curves and the drop highlight.
    paintEdgeShade (g, *this);
    paintGraphBackground (g, *this);
}

bool WaveTableGraph::hasNewContent()
{
    // A cleared flag settles it without building a key.
    if (! pictureValid)
        return true;
    WavetableGrid::Ptr grid;
    int highlighted = -1;
    return ! (currentKey (grid, highlighted) == pictureKey);
}

void WaveTableGraph::paint (juce::Graphics& g)
{
    updateColours();
    if (getWidth() <= 0 || getHeight() <= 0)
        return;

    // Read from the image itself, since resized only moves the button and doesn't invalidate the
    // picture.
    const bool sizeChanged = picture.getWidth() != getWidth() || picture.getHeight() != getHeight();
    // Between frames a repaint reuses the image without looking at the voice, so changes in the
    // key wait for the next frame.
    if (isNewFrame() || sizeChanged || ! pictureValid)
    {
        WavetableGrid::Ptr grid;
        int highlighted = -1;
        const auto key = currentKey (grid, highlighted);
        if (sizeChanged || ! pictureValid || ! (key == pictureKey))
        {
            renderPicture (grid.get(), highlighted);
            pictureKey = key;
            pictureValid = true;
        }
    }
    g.drawImageAt (picture, 0, 0);
}

void WaveTableGraph::resized()
{
    loadButton.setBounds (getWidth() - 20, 2, 18, 18);
}
