#include "app/ProgramParts.h"

#include "browser/BrowserPages.h"
#include "editors/EditorPanels.h"
#include "effects/InternalEffectFactory.h"
#include "ui/EditorFrames.h"

void registerProgramParts()
{
    registerInternalEffects();
    registerEditorFrames();
    registerEditorPanels();
    registerBrowserPages();
}
