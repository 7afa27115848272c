#include <benchmark/benchmark.h>

#include "services/JsonParser.h"
#include "services/JsonToJuceReader.h"

#include <malloc.h>

namespace
{
// A store search answer of about 2 MB: pages of preset records as the
// service sends them, with texts, numbers, flags, tag lists and links.
juce::String storeAnswer()
{
    juce::Random random (47);
    juce::MemoryOutputStream text;
    text << "{\"page\": 1, \"pages\": 12, \"presets\": [";
    for (int i = 0; text.getDataSize() < 2 * 1024 * 1024; ++i)
    {
        if (i > 0)
            text << ",";
        text << "{\"id\": " << (10000 + i)
             << ", \"name\": \"Preset " << i << " " << juce::String::toHexString (random.nextInt64()) << "\""
             << ", \"pack\": \"Deep Pack " << (i / 40) << "\", \"pack_id\": " << (i / 40)
             << ", \"author\": \"Artist " << random.nextInt (300) << "\""
             << ", \"price\": " << juce::String (random.nextFloat() * 10.0f, 2)
             << ", \"owned\": " << (random.nextBool() ? "true" : "false")
             << ", \"rating\": " << random.nextInt (6)
             << ", \"tags\": [\"bass\", \"dark\", \"evolving\", \"" << random.nextInt (50) << "\"]"
             << ", \"description\": \"A patch with a slow filter sweep and a soft attack, number " << i << ".\""
             << ", \"download_link\": \"https://service.example/media/presets/" << i << "/Preset_" << i << ".fx\""
             << ", \"image_link\": \"https://service.example/media/images/" << i << ".png\""
             << ", \"asset\": {\"id\": " << (50000 + i) << ", \"preview_link\": \"https://service.example/media/" << i << "_p.mp3\"}"
             << ", \"created\": \"2026-0" << (1 + i % 9) << "-1" << (i % 10) << "T12:00:00Z\"}";
    }
    text << "]}";
    return text.toUTF8();
}

// Exactly `total` values, every one an empty object but the arrays that hold
// them, none wider than the entry bound.
juce::String emptyObjects (int total)
{
    juce::MemoryOutputStream text;
    text << "[";
    for (int left = total - 1; left > 0;)
    {
        const int inner = juce::jmin (left - 1, JsonToJuceReader::maxEntries);
        text << (text.getDataSize() > 1 ? "," : "") << "[";
        for (int i = 0; i < inner; ++i)
            text << (i > 0 ? ",{}" : "{}");
        text << "]";
        left -= inner + 1;
    }
    text << "]";
    return text.toUTF8();
}
} // namespace

// The heap a conversion holds at its end: the parsed value and the tree,
// both alive until the reader and the tree go, so this is its peak. Measured
// once outside the timed loop (reading the heap's figures is not free).
size_t heapOfOneConversion (const juce::String& text)
{
    const auto before = mallinfo2().uordblks;
    juce::ValueTree tree ("response");
    JsonToJuceReader reader;
    reader.parseInto (text, tree);
    return mallinfo2().uordblks - before;
}

// Parsing and converting one answer into a fresh tree, as the client does for
// every answer it caches; the counter is the peak heap as a multiple of the
// answer's size.
static void BM_JsonConversionStoreAnswer (benchmark::State& state)
{
    const auto text = storeAnswer();
    const auto bytes = text.getNumBytesAsUTF8();
    const auto peak = heapOfOneConversion (text);
    for (auto _ : state)
    {
        juce::ValueTree tree ("response");
        JsonToJuceReader reader;
        if (! reader.parseInto (text, tree))
            state.SkipWithError (reader.getError().toRawUTF8());
        benchmark::DoNotOptimize (tree.getNumChildren());
    }
    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) bytes);
    state.counters["answer_MB"] = (double) bytes / 1.0e6;
    state.counters["peak_heap_x_answer"] = (double) peak / (double) bytes;
}
BENCHMARK (BM_JsonConversionStoreAnswer)->Unit (benchmark::kMillisecond);

// The same answer through JUCE's parser and the conversion without the
// bounds check in front, for comparison: what the bounds cost.
static void BM_JsonConversionStoreAnswerUnchecked (benchmark::State& state)
{
    const auto text = storeAnswer();
    const auto bytes = text.getNumBytesAsUTF8();
    for (auto _ : state)
    {
        juce::var parsed;
        juce::JSON::parse (text, parsed);
        juce::ValueTree tree ("response");
        JsonToJuceReader().convertObject (parsed, tree, 0);
        benchmark::DoNotOptimize (tree.getNumChildren());
    }
    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) bytes);
}
BENCHMARK (BM_JsonConversionStoreAnswerUnchecked)->Unit (benchmark::kMillisecond);

// The worst answer the bounds let through: as many values as allowed, every
// one an empty object (each costs JUCE's parser an object and the tree a
// node), in arrays as wide as allowed.
static void BM_JsonConversionAtTheValueBound (benchmark::State& state)
{
    const auto text = emptyObjects (JsonToJuceReader::maxNodes);
    const auto bytes = text.getNumBytesAsUTF8();
    const auto peak = heapOfOneConversion (text);
    for (auto _ : state)
    {
        juce::ValueTree tree ("response");
        JsonToJuceReader reader;
        if (! reader.parseInto (text, tree))
            state.SkipWithError (reader.getError().toRawUTF8());
    }
    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) bytes);
    state.counters["answer_MB"] = (double) bytes / 1.0e6;
    state.counters["peak_heap_MB"] = (double) peak / 1.0e6;
}
BENCHMARK (BM_JsonConversionAtTheValueBound)->Unit (benchmark::kMillisecond);

// The scan in front of JUCE's parser alone.
static void BM_JsonBoundsCheckStoreAnswer (benchmark::State& state)
{
    const auto text = storeAnswer();
    for (auto _ : state)
        benchmark::DoNotOptimize (JsonToJuceReader::checkBounds (text, JsonToJuceReader::maxDepth, JsonToJuceReader::maxNodes,
                                                                 JsonToJuceReader::maxEntries).wasOk());
    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) text.getNumBytesAsUTF8());
}
BENCHMARK (BM_JsonBoundsCheckStoreAnswer)->Unit (benchmark::kMillisecond);

// The parsers alone on the same answer: JUCE's and the one the reader uses.
static void BM_JsonParseStoreAnswerJuce (benchmark::State& state)
{
    const auto text = storeAnswer();
    for (auto _ : state)
    {
        juce::var parsed;
        benchmark::DoNotOptimize (juce::JSON::parse (text, parsed).wasOk());
    }
    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) text.getNumBytesAsUTF8());
}
BENCHMARK (BM_JsonParseStoreAnswerJuce)->Unit (benchmark::kMillisecond);

static void BM_JsonParseStoreAnswer (benchmark::State& state)
{
    const auto text = storeAnswer();
    for (auto _ : state)
    {
        juce::var parsed;
        benchmark::DoNotOptimize (JsonParser::parse (text, parsed, JsonToJuceReader::maxDepth).wasOk());
    }
    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) text.getNumBytesAsUTF8());
}
BENCHMARK (BM_JsonParseStoreAnswer)->Unit (benchmark::kMillisecond);
