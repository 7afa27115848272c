#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>
#include <vector>

class MidiParam;
class ParameterValueObject;

// The ordered parameter array of every parameter owner. Modulation links and
// sessions address a parameter by its index here.
//
// The array grows on the message thread (construction, mirroring, placeholders)
// while the audio thread reads it: readers never lock, writers publish a new
// element before the new size, and a grown storage block replaces the old one
// atomically while the old block stays valid until the owner dies. The array
// does not own its owner's parameters, but it owns (and deletes) the
// placeholders it makes itself.
class ObjectWithParamArray
{
public:
    ObjectWithParamArray();
    virtual ~ObjectWithParamArray();

    virtual int getNumParams() const;
    virtual ParameterValueObject* getParamValueObject (int index) const;

    void addParam (MidiParam* param);
    // Appends placeholders up to the index; null for a negative index.
    MidiParam* getParam (int index);
    // Never grows: null outside the array. For the audio thread, which walks
    // the whole array every block: inline.
    MidiParam* getExistingParam (int index) const
    {
        // Size first: a block published before that size holds every element below it.
        if (index < 0 || index >= size.load (std::memory_order_acquire))
            return nullptr;
        return block.load (std::memory_order_acquire)->items[(size_t) index];
    }

    void addParamGroup (int first, int last, const juce::String& name);
    juce::String getGroupName (int index) const;

    void mirrorParams (ObjectWithParamArray* source);

private:
    struct Block
    {
        explicit Block (size_t capacityToUse) : capacity (capacityToUse), items (new MidiParam*[capacityToUse]()) {}
        size_t capacity;
        std::unique_ptr<MidiParam*[]> items;
    };
    struct Group { int first, last; juce::String name; };

    void append (MidiParam* param);
    MidiParam* appendPlaceholder (const juce::String& name);

    std::atomic<Block*> block { nullptr };
    std::atomic<int> size { 0 };
    std::vector<std::unique_ptr<Block>> blocks;
    std::vector<std::unique_ptr<MidiParam>> placeholders;
    juce::Array<Group> groups;
    juce::CriticalSection writeLock;

    JUCE_DECLARE_NON_COPYABLE (ObjectWithParamArray)
};
