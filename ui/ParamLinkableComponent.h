#pragma once

// Tags the controls that a parameter can be linked to. No behaviour of its own.
class ParamLinkableComponent
{
};
