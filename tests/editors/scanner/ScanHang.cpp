// A plug-in module whose entry point never returns.
#include <unistd.h>

extern "C" __attribute__ ((visibility ("default"))) bool ModuleEntry (void*)
{
    for (;;)
        ::pause();
}

extern "C" __attribute__ ((visibility ("default"))) void* GetPluginFactory()
{
    for (;;)
        ::pause();
}
