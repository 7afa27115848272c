/*
 * Filters a stereo signal through up to ten bands in series, then applies a post gain and a
 * limiter, while analysers see the signal before and after the bands. The audio side takes four
 * parameter values per active band at the start of a block and hands them to that band's filter as
 * smoother targets. The message side changes topologies and modes, re-describes the parameters to
 * suit, and raises atomic flags that tell the audio side to snap and the curve code to recompute.
 * Parameters are described before their values are taken, and values are taken before a topology
 * change is passed on, because ranges depend on topology and mode.
 */
#include "effects/dynamics/TesselEQAP.h"

#include "dsp/CleanSVF.h"
#include "effects/dynamics/TesselEditor.h"
#include "framework/ScopedCurrentPlugin.h"
#include "services/KovaConstants.h"
#include "ui/AP_Editor.h"
#include "ui/StyleSheet.h"

#include <cmath>

namespace
{
// Accepts the run from lowpass to peak and the three combined modes used by the morphing
// topologies. storedMode and setBandMode both rely on it to keep other numbers away from the
// filters.
bool isKnownMode (int mode)
{
    return (mode >= FilterModes::lowpass && mode <= FilterModes::peak)
        || mode == FilterModes::lpBpHp || mode == FilterModes::lpNotchHp || mode == FilterModes::lsPeakHs;
}

// Stored values come from presets and sessions of any age or origin.
int storedTopology (const juce::var& value)
{
    // A var holding text or nothing still converts to an int, so the range test is what decides
    // whether the number can be used as a topology.
    const int type = value;
    return type >= 0 && type < FilterTypes::count ? type : TesselEQAP::defaultTopology;
}

int storedMode (const juce::var& value)
{
    const int mode = value;
    // Tested ahead of isKnownMode, so a stored 8 becomes the peak whatever the check would make of
    // that number.
    if (mode == 8) // an old number of the peak
        return FilterModes::peak;
    return isKnownMode (mode) ? mode : TesselEQAP::defaultMode;
}

// The smoothers jump to their targets: no glide after a re-description.
void snapToTargets (CreativeFilter& filter)
{
    // Setting a smoother to its own target ends its ramp at once. The new targets must therefore
    // be set before this is called, or it settles on the previous ones.
    for (auto* smoother : { &filter.cutoffSmoother, &filter.resonanceSmoother, &filter.driveSmoother, &filter.orderSmoother })
        smoother->setCurrentAndTargetValue (smoother->getTargetValue());
    filter.pushParameters();
}

// Keys carry the zero-based index: the fourth band's flag is "enabled3", while its parameters are
// named with a 4. Changing the numbering here would leave stored states unread.
juce::String keyFor (const char* prefix, int band)
{
    return juce::String (prefix) + juce::String (band);
}
} // namespace

