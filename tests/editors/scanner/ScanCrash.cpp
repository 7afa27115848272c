// A plug-in module that brings down whoever loads it: its entry point aborts.
#include <cstdlib>

extern "C" __attribute__ ((visibility ("default"))) bool ModuleEntry (void*)
{
    std::abort();
}

extern "C" __attribute__ ((visibility ("default"))) void* GetPluginFactory()
{
    std::abort();
}
