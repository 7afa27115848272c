#include "framework/ScopedCurrentPlugin.h"

#include "framework/InternalPlugin.h"

#include <new>

namespace
{
using Reference = juce::WeakReference<InternalPlugin>;

// Raw storage rather than a thread_local object: nothing to construct or
// destroy per thread, so no thread-exit hook is registered (glibc allocates
// for each one), and a thread's first scope, the audio thread's included,
// allocates nothing. The initial-exec model keeps it in static TLS even in
// the plug-in's shared object, where glibc would otherwise allocate the
// module's TLS block on each thread's first access. The cost: a thread that
// ends while a processor is current keeps that one weak reference's count.
alignas (Reference) thread_local unsigned char storage[sizeof (Reference)] __attribute__ ((tls_model ("initial-exec")));
thread_local bool constructed __attribute__ ((tls_model ("initial-exec"))) = false;

Reference& currentPlugin()
{
    if (! constructed)
    {
        new (storage) Reference();
        constructed = true;
    }
    return *std::launder (reinterpret_cast<Reference*> (storage));
}
} // namespace

ScopedCurrentPlugin::ScopedCurrentPlugin (InternalPlugin* processor)
    : saved (currentPlugin())
{
    currentPlugin() = processor;
}

ScopedCurrentPlugin::~ScopedCurrentPlugin()
{
    currentPlugin() = saved;
}

InternalPlugin* ScopedCurrentPlugin::getCurrentPlugin()
{
    return currentPlugin().get();
}