TesselEQAP::TesselEQAP()
    : InternalPlugin (BusesProperties().withInput ("In", juce::AudioChannelSet::stereo(), true)
                                       .withOutput ("Out", juce::AudioChannelSet::stereo(), true))
{
    // The mix and the post gain are added first, then four parameters per band, which is the order
    // bandParameterIndex counts on: parameter 1 of band 3 is expected at 2 + 12 + 1 = 15.
    enabledParam.setPlainValue (1.0f);
    effectType = effectTypeNumber;

    mix.setDefaultValue (1.0f, true);
    mix.setValueNormalised (1.0f, false);
    addParam (&mix);
    postGain.setPlainValue (0.0f);
    postGain.setDefaultValue (0.0f, false);
    addParam (&postGain);

    for (int b = 0; b < numBands; ++b)
    {
        auto band = std::make_unique<Band>();
        // The first four bands start in use, at 0.2, 0.4, 0.6 and 0.8 of the frequency range. The
        // other six wait unplaced at its middle.
        const bool startsPlaced = b < 4;
        band->placed = startsPlaced;
        band->enabled = startsPlaced;
        // Hues are spread evenly round the colour circle, a tenth of a turn apart, so band 0 is
        // red and band 5, half a turn on, is cyan.
        band->colour = juce::Colour (0xFFFF0000).withRotatedHue ((float) b / (float) numBands);
        band->filter.setFilterMode (defaultMode);
        band->filter.requestType (defaultTopology);
        // Stored before the parameters are made, because describeBand and takeParameterValues
        // below look the band up in this array.
        bands[(size_t) b] = std::move (band);

        const auto n = juce::String (b + 1);
        auto freq = std::make_unique<MidiParam> ("Freq " + n, spectrumFrequencyRange);
        freq->setUnits ("Hz");
        freq->setValueNormalised (startsPlaced ? 0.2f * (float) (b + 1) : 0.5f, false);

        auto res = std::make_unique<MidiParam> ("Res " + n, juce::NormalisableRange<float> (0.1f, 10.0f));
        res->setDefaultValue (0.70710677f, false);
        res->setPlainValue (2.0f);

        auto drive = std::make_unique<MidiParam> ("Drive " + n, juce::NormalisableRange<float> (0.0f, 1.0f));
        drive->setDefaultValue (0.5f, false);
        drive->setPlainValue (0.5f);

        auto slope = std::make_unique<MidiParam> ("Slope " + n, juce::NormalisableRange<float> (12.0f, 96.0f));
        slope->setUnits ("dB/Oct");
        slope->setDefaultValue (12.0f, false);
        slope->setPlainValue (12.0f);

        // The order here fixes what k means elsewhere: 0 frequency, 1 resonance, 2 drive, 3 slope.
        // bandParameter finds them again at band * 4 + k.
        std::unique_ptr<MidiParam> made[] = { std::move (freq), std::move (res), std::move (drive), std::move (slope) };
        for (int k = 0; k < 4; ++k)
        {
            // addParam gets a plain pointer; ownership moves to bandParams two lines further down,
            // so the pointer stays valid for as long as this object keeps its array.
            addParam (made[k].get());
            made[k]->addListener (this);
            bandParams[(size_t) (b * 4 + k)] = std::move (made[k]);
        }
        // Described for the band's topology from the start, as a restore
        // would describe them: a fresh equaliser's state then reads back as
        // the same ranges and values.
        describeBand (b, defaultTopology, false);
        // prepared is still false here, so the values go straight into the filter and its
        // smoothers, with no snap request left for the first block.
        takeParameterValues (b);
    }

    registerParameters();
}

TesselEQAP::~TesselEQAP()
{
    // Comes first, while the bands and parameters still exist. The listeners are then removed from
    // living parameters, and the bands go in reverse order of their making.
    shutDown();
    for (auto& param : bandParams)
        param->removeListener (this);
    for (int b = numBands; --b >= 0;)
        bands[(size_t) b].reset();
}

//==============================================================================
juce::AudioProcessorEditor* TesselEQAP::createEditor()
{
    // The seed colour is set before the editor is built. A default look that is not a StyleSheet
    // is left as it is.
    if (auto* sheet = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel()))
        sheet->setSeedColour (juce::Colour (0xFF7FFFD4).withBrightness (0.1f));
    auto* editor = new AP_Editor (createInternalEditor(), this);
    editor->getLayout().setAutomationButtonVisible (true);
    return editor;
}

juce::Component* TesselEQAP::createInternalEditor()
{
    return new TesselEditor (*this);
}

void TesselEQAP::setPlayHead (juce::AudioPlayHead* newPlayHead)
{
    InternalPlugin::setPlayHead (newPlayHead);
    for (auto* analyser : { &inputAnalyser, &outputAnalyser, &differenceAnalyser })
        analyser->setPlayHead (newPlayHead);
}

//==============================================================================
void TesselEQAP::prepareInternal (double sampleRate, int blockSize)
{
    // A block size of 0 is raised to 1, so the buffers below have room for at least one sample.
    // updateResponseCurves later takes its sample rate from this spec too.
    processSpec = { sampleRate, (juce::uint32) juce::jmax (1, blockSize), 2 };
    for (auto* analyser : { &inputAnalyser, &outputAnalyser, &differenceAnalyser })
        analyser->prepareToPlay (sampleRate, juce::jmax (1, blockSize));
    for (auto& band : bands)
    {
        band->filter.prepare (processSpec);
        // The response is computed for a given sample rate, so a curve drawn for the previous rate
        // no longer holds.
        band->responseDirty = true;
    }
    // The length of this buffer decides how long a piece processInternal handles at a time.
    // chainInput gets the same length, so a piece of that size also fits the chain's backup.
    inputCopy.setSize (2, (int) processSpec.maximumBlockSize);
    inputCopy.clear();
    chainInput.setSize (2, (int) processSpec.maximumBlockSize);
    inputCopyCleared = true;
    // From here on takeParameterValues leaves the smoothers alone and asks for a snap instead.
    prepared = true;
}

