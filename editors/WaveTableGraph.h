#pragma once

#include "dsp/WavetableGrid.h"
#include "ui/SyncRepaintComponent.h"

#include <functional>
#include <memory>

class KovaAP;
class WavetableManager;

// The synth's wavetable as 64 frames stacked back to front, the frame at the
// current voice's position in the highlight colour. Loads a table from a WAV
// file chosen with its "..." button or dropped on it: the store renders it
// and the synth plays it under the name "FILE_" + the file's path.
class WaveTableGraph : public SyncRepaintComponent,
                       public juce::FileDragAndDropTarget
{
public:
    // Without a store the module-wide one is used.
    explicit WaveTableGraph (KovaAP* processor, std::shared_ptr<WavetableManager> store = {});
    ~WaveTableGraph() override;

    // Opens the file chooser; a file that exists goes to loadWavetableFile.
    void chooseWavetableFile();
    // Asks the store for the file's table and makes it the synth's table.
    void loadWavetableFile (const juce::File& file);

    // Shows a chooser and calls back once with the chosen file, or with an
    // empty File when nothing was chosen. A native asynchronous one unless
    // replaced (tests do).
    using FileChooserLauncher = std::function<void (std::function<void (const juce::File&)>)>;
    void setFileChooserLauncher (FileChooserLauncher launcher) { launchChooser = std::move (launcher); }

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void fileDragEnter (const juce::StringArray& files, int x, int y) override;
    void fileDragExit (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;
    bool isDragOver() const { return dragOver; }

    // The layer drawn in the highlight colour for a 0..1 position.
    static int highlightedLayer (float position);
    // The grid frame drawn as layer b (0 front … 63 back) of a table of this many frames.
    static int frameForLayer (int layer, int numFrames);
    // Draws the 64 layers of a grid at this component's size.
    void drawFrames (juce::Graphics& g, const WavetableGrid& grid, int highlighted) const;

    juce::TextButton& getLoadButton() { return loadButton; }

    void paint (juce::Graphics& g) override;
    void resized() override;

    static constexpr int numLayers = 64;

protected:
    bool hasNewContent() override;

private:
    // Everything the picture depends on; a frame whose key is unchanged
    // keeps the picture it has.
    struct PictureKey
    {
        const WavetableGrid* grid = nullptr;
        int highlighted = -1;
        bool dragOver = false;
        juce::Rectangle<int> screenBounds;
        juce::uint32 colours[4] {};
        bool operator== (const PictureKey& other) const;
    };
    PictureKey currentKey (WavetableGrid::Ptr& grid, int& highlighted);
    void renderPicture (const WavetableGrid* grid, int highlighted);

    KovaAP* processor;
    std::shared_ptr<WavetableManager> store;
    bool dragOver = false;
    juce::TextButton loadButton { "..." };
    FileChooserLauncher launchChooser;
    std::unique_ptr<juce::FileChooser> chooser;
    // The last picture drawn: a paint the frame gate turns away shows it again
    // rather than leave a hole in the editor.
    juce::Image picture;
    PictureKey pictureKey;
    bool pictureValid = false;

    JUCE_DECLARE_WEAK_REFERENCEABLE (WaveTableGraph)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WaveTableGraph)
};
