/*
 * Renders components to images and writes them out as PNG files. The rendering function hands its
 * image to the saving one, which gives up before it asks for a name when it has no folder or no
 * valid image. A failed write fails the running test but lets it go on.
 */
#include "support/Snapshot.h"

#include <gtest/gtest.h>

#include <map>

namespace kova::test
{
namespace
{
juce::String snapshotName (const juce::String& suffix)
{
    juce::String name = "snapshot";
    if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info())
        name = juce::String (info->test_suite_name()) + "." + info->name();
    if (suffix.isNotEmpty())
        name << "-" << suffix;
    // A test that renders several pictures under one name numbers the later ones.
    static std::map<juce::String, int> saved;
    // The first picture reads 0 and keeps the plain name; the second reads 1 and ends in "-2".
    if (const int count = saved[name]++; count > 0)
        name << "-" << (count + 1);
    return juce::File::createLegalFileName (name.replaceCharacter ('/', '_')) + ".png";
}
} // namespace

void saveSnapshot (const juce::Image& image, const juce::String& suffix)
{
    const auto folderName = juce::SystemStats::getEnvironmentVariable ("KOVA_SNAPSHOT_DIR", {});
    if (folderName.isEmpty() || ! image.isValid())
        return;

    const juce::File folder (juce::File::getCurrentWorkingDirectory().getChildFile (folderName));
    folder.createDirectory();
    const auto file = folder.getChildFile (snapshotName (suffix));
    // FileOutputStream appends to an existing file, so a picture from an earlier run has to go
    // first.
    file.deleteFile();
    juce::FileOutputStream stream (file);
    juce::PNGImageFormat png;
    if (! stream.openedOk() || ! png.writeImageToStream (image, stream))
        ADD_FAILURE() << "could not write the snapshot " << file.getFullPathName();
}

juce::Image snapshot (juce::Component& component, const juce::String& suffix)
{
    auto image = component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f);
    saveSnapshot (image, suffix);
    return image;
}
} // namespace kova::test