// Works in place: parameters are taken once for the whole block, the bands and analysers then run
// piece by piece, and the gain and limiter follow over the whole block. Channels beyond the second
// are not filtered.
void TesselEQAP::processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const int n = buffer.getNumSamples();
    const int channels = juce::jmin (2, buffer.getNumChannels());
    if (n == 0 || channels == 0)
        return;

    // Read before the loop, because getArrayOfWritePointers marks a buffer as no longer cleared
    // and a later test would miss the silence. The bands run on silent input too, so their ringing
    // can die away.
    const bool silent = buffer.hasBeenCleared();

    for (int b = 0; b < numBands; ++b)
    {
        auto& band = *bands[(size_t) b];
        // A skipped band keeps its snapRequested flag, so the snap takes place in the first block
        // in which it is active again.
        if (! band.placed.load() || ! band.enabled.load())
            continue;
        auto& filter = band.filter;
        filter.setCutoff (bandParameter (b, 0).getPlainValue());
        filter.setResonance (bandParameter (b, 1).getPlainValue());
        filter.setDrive (bandParameter (b, 2).getPlainValue());
        const float slope = bandParameter (b, 3).getPlainValue();
        filter.setOrder (slope);
        band.appliedSlope = slope;
        // The exchange takes the request and lowers it in one step, so a request made just
        // afterwards is kept for the next block. It follows the four setters because the snap goes
        // to the targets they have just set.
        if (band.snapRequested.exchange (false))
            snapToTargets (filter);
        // While a smoother is gliding the drawn curve goes out of date with each block, so the
        // band stays marked until the values settle.
        if (filter.cutoffSmoother.isSmoothing() || filter.resonanceSmoother.isSmoothing()
            || filter.driveSmoother.isSmoothing() || filter.orderSmoother.isSmoothing())
            band.responseDirty = true;
    }

    // Pieces of at most the prepared size, so a longer block never grows the
    // input copy here.
    const int piece = juce::jmax (1, inputCopy.getNumSamples());
    // With 512 samples prepared, a block of 1200 runs as pieces of 512, 512 and 176.
    for (int start = 0; start < n; start += piece)
    {
        const int count = juce::jmin (piece, n - start);
        // The view points into the caller's buffer at the piece's offset, so the bands overwrite
        // it. The reference covers the start of inputCopy and is reused for the next piece.
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), channels, start, count);
        juce::AudioBuffer<float> reference (inputCopy.getArrayOfWritePointers(), channels, 0, count);

        inputAnalyser.processInternal (view, midi);

        if (silent)
        {
            // The flag saves clearing the copy again for later silent pieces, until a piece with
            // signal has been written into it.
            if (! inputCopyCleared)
                inputCopy.clear();
            inputCopyCleared = true;
        }
        else
        {
            // The copy is taken before runBands, which overwrites the view; afterwards the dry
            // signal would be gone and the difference could not be formed.
            for (int c = 0; c < channels; ++c)
                reference.copyFrom (c, 0, view, c, 0, count);
            inputCopyCleared = false;
        }

        runBands (view, channels, count);

        // The output analyser sees the signal after the bands but before the post gain and
        // limiter, so both of those stay out of the difference as well.
        outputAnalyser.processInternal (view, midi);
        differenceAnalyser.pushBlockPair (reference, view);
    }

    // In a silent block no ramp is applied, but the remembered gain still moves to the present
    // target. The next block with signal then does not ramp from an outdated gain.
    if (! silent)
        applyPostGain (buffer);
    else
        lastPostGain = postGain.getPlainValue() > -100.0f ? std::pow (2.0f, postGain.getPlainValue() / 6.0206f) : 0.0f;

    outputLimiter.process (buffer);
}

