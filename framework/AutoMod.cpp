#include "framework/AutoMod.h"

#include "framework/Curve.h"
#include "framework/MidiParam.h"
#include "services/MySharedData.h"
#include "services/SharedDataParts.h"
#include "services/OutsideInt.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <cstring>

namespace
{
std::atomic<int> constructedModulators { 0 };

constexpr int modulatorColourId = 10020;
constexpr int displayQueueSize = 100;

juce::Colour nextModulatorColour()
{
    const float counter = (float) ++constructedModulators;
    auto& lookAndFeel = juce::LookAndFeel::getDefaultLookAndFeel();
    const auto base = lookAndFeel.isColourSpecified (modulatorColourId) ? lookAndFeel.findColour (modulatorColourId)
                                                                         : juce::Colour (0xff3a6ea5);
    return base.withSaturation (0.9f).withAlpha (1.0f).withBrightness (0.9f).withRotatedHue (0.1f * counter);
}

juce::Path unipolarIcon()
{
    juce::Path p;
    p.startNewSubPath (0.0f, 0.0f);
    p.lineTo (0.0f, 20.0f);
    p.lineTo (16.0f, 20.0f);
    p.addLineSegment ({ 6.0f, 8.0f, 14.0f, 8.0f }, 1.0f);
    p.addLineSegment ({ 10.0f, 4.0f, 10.0f, 12.0f }, 1.0f);
    return p;
}

juce::Path bipolarIcon()
{
    juce::Path p;
    p.startNewSubPath (0.0f, 0.0f);
    p.lineTo (0.0f, 20.0f);
    p.addLineSegment ({ 0.0f, 10.0f, 16.0f, 10.0f }, 1.0f);
    p.addLineSegment ({ 7.0f, 3.0f, 13.0f, 3.0f }, 1.0f);
    p.addLineSegment ({ 10.0f, 0.0f, 10.0f, 6.0f }, 1.0f);
    p.addLineSegment ({ 6.0f, 16.0f, 14.0f, 16.0f }, 1.0f);
    return p;
}
} // namespace

//==============================================================================
AutoMod::ModState::ModState()
{
    values.reserve ((size_t) reservedSize);
}

void AutoMod::ModState::setNumValues (int numValues)
{
    holdsConstant = false;
    values.resize ((size_t) juce::jmax (0, numValues));
}

void AutoMod::ModState::refill (int numValues, float value)
{
    setNumValues (numValues);
    std::fill (values.begin(), values.end(), value);
    holdsConstant = true;
    constantValue = value;
}

void AutoMod::ModState::reserve (int numValues)
{
    if (numValues > 0)
    {
        values.reserve ((size_t) numValues);
        inputSamples.reserve ((size_t) numValues);
    }
}

void AutoMod::ModState::setNewestValue (float value)
{
    holdsConstant = false;
    if (values.empty())
        values.push_back (value);
    else
        values.back() = value;
}

//==============================================================================
AutoMod::AutoMod()
    : sharedData (getSharedData()),
      displayQueue (new LockFreeQueue())
{
    displayQueue->resize (displayQueueSize);
    colour = nextModulatorColour();

    // The three on/off settings are switches: a knob bound to one draws its
    // pictogram and flips it on a click, which also fits the small places
    // the modulator editors give them.
    sync = makeParam ("Sync", 0.0f, 1.0f, 1.0f, {}, 0.0f);
    sync->getValueObject()->integerFlag = true;
    sync->getValueObject()->switchFlag = true;
    sync->getValueObject()->setColour (juce::Colour (0xFFFFD700), false);
    if (const auto& getSyncIcon = SharedDataParts::get().getSyncIcon)
    {
        juce::Path icon;
        if (getSyncIcon (icon))
        {
            sync->getValueObject()->setIconPath (icon);
            sync->getValueObject()->setSecondIconPath (icon);
        }
    }
    sync->setValueNormalised (0.0f, false);

    range = makeParam ("Range", 0.0f, 1.0f, 1.0f, {}, 1.0f);
    range->getValueObject()->integerFlag = true;
    range->getValueObject()->switchFlag = true;
    range->getValueObject()->setIconPath (unipolarIcon());
    range->getValueObject()->setSecondIconPath (bipolarIcon());
    range->getValueObject()->setColour (juce::Colours::white, true);
    range->setValueNormalised (1.0f, false);

    loopMode = makeParam ("Loop Mode", 0.0f, 1.0f, 1.0f, {}, 1.0f);
    loopMode->getValueObject()->integerFlag = true;
    loopMode->getValueObject()->switchFlag = true;
    loopMode->setValueNormalised (1.0f, false);

    publishLinks (std::make_unique<LinkArray>());
}

