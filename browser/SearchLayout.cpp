#include "browser/SearchLayout.h"

#include "browser/SearchCols.h"
#include "framework/InternalPlugin.h"
#include "services/AnswerNumbers.h"
#include "services/LibraryManager.h"
#include "services/MySharedData.h"
#include "ui/PanelHeader.h"

SearchLayout::SearchLayout (InternalPlugin* processorToSearchFor) : processor (processorToSearchFor)
{
    setName ("SearchLayout");
    auto& library = sharedData->getLibraryManager();
    client = &library.getApi();

    PresetSearchEngine::Catalogue catalogue;
    const auto productName = processor != nullptr ? processor->getName() : juce::String();
    if (processor != nullptr)
    {
        juce::WeakReference<InternalPlugin> weak (processor);
        // The library's record of the processor is the index the processor
        // reads too, once it has scanned its folders.
        catalogue.presets = [&library, productName] { return library.getPresetsFor (productName); };
        catalogue.packs = [&library, productName]
        {
            return library.getPacks().getChildWithName (productName);
        };
        // The processor's searcher is started from the message thread only.
        catalogue.rescan = [weak]
        {
            juce::MessageManager::callAsync ([weak]
            {
                if (auto* p = weak.get())
                    p->rescanPresets();
            });
        };
    }
    engine = std::make_unique<PresetSearchEngine> (productName, &library, client, catalogue);

    juce::Component::SafePointer<SearchLayout> safe (this);
    engine->onPassFinished = [safe]
    {
        juce::MessageManager::callAsync ([safe]
        {
            if (auto* page = safe.getComponent())
                page->resultsChanged();
        });
    };
    engine->onAnswerHandled = [safe] (const API_Adaptor::Response& answer)
    {
        juce::MessageManager::callAsync ([safe, answer]
        {
            if (auto* page = safe.getComponent())
                page->applyAnswerPagination (answer);
        });
    };
    resultView = std::make_unique<SearchCols> (processor);
    resultView->setResults (engine->getResultsTree());
    addAndMakeVisible (*resultView);

    client->addChangeListener (this);
    engine->prepareQuery();
    if (processor != nullptr)
        newSearch();
}

SearchLayout::~SearchLayout()
{
    client->removeChangeListener (this);
    engine.reset();
}

void SearchLayout::newSearch()
{
    resultView->clearColumns();
    engine->newSearch();
    if (isActiveOnScreen())
        resized();
}

void SearchLayout::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == client && engine->takeAnswers())
        resultsChanged();
}

void SearchLayout::applyAnswerPagination (const API_Adaptor::Response& answer)
{
    if (const auto paging = answer.tree.getChildWithName ("pagination"); paging.isValid())
    {
        const juce::ScopedLock sl (SearchResults::getLock());
        auto& q = engine->query();
        q.page = answerInt (paging["page"], q.page);
        q.pageCount = answerInt (paging["pages"], 1);
    }
    resultsChanged();
}

void SearchLayout::resultsChanged()
{
    resultView->rebuildFromResults();
    if (isActiveOnScreen())
        resized();
}

void SearchLayout::resized()
{
    resultView->setBounds (getLocalBounds().reduced (2).withTrimmedTop (48));
}

void SearchLayout::paint (juce::Graphics& g)
{
    updateColours();
    const auto bounds = getLocalBounds().toFloat().reduced (2.0f);
    if (bounds.getWidth() < 20.0f || bounds.getHeight() < 20.0f)
        return;
    g.setColour (findColour (10034));
    g.fillRoundedRectangle (bounds, 4.0f);
    drawPanelHeader (g, *this, "Presets", bounds.withHeight (14.0f), false);
    const auto field = bounds.withTrimmedTop (20.0f).withHeight (24.0f).reduced (6.0f, 0.0f);
    g.setColour (findColour (10000));
    g.fillRoundedRectangle (field, 3.0f);
    g.setColour (findColour (10006).withAlpha (0.5f));
    g.setFont (juce::Font (13.0f));
    g.drawText ("Search presets", field.reduced (6.0f, 0.0f), juce::Justification::centredLeft);
}