// With both sides in use the filter takes the channels together. With one side, that channel is
// filtered alone and the other passes unchanged; with neither, the audio stays as it is.
void TesselEQAP::runBand (Band& band, juce::AudioBuffer<float>& view, int channels, int count)
{
    const bool left = band.useLeft.load(), right = band.useRight.load();
    if (left && right)
    {
        juce::dsp::AudioBlock<float> block (view.getArrayOfWritePointers(), (size_t) channels, (size_t) count);
        band.filter.processBlock (juce::dsp::ProcessContextReplacing<float> (block));
    }
    else
    {
        if (left)
            band.filter.processMono (view.getWritePointer (0), count);
        // A mono buffer has no channel 1 to write to, so a band set to the right side leaves such
        // a buffer untouched.
        if (right && channels > 1)
            band.filter.processMono (view.getWritePointer (1), count);
    }
}

void TesselEQAP::runBands (juce::AudioBuffer<float>& view, int channels, int count)
{
    // The bands run one after the other. Consecutive stereo bands of the
    // clean cascade over which nothing moves run as one chain, sample by
    // sample through all of them, with the same bits as band after band.
    Band* chained[numBands];
    // A band in a chain is represented by one CleanSVF per channel. These pointers come from
    // beginChainedBlock and share their index with chained.
    CleanSVF* lefts[numBands];
    CleanSVF* rights[numBands];
    int numChained = 0, chainedSections = 0;

    const auto runChain = [&]
    {
        // The flush is also called where no band is waiting, for instance between two bands that
        // cannot be chained.
        if (numChained == 0)
            return;
        // Channel 1 exists here, as a band joins a chain only when there are two channels.
        float* l = view.getWritePointer (0);
        float* r = view.getWritePointer (1);
        // A band whose last sample comes out non-finite clears its block and
        // restarts, which the chain cannot do midway: such a rare block runs
        // again band after band from the same input and states.
        std::copy (l, l + count, chainInput.getWritePointer (0));
        std::copy (r, r + count, chainInput.getWritePointer (1));
        // The saved states live on the stack, so nothing is allocated while audio runs. The full
        // section count is saved, whatever number is in use.
        float states[numBands][4][CleanSVF::maxChainedSections];
        for (int k = 0; k < numChained; ++k)
            for (int s = 0; s < CleanSVF::maxChainedSections; ++s)
            {
                states[k][0][s] = lefts[k]->s1[s];
                states[k][1][s] = lefts[k]->s2[s];
                states[k][2][s] = rights[k]->s1[s];
                states[k][3][s] = rights[k]->s2[s];
            }
        bool finite[numBands];
        // If the call returns false, the loop below ends at its first test and the finite flags
        // are not read. One non-finite band is enough to send the whole chain to the fallback.
        bool ran = CleanSVF::processChainedPairs (lefts, rights, numChained, l, r, count, finite);
        for (int k = 0; ran && k < numChained; ++k)
            ran = finite[k];
        if (ran)
        {
            // Completes the block begun with beginChainedBlock. On the fallback path the bands go
            // through runBand instead.
            for (int k = 0; k < numChained; ++k)
                chained[k]->filter.finishChainedBlock();
        }
        else
        {
            // The chain has already overwritten the audio and advanced the states, so both must go
            // back before a band runs again; otherwise the piece would be filtered twice.
            std::copy (chainInput.getReadPointer (0), chainInput.getReadPointer (0) + count, l);
            std::copy (chainInput.getReadPointer (1), chainInput.getReadPointer (1) + count, r);
            for (int k = 0; k < numChained; ++k)
            {
                for (int s = 0; s < CleanSVF::maxChainedSections; ++s)
                {
                    lefts[k]->s1[s] = states[k][0][s];
                    lefts[k]->s2[s] = states[k][1][s];
                    rights[k]->s1[s] = states[k][2][s];
                    rights[k]->s2[s] = states[k][3][s];
                }
                runBand (*chained[k], view, channels, count);
            }
        }
        // Both counts start again from zero, so the next chain fills the arrays from the front.
        numChained = chainedSections = 0;
    };

    // The array order is the order in which the signal passes through the bands.
    for (auto& bandPointer : bands)
    {
        auto& band = *bandPointer;
        if (! band.placed.load() || ! band.enabled.load())
            continue;
        CleanSVF* left = nullptr;
        CleanSVF* right = nullptr;
        // Tested from left to right: beginChainedBlock is asked only once the cheaper conditions
        // hold, and left and right are read only after it has returned true.
        const bool chains = chainsBands && channels == 2 && count <= chainInput.getNumSamples() && band.useLeft.load()
                         && band.useRight.load() && band.filter.beginChainedBlock (left, right)
                         && left->activeSections == right->activeSections;
        if (! chains)
        {
            // The waiting bands come earlier in the signal path, so they must finish before this
            // one reads the view.
            runChain();
            runBand (band, view, channels, count);
            continue;
        }
        // Checked before the band is added, so the running total stays within what one chain can
        // hold. The left count stands for both channels, which were just found equal.
        if (chainedSections + left->activeSections > CleanSVF::maxChainedSections)
            runChain();
        chained[numChained] = &band;
        lefts[numChained] = left;
        rights[numChained] = right;
        ++numChained;
        chainedSections += left->activeSections;
    }
    // Bands still waiting after the last one in the array would otherwise go unheard in this
    // piece.
    runChain();
}

