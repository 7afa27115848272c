/*
 * Holds one set of parts, replaced whole by set() and read by reference through get().
 */
#include "services/SharedDataParts.h"

namespace
{
SharedDataParts& registered()
{
    static SharedDataParts parts;
    return parts;
}
} // namespace

void SharedDataParts::set (SharedDataParts parts)
{
    registered() = std::move (parts);
}

const SharedDataParts& SharedDataParts::get()
{
    return registered();
}
