#pragma once

// Whether the processor has the eight-float lanes (AVX2) that some vector
// kernels are also built for, each such kernel with the same operations in
// the same order as its four-lane form. Asked once per process; code built
// for those lanes runs only where this holds.
class WideLanes
{
public:
    static bool available() noexcept
    {
       #if defined (__GNUC__) && defined (__x86_64__)
        static const bool present = []
        {
            __builtin_cpu_init();
            return __builtin_cpu_supports ("avx2") != 0;
        }();
        return present;
       #else
        return false;
       #endif
    }
};