AutoMod::~AutoMod()
{
    masterReference.clear();
    {
        const juce::ScopedLock sl (lock);
        show (nullptr);
        consumers.clear();
        anyConsumers.store (false);
    }
    linkCount.store (0);
    currentLinks.store (nullptr);
    linkVersions.clear();
}

//==============================================================================
void AutoMod::trigger (ModState* state, bool restart)
{
    if (state != nullptr && state != shownState.load (std::memory_order_relaxed))
        setDisplayedState (state);
    retrigger (restart);
}

void AutoMod::retrigger (bool) {}
void AutoMod::process (ModState&) {}

void AutoMod::loadState (const juce::ValueTree&)
{
    removeAllLinks();
}

void AutoMod::saveState (juce::ValueTree&) const {}
void AutoMod::writeValuesInto (juce::ValueTree&, const ObjectPicker&) const {}

namespace
{
AutoMod::EditorMaker& editorMaker()
{
    static AutoMod::EditorMaker maker;
    return maker;
}
} // namespace

void AutoMod::setEditorMaker (EditorMaker maker)
{
    editorMaker() = std::move (maker);
}

std::unique_ptr<juce::Component> AutoMod::createEditor()
{
    const auto& maker = editorMaker();
    return maker ? maker (*this) : nullptr;
}

juce::String AutoMod::getDisplayName() const
{
    if (name.isNotEmpty())
        return name;
    static const char* const kindNames[] = { "MOD", "LFO", "ENV", "ADSR", "SEQ", "META", "CURVE", "MIDI", "AUDIO" };
    const int k = getModType();
    return juce::isPositiveAndBelow (k, (int) std::size (kindNames)) ? kindNames[k] : "MOD";
}

juce::Array<float> AutoMod::getDisplayHistory()
{
    constexpr int n = (int) std::tuple_size<decltype (history)>::value;
    auto& queue = *displayQueue;
    int ready = queue.getNumReady();
    if (ready > 2)
    {
        // Only the newest n values can show: the older ones are read away.
        float skipped[32];
        for (int excess = ready - n; excess > 0; excess -= (int) std::size (skipped))
            queue.read (skipped, juce::jmin (excess, (int) std::size (skipped)));
        ready = juce::jmin (ready, n);

        const int untilEnd = juce::jmin (ready, n - historyWriteIndex);
        queue.read (history.data() + historyWriteIndex, untilEnd);
        queue.read (history.data(), ready - untilEnd);
        historyWriteIndex = (historyWriteIndex + ready) % n;
    }

    juce::Array<float> ordered;
    ordered.ensureStorageAllocated (n);
    ordered.addArray (history.data() + historyWriteIndex, n - historyWriteIndex);
    ordered.addArray (history.data(), historyWriteIndex);
    return ordered;
}

//==============================================================================
void AutoMod::addModState (ModState* state)
{
    if (state == nullptr)
        return;
    const juce::ScopedLock sl (lock);
    consumers.addIfNotAlreadyThere (state);
    anyConsumers.store (true);
}

void AutoMod::removeModState (ModState* state)
{
    const juce::ScopedLock sl (lock);
    // A displayed state that leaves must not be freed later by the audio
    // thread when it swaps in another one.
    if (state != nullptr && displayedState.get() == state)
        show (ownState.get(), true);
    consumers.removeObject (state);
    anyConsumers.store (! consumers.isEmpty());
}

int AutoMod::getNumModStates() const
{
    const juce::ScopedLock sl (lock);
    return consumers.size();
}