// A rise of 6.0206 dB doubles the amplitude: 12 dB gives a factor of about 3.98 and -12 dB about
// 0.25. The ramp joins the previous block's gain to the new one without a step. As lastPostGain
// starts at 0, a first block with signal fades in.
void TesselEQAP::applyPostGain (juce::AudioBuffer<float>& buffer)
{
    const float g = postGain.getPlainValue();
    const float target = g > -100.0f ? std::pow (2.0f, g / 6.0206f) : 0.0f;
    buffer.applyGainRamp (0, buffer.getNumSamples(), lastPostGain, target);
    lastPostGain = target;
}

//==============================================================================
void TesselEQAP::selectBand (int band)
{
    // -1 is a valid choice and means that no band is selected. Choosing the present band again
    // sends no message.
    if (band == selectedBand || band < -1 || band >= numBands)
        return;
    // Picking an unplaced band puts it into use, and switches it on even if it had been disabled
    // before.
    if (band != -1 && ! bands[(size_t) band]->placed.load())
    {
        bands[(size_t) band]->enabled = true;
        bands[(size_t) band]->placed = true;
        bands[(size_t) band]->responseDirty = true;
    }
    // Set before the message goes out, because listeners read the selection back from here when
    // they are called.
    selectedBand = band;
    sendChangeMessage();
}

// While a change is waiting, the filter still holds its old type. Returning the pending one lets
// the editor, the saved state and setBandTopology work with the type that was asked for.
int TesselEQAP::getBandTopology (int band) const
{
    if (! isValidBand (band))
        return defaultTopology;
    const auto& filter = bands[(size_t) band]->filter;
    return filter.typeChangePending.load() ? filter.pendingType : filter.currentType;
}

int TesselEQAP::getBandMode (int band) const
{
    return isValidBand (band) ? bands[(size_t) band]->filter.mode.load() : defaultMode;
}

bool TesselEQAP::isMorphing (int band) const
{
    const int type = getBandTopology (band);
    return type == FilterTypes::metamorph || type == FilterTypes::morph;
}

