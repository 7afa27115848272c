#include "framework/InternalPlugin.h"

#include "framework/ScopedCurrentPlugin.h"
#include "services/MySharedData.h"

InternalPlugin::InternalPlugin()
    : sharedData (getSharedData()),
      parentPlugin (ScopedCurrentPlugin::getCurrentPlugin())
{
    sharedData->registerInternalPlugin (this);
}

InternalPlugin::~InternalPlugin()
{
    // Weak references (the thread's current processor among them) must read
    // as none from here on, not only once the members are gone.
    masterReference.clear();
    sharedData->unregisterInternalPlugin (this);
}