bool AutoMod::hasModState (const ModState* state) const
{
    const juce::ScopedLock sl (lock);
    return consumers.contains (state);
}

std::atomic<juce::uint32> AutoMod::linkEdits { 0 };

void AutoMod::setModType (int newKind)
{
    if (kind.exchange (newKind) != newKind)
    {
        linkEdits.fetch_add (1);
        sendChangeMessage();
    }
}

void AutoMod::makeOwnState()
{
    ownState = new ModState();
    {
        const juce::ScopedLock sl (lock);
        show (ownState.get(), true);
    }
    // Nothing runs the new state yet.
    publishDisplayedValues (*ownState);
}

void AutoMod::show (ModState* state, bool mayBeIdle)
{
    displayedState = state;
    shownRank.store (state != nullptr ? state->displayRank : 0, std::memory_order_relaxed);
    shownIdleBlocks.store (mayBeIdle ? takeOverAfter : 0, std::memory_order_relaxed);
    shownState.store (state, std::memory_order_release);
}

void AutoMod::setDisplayedState (ModState* state)
{
    const juce::ScopedTryLock stl (lock);
    if (stl.isLocked())
        show (state);
}

// Inlined into its callers: most calls end at the first test or at the
// queue's own note that it is still full.
[[gnu::always_inline]] inline void AutoMod::writeDisplayValue (float value)
{
    // Once a run of one value fills the queue, the history the views draw
    // holds nothing else: more of it would change no picture.
    const bool repeat = std::memcmp (&value, &lastQueuedValue, sizeof (float)) == 0;
    if (repeat && queuedRepeats >= displayQueueSize)
        return;
    if (displayQueue->write (&value, 1) == 0)
        return; // full: no view is reading, and the run starts again once one is
    queuedRepeats = repeat ? queuedRepeats + 1 : 1;
    lastQueuedValue = value;
}

namespace
{
// Out of line: the row it fills stays off the stack of the one-value writes.
[[gnu::noinline]] int writeCopies (LockFreeQueue& queue, float value, int copies)
{
    float row[displayQueueSize];
    copies = juce::jlimit (0, displayQueueSize, copies);
    std::fill_n (row, copies, value);
    return queue.write (row, copies);
}
} // namespace

void AutoMod::writeRestingDisplayValue (float value, int frames)
{
    // A merged block at rest holds its value through the frames it stands
    // for: the history scrolls as those frames would have made it, and the
    // run fills it as soon. A new value goes in once (nothing else of those
    // frames is known).
    if (std::memcmp (&value, &lastQueuedValue, sizeof (float)) != 0)
    {
        writeDisplayValue (value);
        return;
    }
    if (queuedRepeats >= displayQueueSize)
        return;
    // One first: a queue no view reads is full, and says so at once.
    if (displayQueue->write (&value, 1) == 0)
        return;
    ++queuedRepeats;
    const int more = juce::jmin (frames - 1, displayQueueSize - queuedRepeats);
    if (more > 0)
        queuedRepeats += writeCopies (*displayQueue, value, more);
}

void AutoMod::writeDisplayValue (const ModState& state)
{
    // A resting value whose run fills the history already goes in neither
    // way: most blocks of a modulator at rest end here.
    const float value = state.getNewestValue();
    if (queuedRepeats >= displayQueueSize && std::memcmp (&value, &lastQueuedValue, sizeof (float)) == 0)
        return;
    if (const int frames = state.framesStoodFor(); frames > 1)
        writeRestingDisplayValue (value, frames);
    else
        writeDisplayValue (value);
}

namespace
{
bool sameBits (float a, float b) { return std::memcmp (&a, &b, sizeof (float)) == 0; }
} // namespace

[[gnu::always_inline]] inline void AutoMod::publishShownValues (const ModState& state)
{
    // What views hold already is not written again (a resting modulator's
    // state mostly). A state that became the displayed one since is another
    // source, so it always publishes.
    const bool hasValue = ! state.values.empty();
    if (&state == lastPublishedSource && lastPublished.shown && lastPublished.hasValue == hasValue
        && lastPublished.stage == state.stage && sameBits (lastPublished.value, hasValue ? state.values.back() : 0.0f)
        && sameBits (lastPublished.phase, state.phase) && sameBits (lastPublished.stageTime, state.stageTime)
        && sameBits (lastPublished.inputLevel, state.inputLevel) && sameBits (lastPublished.previousInput, state.previousInput))
        return;
    publishValues (state);
}

