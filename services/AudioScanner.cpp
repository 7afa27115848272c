#include "services/AudioScanner.h"

#include "services/LibraryManager.h"

AudioScanner::AudioScanner (LibraryManager& owner, juce::Array<juce::File>& foldersToScan)
    : juce::Thread ("Audio Scanner"), manager (owner)
{
    folders.swapWith (foldersToScan);
}

AudioScanner::~AudioScanner()
{
    // Never killed: it holds the catalogue lock and checks for the stop
    // request before every file.
    signalThreadShouldExit();
    waitForThreadToExit (-1);
}

bool AudioScanner::isExcluded (const juce::File& file)
{
    return file.getParentDirectory().getFileName() == "Halvane"
        || file.getFileNameWithoutExtension().endsWith ("_p");
}

void AudioScanner::run()
{
    // The reader replaces the category trees with the cache: filing before
    // it has finished would lose what was filed.
    while (! manager.readerDone.wait (50))
        if (threadShouldExit())
            return;

    const juce::ScopedLock sl (manager.getLock());
    const auto wildcard = manager.getFormatManager().getWildcardForAllFormats();

    for (const auto& folder : folders)
    {
        for (const auto& entry : juce::RangedDirectoryIterator (folder, true, wildcard, juce::File::findFiles,
                                                                juce::File::FollowSymlinks::noCycles))
        {
            if (threadShouldExit())
                return;
            scanFile (entry.getFile());
        }
    }
}

void AudioScanner::scanFile (const juce::File& file)
{
    if (isExcluded (file))
        return;

    double seconds = 0.0;
    {
        const std::unique_ptr<juce::AudioFormatReader> reader (manager.getFormatManager().createReaderFor (file));
        if (reader == nullptr || reader->sampleRate <= 0.0)
            return;
        seconds = (double) reader->lengthInSamples / reader->sampleRate;
    }

    if ((int) seconds >= trackSeconds)
        manager.addTrackFile (file);
    else
        manager.addSampleFile (file);
}
