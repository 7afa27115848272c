#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

// The program's pictograms, all drawn in code as paths in their own design
// units: users scale them to their bounds, take their path for a parameter's
// icon, or copy the whole drawable. Colours come from fixed named colours or
// from the palette, so the palette-coloured ones follow the seed.
class IconSet
{
public:
    static constexpr int numIcons = 105;

    juce::DrawablePath powerOffIcon, powerOnIcon, liveIcon, recordIcon, recordOnIcon;
    juce::DrawablePath padPointIcon, padPointActiveIcon, layersIcon, playIcon, pauseIcon;
    juce::DrawablePath playOverIcon, playDisabledIcon, ringIcon, stopIcon, closeIcon;
    juce::DrawablePath nextIcon, previousIcon, stopOverIcon, uploadIcon, downloadIcon;
    juce::DrawablePath saveIcon, shareIcon, trayRightIcon, trayLeftIcon, removeIcon;
    juce::DrawablePath loopDarkIcon, loopIcon, loopLitIcon, targetIcon, targetTextIcon;
    juce::DrawablePath targetLitIcon, offIcon, offRedIcon, rampIcon, rampOnIcon;
    juce::DrawablePath invertIcon, chevronsRightIcon, chevronsRightLitIcon, chevronsLeftIcon, chevronsLeftLitIcon;
    juce::DrawablePath windowIcon, listIcon, listOnIcon, panelsIcon, keysIcon;
    juce::DrawablePath menuIcon, stackIcon, stackLitIcon, arrowUpIcon, arrowRightIcon;
    juce::DrawablePath arrowUpOnIcon, arrowDownIcon, arrowDownOnIcon, homeIcon, homeOnIcon;
    juce::DrawablePath globeIcon, globeOnIcon, starIcon, midiKeysIcon, speakerIcon;
    juce::DrawablePath gridIcon, plusIcon, crossIcon, diagonalArrowIcon, folderIcon;
    juce::DrawablePath fileIcon, metronomeIcon, slidersIcon, lockIcon, pinIcon;
    juce::DrawablePath velocityIcon, aftertouchIcon, mpeXIcon, mpeYIcon, noteIcon;
    juce::DrawablePath releaseIcon, dollarIcon, tickIcon, searchIcon, zoomInIcon;
    juce::DrawablePath cameraIcon, cloudIcon, pagesIcon, userIcon, envelopeIcon;
    juce::DrawablePath controlsIcon, noiseIcon, sineIcon, coloursIcon, settingsIcon;
    juce::DrawablePath linkIcon, reloadIcon, barsIcon, waveformIcon, curveIcon;
    juce::DrawablePath lowPassIcon, highPassIcon, bandPassIcon, notchIcon, lowShelfIcon;
    juce::DrawablePath highShelfIcon, peakIcon, lpBpHpIcon, lpNotchHpIcon, lsPeakHsIcon;

    // Every icon, in declaration order; each is named after its member.
    std::array<juce::DrawablePath*, numIcons> getAllIcons();

protected:
    IconSet();
    ~IconSet() = default;

    // Rebuilds every icon in place. `text` and `background` are the palette's,
    // `outline` the look and feel's colour 10020; `glyphFont` draws the
    // pictures made of a character.
    void buildIcons (juce::Colour text, juce::Colour background, juce::Colour outline, const juce::Font& glyphFont);

private:
    JUCE_DECLARE_NON_COPYABLE (IconSet)
};