void AutoMod::publishValues (const ModState& state)
{
    Published next;
    next.source = &state;
    next.values.shown = true;
    next.values.hasValue = ! state.values.empty();
    next.values.stage = state.stage;
    next.values.stageTime = state.stageTime;
    next.values.value = state.getNewestValue();
    next.values.phase = state.phase;
    next.values.inputLevel = state.inputLevel;
    next.values.previousInput = state.previousInput;
    if (published.write (next))
    {
        lastPublishedSource = next.source;
        lastPublished = next.values;
    }
}

void AutoMod::publishDisplayedValues (const ModState& state)
{
    if (&state == shownState.load (std::memory_order_relaxed))
        publishShownValues (state);
}

void AutoMod::pushOrTakeDisplay (ModState* state)
{
    if (state == nullptr)
        return;

    if (state == shownState.load (std::memory_order_acquire))
    {
        // The state on show needs no lock: the lock guards which state is on
        // show, and the queue has one writer, this thread.
        if (state->displayCandidate)
        {
            // Its rank as its owner gives it now (a voice marks its states
            // in its first block, after a note may have shown them).
            shownRank.store (state->displayRank, std::memory_order_relaxed);
            shownIdleBlocks.store (0, std::memory_order_relaxed);
            if (anyConsumers.load (std::memory_order_relaxed))
                writeDisplayValue (*state);
            // Looked at again, as publishDisplayedValues does: a message
            // thread may have shown another state meanwhile.
            if (state == shownState.load (std::memory_order_relaxed))
                publishShownValues (*state);
            return;
        }
        else
        {
            // No longer a candidate (its voice is no longer the current one):
            // it ranks below the other states of its rank, so the next
            // current voice takes the display, and the processor's own
            // state only once none runs.
            shownRank.store (state->displayRank - 1, std::memory_order_relaxed);
        }
        publishDisplayedValues (*state);
        return;
    }

    // Looked at again: a message thread may have shown another state since
    // the inlined test.
    if (! state->displayCandidate || onlyCountsItsBlock (*state))
        return;

    const juce::ScopedTryLock stl (lock);
    if (! stl.isLocked() || consumers.isEmpty())
        return;
    show (state);
    writeDisplayValue (*state);
    publishDisplayedValues (*state);
}

AutoMod::DisplayedValues AutoMod::getDisplayedValues() const
{
    Published last;
    // A state that became the displayed one has published nothing yet.
    if (! published.read (last) || last.source == nullptr
        || last.source != shownState.load (std::memory_order_acquire))
        return {};
    return last.values;
}

float AutoMod::getDisplayLevel() const
{
    return getDisplayedValues().level();
}

AutoMod::ModState::Ptr AutoMod::getDisplayedStateRef() const
{
    const juce::ScopedLock sl (lock);
    return displayedState;
}

//==============================================================================
void AutoMod::publishLinks (std::unique_ptr<LinkArray> next)
{
    // Called with the edit lock held (or from the constructor).
    linkCount.store ((int) next->size(), std::memory_order_release);
    currentLinks.store (next.get());
    linkEdits.fetch_add (1);
    linkVersions.push_back (std::move (next));
    // No reader active now means none can still hold an older array: a
    // reader that starts from here on loads the one just published.
    if (linkReaders.load() == 0)
        linkVersions.erase (linkVersions.begin(), linkVersions.end() - 1);
}

std::vector<ModulationLink> AutoMod::getLinks() const
{
    const juce::ScopedLock sl (linkEditLock);
    return *currentLinks.load();
}

int AutoMod::getNumLinks() const
{
    const juce::ScopedLock sl (linkEditLock);
    return (int) currentLinks.load()->size();
}

