/*
 * Grows an ordered array of parameter pointers that readers walk without a lock, and links or
 * resets those parameters as a group. Every addition ends in append, which writes the element
 * first and publishes the size last. getParam and mirrorParams fill missing places with
 * placeholders, entering the re-entrant write lock again on the way. Group names are kept apart
 * from the array, as index spans.
 */
#include "framework/ObjectWithParamArray.h"

#include "framework/MidiParam.h"

ObjectWithParamArray::ObjectWithParamArray() = default;

ObjectWithParamArray::~ObjectWithParamArray() = default;

int ObjectWithParamArray::getNumParams() const
{
    return size.load (std::memory_order_acquire);
}

ParameterValueObject* ObjectWithParamArray::getParamValueObject (int index) const
{
    auto* param = getExistingParam (index);
    return param != nullptr ? param->getValueObject() : nullptr;
}

// A full block is copied into one of twice the capacity before the new element goes in, so the
// 17th parameter moves the array from 16 slots to 32.
void ObjectWithParamArray::append (MidiParam* param)
{
    const juce::ScopedLock lock (writeLock);
    const auto count = (size_t) size.load (std::memory_order_relaxed);
    auto* current = block.load (std::memory_order_relaxed);

    if (current == nullptr || count == current->capacity)
    {
        auto grown = std::make_unique<Block> (juce::jmax ((size_t) 16, count * 2));
        if (current != nullptr)
            std::copy (current->items.get(), current->items.get() + count, grown->items.get());
        current = grown.get();
        blocks.push_back (std::move (grown)); // older blocks stay readable until destruction
        current->items[count] = param;
        block.store (current, std::memory_order_release);
    }
    else
    {
        current->items[count] = param;
    }
    // Pairs with the readers' acquire load. Raised any earlier, the size would let a reader fetch
    // a slot that is not written yet.
    size.store ((int) count + 1, std::memory_order_release);
}

void ObjectWithParamArray::addParam (MidiParam* param)
{
    append (param);
}

MidiParam* ObjectWithParamArray::appendPlaceholder (const juce::String& name)
{
    auto placeholder = std::make_unique<MidiParam> (name, juce::NormalisableRange<float> (0.0f, 1.0f));
    placeholder->setName ({}, false);
    auto* raw = placeholder.get();
    {
        const juce::ScopedLock lock (writeLock);
        // The vector keeps ownership while the array gets only the raw pointer, which stays valid
        // when the vector grows because the object itself does not move.
        placeholders.push_back (std::move (placeholder));
    }
    append (raw);
    return raw;
}

MidiParam* ObjectWithParamArray::getParam (int index)
{
    if (index < 0)
        return nullptr;
    const juce::ScopedLock lock (writeLock);
    while (index >= size.load())
        appendPlaceholder ("Parameter" + juce::String (size.load()));
    return getExistingParam (index);
}

void ObjectWithParamArray::addParamGroup (int first, int last, const juce::String& name)
{
    groups.add ({ first, last, name });
}

juce::String ObjectWithParamArray::getGroupName (int index) const
{
    // Searched from the newest group back, so where spans overlap the group added last wins. Both
    // ends of a span belong to it.
    for (int i = groups.size(); --i >= 0;)
    {
        const auto& group = groups.getReference (i);
        if (group.first <= index && index <= group.last)
            return group.name;
    }
    return {};
}

namespace
{
void resetParam (MidiParam& param)
{
    param.setValueObject (new ParameterValueObject());
    param.setEnabled (false);
    param.setName ({}, false);
    param.sendChangeMessage();
}
} // namespace

void ObjectWithParamArray::mirrorParams (ObjectWithParamArray* source)
{
    const juce::ScopedLock lock (writeLock);

    if (source == nullptr)
    {
        for (int i = 0; i < size.load(); ++i)
            resetParam (*getExistingParam (i));
        return;
    }

    const int sourceCount = source->getNumParams();
    while (size.load() < sourceCount)
        appendPlaceholder ("Parameter" + juce::String (size.load() + 1));

    // Falls behind i once a source parameter shown as "Enabled" is skipped: with that one at
    // source index 0, source 1 links to own index 0 and source 2 to 1.
    int next = 0;
    for (int i = 0; i < size.load(); ++i)
    {
        if (i < sourceCount)
        {
            auto* sourceParam = source->getExistingParam (i);
            if (sourceParam != nullptr && sourceParam->getDisplayName() != "Enabled")
                getExistingParam (next++)->linkTo (sourceParam, true, true);
        }
        else
        {
            resetParam (*getExistingParam (i));
        }
    }
}