// Gives a band's four parameters the names, units, ranges and defaults that suit a topology and
// the filter's present mode. The values are fitted to the new ranges, but the filter does not get
// them here; takeParameterValues has to follow.
void TesselEQAP::describeBand (int band, int type, bool resetValues)
{
    // Ranges and skews are read by whoever converts a value (the frame's
    // modulation too): changed only while the audio thread stays out.
    const juce::ScopedLock writing (stateWriteLock);
    const int mode = bands[(size_t) band]->filter.mode;
    for (int k = 0; k < 4; ++k)
    {
        // An empty name means there is no description for this slot, and the parameter keeps the
        // one it has.
        const auto info = getFilterParameterInfo (k, type, mode);
        if (info.name.isEmpty())
            continue;
        auto& param = bandParameter (band, k);
        const auto hostName = param.getHostName();
        // Read before the range changes, as the plain value may read differently afterwards. The
        // host name above is likewise taken before setName.
        const float oldValue = param.getPlainValue();
        param.setName (info.name, false);
        param.setUnits (info.unit);
        param.setCurrentAndMaxRange (info.min, info.max);
        // A negative centre stands for a linear range.
        if (info.skewCentre >= 0.0f)
            param.setSkewForCentre (info.skewCentre);
        else
            param.setSkew (1.0f);
        param.setDefaultValue (info.defaultValue, false);
        // Even when a reset is asked for, a parameter whose name stays the same keeps its value,
        // since the number still means the same thing. Otherwise an old 10 under a new range of -6
        // to 6 becomes 6.
        const bool reset = resetValues && info.name != hostName;
        const float wanted = reset ? info.defaultValue : juce::jlimit (info.min, info.max, oldValue);
        param.setPlainValue (wanted);
        // Under the new range the knob's old position can stand for the wanted
        // value, and a move to the position it already has is skipped: the value
        // would keep the old range's number (a Shape of 50 % heard as a 50 dB boost).
        if (auto* object = param.getValueObject();
            object != nullptr && std::abs (object->getPlainValue() - wanted) > 1.0e-4f * (info.max - info.min))
            object->setValue (param.getMaxRange().snapToLegalValue (wanted), true);
    }
}

void TesselEQAP::takeParameterValues (int band)
{
    auto& b = *bands[(size_t) band];
    const CreativeFilter::Values values { bandParameter (band, 0).getPlainValue(), bandParameter (band, 1).getPlainValue(),
                                          bandParameter (band, 2).getPlainValue(), bandParameter (band, 3).getPlainValue() };
    if (prepared)
    {
        // The smoothers belong to the audio thread: it snaps at its next block.
        b.snapRequested = true;
    }
    else
    {
        // Before preparation the values can go in directly, followed by a snap so that the first
        // block does not start with a glide.
        b.filter.setCutoff (values.cutoff);
        b.filter.setResonance (values.resonance);
        b.filter.setDrive (values.drive);
        b.filter.setOrder (values.order);
        snapToTargets (b.filter);
    }
    // The display values are set in both cases, so the curve can follow a change even while no
    // audio is running.
    b.filter.setDisplayParameters (values.cutoff, values.resonance, values.drive, values.order);
    b.responseDirty = true;
}

void TesselEQAP::setBandTopology (int band, int type, bool resetValues)
{
    if (! isValidBand (band) || type < 0 || type >= FilterTypes::count)
        return;

    // The parameters are described for the new type first, so the values handed to setType below
    // already lie in its ranges.
    describeBand (band, type, resetValues);
    takeParameterValues (band);

    auto& filter = bands[(size_t) band]->filter;
    // A change still waiting is sent again even for the same type, so that it carries the values
    // just fitted and not those of the earlier request.
    if (type != getBandTopology (band) || filter.typeChangePending.load())
    {
        filter.requestType (type);
        filter.setType (type, { bandParameter (band, 0).getPlainValue(), bandParameter (band, 1).getPlainValue(),
                                bandParameter (band, 2).getPlainValue(), bandParameter (band, 3).getPlainValue() });
        filter.typeChangePending = true;
    }
    bands[(size_t) band]->responseDirty = true;
}

void TesselEQAP::refreshBandParameters (int band)
{
    if (! isValidBand (band))
        return;
    // Keeps the topology and does not reset values; it is for the case where the mode has changed
    // what the parameters mean.
    describeBand (band, getBandTopology (band), false);
    takeParameterValues (band);
    sendChangeMessage();
}

void TesselEQAP::setBandMode (int band, int mode)
{
    if (! isValidBand (band) || ! isKnownMode (mode))
        return;
    {
        // The running topologies read their mode per sample.
        const juce::ScopedLock writing (stateWriteLock);
        bands[(size_t) band]->filter.setFilterMode (mode);
    }
    bands[(size_t) band]->responseDirty = true;
    // Called after the mode is set, since describeBand reads the mode from the filter, and outside
    // the scope above, since describeBand takes the lock itself.
    refreshBandParameters (band);
}

//==============================================================================
double TesselEQAP::levelOf (double magnitude)
{
    // A magnitude of 1 gives 0 dB and 0.5 about -6.02. Zero would give minus infinity and is
    // caught first; 0.000001 would give -120 and is held at -100.
    return magnitude > 0.0 ? juce::jmax (-100.0, 20.0 * std::log10 (magnitude)) : -100.0;
}