void AutoMod::editLinks (const std::function<void (std::vector<ModulationLink>&)>& edit)
{
    const juce::ScopedLock sl (linkEditLock);
    auto next = std::make_unique<LinkArray> (*currentLinks.load());
    edit (*next);
    publishLinks (std::move (next));
}

void AutoMod::addLink (MidiParam* target, float depth)
{
    editLinks ([&] (LinkArray& links) { links.push_back ({ target, depth }); });
}

void AutoMod::setLinkDepth (int index, float depth)
{
    editLinks ([&] (LinkArray& links)
               {
                   if (juce::isPositiveAndBelow (index, (int) links.size()))
                       links[(size_t) index].depth = depth;
               });
}

void AutoMod::removeLink (int index)
{
    editLinks ([&] (LinkArray& links)
               {
                   if (juce::isPositiveAndBelow (index, (int) links.size()))
                       links.erase (links.begin() + index);
               });
}

void AutoMod::removeAllLinks()
{
    const juce::ScopedLock sl (linkEditLock);
    publishLinks (std::make_unique<LinkArray>());
}

//==============================================================================
float AutoMod::getSharedSampleRate() const
{
    return sharedData->getSampleRate();
}

double AutoMod::getTempo() const
{
    const auto position = sharedData->playHead.getPosition();
    const double bpm = position.hasValue() ? position->getBpm().orFallback (120.0) : 120.0;
    return bpm > 0.0 ? bpm : 120.0;
}

int AutoMod::getBeatsPerBar() const
{
    const int numerator = sharedData->playHead.getNumerator();
    return numerator > 0 ? numerator : 4;
}

double AutoMod::getPpqPosition() const
{
    const auto position = sharedData->playHead.getPosition();
    return position.hasValue() ? position->getPpqPosition().orFallback (0.0) : 0.0;
}

AutoMod::LoopClock AutoMod::getLoopClock (float bars, bool synced) const
{
    LoopClock clock;
    const double length = juce::jmax (bars, 1.0f / 64.0f);
    clock.synced = synced;
    if (synced)
    {
        const double position = std::fmod (getPpqPosition() * 0.25, length);
        clock.hostPosition = (position < 0.0 ? position + length : position) / length;
    }
    else if (const float fs = getSharedSampleRate(); fs > 0.0f)
    {
        clock.loopSamples = getBeatsPerBar() * (double) fs * 60.0 / getTempo() * length;
    }
    return clock;
}

float AutoMod::LoopClock::positionAt (juce::uint64 sampleClock) const
{
    double position = 0.0;
    if (synced)
        position = hostPosition;
    else if (loopSamples > 0.0)
        position = std::fmod ((double) sampleClock, loopSamples) / loopSamples;
    return (float) juce::jlimit (0.0, 1.0, position);
}

bool AutoMod::isBeatUnits (const MidiParam& param)
{
    const auto* object = param.getValueObject();
    return object != nullptr && object->getUnitsKind() == ParameterValueObject::measureUnits;
}

void AutoMod::listenLater (juce::ChangeListener* listener, std::vector<juce::ChangeBroadcaster*> sources)
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm != nullptr && mm->isThisTheMessageThread())
    {
        for (auto* source : sources)
            source->addChangeListener (listener);
        return;
    }

    // The broadcasters belong to this modulator, so they live as long as it does.
    juce::WeakReference<AutoMod> self (this);
    juce::MessageManager::callAsync ([self, listener, sources]
                                     {
                                         if (self.get() == nullptr)
                                             return;
                                         for (auto* source : sources)
                                             source->addChangeListener (listener);
                                     });
}

std::unique_ptr<MidiParam> AutoMod::makeParam (const juce::String& identifier, float min, float max, float skew,
                                               const juce::String& units, float normalisedDefault)
{
    const juce::NormalisableRange<float> freeRange (min, max, 0.0f, skew);
    auto param = std::make_unique<MidiParam> (identifier, freeRange);
    if (units.isNotEmpty())
        param->setUnits (units);
    // Defaults are kept as linear proportions of the range.
    param->setDefaultValue (freeRange.convertFrom0to1 (normalisedDefault), false);
    return param;
}

