#include "ui/AP_Layout.h"

AP_Layout::AP_Layout (InternalPlugin* processorToShow)
    : processor (processorToShow)
{
}

AP_Layout::~AP_Layout() = default;