// Works in three stages: the magnitudes of the bands marked dirty, the product over the bands,
// then the paths. Paths use the point index as x and the level in dB as y, so whoever draws them
// has to scale them.
void TesselEQAP::updateResponseCurves (int pointCount)
{
    const int points = juce::jlimit (minCurvePoints, maxCurvePoints, pointCount);
    const float rate = (float) processSpec.sampleRate;
    bool changed = false;

    // Points are evenly spaced over the normalised range, starting one step in: with 250 points
    // they run from 0.004 to 1.
    if (curveFrequencies.size() != points)
    {
        curveFrequencies.clearQuick();
        for (int k = 0; k < points; ++k)
            curveFrequencies.add (spectrumFrequencyRange.convertFrom0to1 ((float) (k + 1) / (float) points));
        changed = true;
    }

    for (int b = 0; b < numBands; ++b)
    {
        auto& band = *bands[(size_t) b];
        const bool active = band.placed.load() && band.enabled.load();
        // After a change of size the old magnitudes no longer match the frequencies. They are
        // filled with 1, which is 0 dB, until the band is computed.
        if (band.magnitudes.size() != points)
        {
            band.magnitudes.clearQuick();
            band.magnitudes.insertMultiple (0, 1.0, points);
            if (active)
                band.responseDirty = true;
        }
        if (! active || ! band.responseDirty.load())
            continue;

        changed = true;
        // Lowered before the parameters are read, so a change arriving during the calculation
        // raises it again and is picked up by the next call.
        band.responseDirty = false;
        band.filter.setDisplayParameters (bandParameter (b, 0).getPlainValue(), bandParameter (b, 1).getPlainValue(),
                                          bandParameter (b, 2).getPlainValue(), bandParameter (b, 3).getPlainValue());
        for (int k = 0; k < points; ++k)
            band.magnitudes.set (k, band.filter.getMagnitudeForFrequency ((float) curveFrequencies[k], rate));

        // Steep segments get a closer look, so a narrow notch or peak between
        // two points still reaches its depth on the curve.
        band.extremes.clearQuick();
        for (int k = 1; k < points; ++k)
        {
            // The test is on the step between neighbouring points: 3 dB or less is drawn as a
            // straight line, more is searched for a hidden extreme.
            if (std::abs (levelOf (band.magnitudes[k]) - levelOf (band.magnitudes[k - 1])) <= 3.0)
                continue;
            const double lo = curveFrequencies[k - 1], hi = curveFrequencies[k];
            CreativeFilter::ResponseExtreme extreme;
            extreme.index = k;
            extreme.maxMagnitude = 0.0;
            extreme.minMagnitude = 1.0;
            extreme.minFrequency = extreme.maxFrequency = lo;
            // Ten probes start at lo and stop a tenth short of hi, which is a curve point already.
            // Between 1000 and 1010 Hz they fall on 1000, 1001 and so on to 1009.
            for (int i = 0; i < 10; ++i)
            {
                const double f = lo + i * (hi - lo) / 10.0;
                const double m = band.filter.getMagnitudeForFrequency ((float) f, rate);
                if (m > extreme.maxMagnitude) { extreme.maxMagnitude = m; extreme.maxFrequency = f; }
                if (m < extreme.minMagnitude) { extreme.minMagnitude = m; extreme.minFrequency = f; }
            }
            band.extremes.add (extreme);
        }
    }

    // With nothing recomputed the existing paths are kept.
    if (! changed)
        return;

    // Bands in series multiply their magnitudes, which adds their levels: 2 and 0.5 give 1, so
    // +6.02 and -6.02 dB cancel. Bands on one side are left out, as they do not act on both
    // channels alike.
    combinedMagnitudes.clearQuick();
    combinedMagnitudes.insertMultiple (0, 1.0, points);
    for (auto& bandPointer : bands)
    {
        auto& band = *bandPointer;
        if (band.placed.load() && band.enabled.load() && band.useLeft.load() && band.useRight.load())
            for (int k = 0; k < points; ++k)
                combinedMagnitudes.set (k, combinedMagnitudes[k] * band.magnitudes[k]);
    }

    for (auto& bandPointer : bands)
    {
        auto& band = *bandPointer;
        band.responsePath.clear();
        if (! band.placed.load() || ! band.enabled.load())
            continue;
        // The outline starts and ends on this level. Shelves and peaks, which can boost or cut,
        // are closed at -24 dB, the other modes at 0 dB.
        const int mode = band.filter.mode;
        const bool boosting = mode == FilterModes::lowShelf || mode == FilterModes::highShelf || mode == FilterModes::peak;
        const float base = boosting ? -24.0f : 0.0f;
        band.responsePath.startNewSubPath (0.0f, base);
        int e = 0;
        for (int k = 0; k < points; ++k)
        {
            band.responsePath.lineTo ((float) k, (float) levelOf (band.magnitudes[k]));
            // The extremes were stored in rising order of index, so one running position is enough
            // to place them beside their points.
            for (; e < band.extremes.size() && band.extremes[e].index == k; ++e)
            {
                const auto& x = band.extremes.getReference (e);
                band.responsePath.lineTo ((float) points * spectrumFrequencyRange.convertTo0to1 ((float) x.minFrequency),
                                          (float) levelOf (x.minMagnitude));
                band.responsePath.lineTo ((float) points * spectrumFrequencyRange.convertTo0to1 ((float) x.maxFrequency),
                                          (float) levelOf (x.maxMagnitude));
            }
        }
        band.responsePath.lineTo ((float) (points - 1), base);
    }

    combinedPath.clear();
    combinedPath.startNewSubPath (0.0f, (float) levelOf (combinedMagnitudes[0]));
    for (int k = 1; k < points; ++k)
        combinedPath.lineTo ((float) k, (float) levelOf (combinedMagnitudes[k]));
}