std::unique_ptr<MidiParam> AutoMod::makeLengthParam()
{
    juce::NormalisableRange<float> bars (0.125f, 8.0f);
    bars.setSkewForCentre (1.0f);
    auto length = makeParam ("Length", bars.start, bars.end, bars.skew, {}, bars.convertTo0to1 (1.0f));
    length->setModeRange (ParameterValueObject::beatMode, bars, 0, false);
    length->setChoices ({ "1/8", "1/4", "1/2", "1", "2", "4", "8" }, true);
    length->setTextPrefix ("1/");
    length->setPlainValue (1.0f);
    return length;
}

void AutoMod::loadCurveChild (Curve& curve, const juce::ValueTree& tree)
{
    const auto child = tree.getChildWithName ("curve");
    if (! child.isValid())
        return;
    if (child.hasProperty ("numPts") && OutsideInt::held (child.getProperty ("numPts"), 0) < 1)
        return;
    curve.loadState (child);
}

void AutoMod::saveCurveChild (const Curve& curve, juce::ValueTree& tree)
{
    // Placed before it is filled: appending a tree tells every node in it of
    // its new parent, thousands of points each time it went up a level.
    juce::ValueTree child ("curve");
    tree.appendChild (child, nullptr);
    curve.saveState (child);
}

void AutoMod::readParams (const juce::ValueTree& tree, std::initializer_list<MidiParam*> params)
{
    for (auto* param : params)
        param->readValueState (tree);
}

void AutoMod::writeParams (juce::ValueTree& tree, std::initializer_list<const MidiParam*> params)
{
    for (const auto* param : params)
        param->writeValueState (tree);
}

//==============================================================================
void syncModStates (AutoMod::ModStateList& states, AutoMod::ModulatorList& modulators)
{
    const AutoMod::ModulatorList::ScopedLockType modulatorLock (modulators.getLock());
    const AutoMod::ModStateList::ScopedLockType stateLock (states.getLock());

    while (states.size() < modulators.size())
    {
        AutoMod::ModState::Ptr state (new AutoMod::ModState());
        states.add (state);
        if (auto* modulator = modulators.getObjectPointerUnchecked (states.size() - 1))
            modulator->addModState (state.get());
    }

    while (states.size() > modulators.size())
        states.removeLast();
}

void applyModulators (AutoMod* const* modulatorArray, int count, AutoMod::ModState* const* stateArray, int numStates,
                      int numSamples)
{
    const int n = juce::jmax (0, numSamples);

    for (int i = 0; i < count; ++i)
    {
        auto* modulator = modulatorArray[i];
        if (modulator == nullptr || ! modulator->enabled.load())
            continue;
        const int kind = modulator->getModType();
        if (kind == AutoMod::emptyKind || kind == AutoMod::audioKind)
            continue;

        auto* state = i < numStates ? stateArray[i] : nullptr;
        if (state == nullptr)
            continue;
        if ((int) state->values.size() < n)
            state->setNumValues (n);
        if (! modulator->hasLinks())
            continue;

        const auto& values = state->values;
        const float newest = state->getNewestValue();
        const int perSample = juce::jmin (n, ParameterValueObject::audioRateSize);
        const auto modulatorColour = modulator->colour;

        modulator->forEachLink ([&] (const ModulationLink& link)
        {
            if (link.depth == 0.0f)
                return;
            auto* param = link.target.get();
            if (param == nullptr)
                return;
            auto* object = param->getValueObject();
            if (object == nullptr)
                return;

            if (param->mainInstanceFlag && (int) values.size() >= n && ! state->newestOnly)
                juce::FloatVectorOperations::addWithMultiply (object->perSampleModulation.data(), values.data(), link.depth, perSample);

            const float m = newest * link.depth;
            // A zero share leaves the tint as it is (a resting modulator's every block).
            if (m != 0.0f)
                param->setModulationTint (param->getModulationTint().interpolatedWith (modulatorColour, 0.4f * std::abs (m)));
            object->pendingModulation.store (object->pendingModulation.load (std::memory_order_relaxed) + m,
                                             std::memory_order_relaxed);
        });
    }
}
