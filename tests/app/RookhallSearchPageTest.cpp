#include <gtest/gtest.h>

#include "browser/SearchCols.h"
#include "browser/SearchLayout.h"
#include "effects/time/RookhallProcessor.h"
#include "effects/time/RookhallUI.h"
#include "services/MySharedData.h"
#include "support/ComponentTestSupport.h"
#include "support/TestEnvironment.h"

// The program registers the search page at start: the reverb's editor shows a
// real search page for its own processor, laid out where the browser toggle
// puts it.
TEST (RookhallSearchPage, TheReverbsEditorShowsASearchPageForItsProcessor)
{
    kova::test::ScopedDataFolders folders;
    const auto shared = getSharedData();
    RookhallProcessor rookhall;
    RookhallUI ui (rookhall);
    auto* page = dynamic_cast<SearchLayout*> (&ui.getSearch());
    ASSERT_NE (page, nullptr);
    EXPECT_EQ (page->getProcessor(), &rookhall);
    {
        const juce::ScopedLock sl (SearchResults::getLock());
        EXPECT_EQ (page->getEngine().query().productName, rookhall.getName());
    }

    ui.getBrowserButton().triggerClick();
    kova::test::runMessageLoop (50);
    EXPECT_TRUE (page->isVisible());
    EXPECT_EQ (page->getBounds(), juce::Rectangle<int> (644, 28, 276, 428));
    // Its field and switches centred in the 276-pixel column, the results below.
    EXPECT_EQ (page->getSearchBox().getBounds(), juce::Rectangle<int> (97, 0, 140, 30));
    EXPECT_EQ (page->getResultView().getBounds(), juce::Rectangle<int> (0, 38, 276, 390));
}
