#include "editors/ControlsContainer.h"

ControlsContainer::ControlsContainer (EffectsHost* host)
    : referencer (new EffectsReferencer (host))
{
    setName ("Control");
    setSize (120, 150);
}

ControlsContainer::~ControlsContainer() = default;