juce::Path TesselEQAP::getResponsePath (int band) const
{
    // -1 selects the combined curve; another index outside the bands gives an empty path.
    if (band == -1)
        return combinedPath;
    return isValidBand (band) ? bands[(size_t) band]->responsePath : juce::Path();
}

//==============================================================================
void TesselEQAP::readExtraState (juce::ValueTree tree)
{
    // A missing property leaves the band unplaced and disabled, on both channels, with the default
    // mode and topology. A tree without these keys therefore clears the bands.
    for (int b = 0; b < numBands; ++b)
    {
        auto& band = *bands[(size_t) b];
        band.enabled = (bool) tree.getProperty (keyFor ("enabled", b), false);
        band.placed = (bool) tree.getProperty (keyFor ("set", b), false);
        band.useLeft = (bool) tree.getProperty (keyFor ("use_L", b), true);
        band.useRight = (bool) tree.getProperty (keyFor ("use_R", b), true);
        const int mode = storedMode (tree.getProperty (keyFor ("filterType", b), defaultMode));
        if (mode != band.filter.mode)
        {
            const juce::ScopedLock writing (stateWriteLock);
            band.filter.setFilterMode (mode);
        }
        // Follows the mode, because the description depends on both. Values are not reset, so the
        // parameters keep their numbers as far as the ranges allow.
        setBandTopology (b, storedTopology (tree.getProperty (keyFor ("topology", b), defaultTopology)), false);
    }
    outputLimiter.readState (tree);
    sendChangeMessage();
}

// A ValueTree is a handle to shared data, so properties set on this copy reach the caller's tree.
// The keys must match those in readExtraState. A topology still waiting to take effect is saved as
// the new one.
void TesselEQAP::writeExtraState (juce::ValueTree tree)
{
    for (int b = 0; b < numBands; ++b)
    {
        const auto& band = *bands[(size_t) b];
        tree.setProperty (keyFor ("enabled", b), band.enabled.load(), nullptr);
        tree.setProperty (keyFor ("set", b), band.placed.load(), nullptr);
        tree.setProperty (keyFor ("filterType", b), band.filter.mode.load(), nullptr);
        tree.setProperty (keyFor ("topology", b), getBandTopology (b), nullptr);
        tree.setProperty (keyFor ("use_L", b), band.useLeft.load(), nullptr);
        tree.setProperty (keyFor ("use_R", b), band.useRight.load(), nullptr);
    }
    outputLimiter.writeState (tree);
}
