#pragma once

#include "StateGuard.h"
#include "StateTree.h"

#include <cstddef>
#include <optional>

namespace quelm::carried
{
/** What a load carries into later saves of the settings the system does not know: all of it
    while it is within the unknown-content bounds (stateguard::maxUnknownItems and
    maxUnknownBytes), none of it beyond.

    The system's own settings (the seed; the parameter child's id and value, and the child itself
    when it holds nothing else) are not counted, so that a save, which adds or rewrites only
    those, measures as the state it came from and loads again the same. */

/** The most items of the system's own a state holds beside its unknown content. */
inline constexpr int maxOwnItems = 4;

/** Past this many items (elements and attributes) in any part of a state, its unknown content is
    surely past the bound: a load need not build more of that part to know. */
inline constexpr int mostItemsCarried = stateguard::maxUnknownItems + maxOwnItems;

/** Leaves in a loaded root what the next save carries, and says where the parameter child is
    then. The root comes without its part values, its own text, the children with the id "sc" and
    the parameter child's copies before the last (at parameterIndex). Within the bounds all is
    kept, tidied so that it saves as it loads; otherwise the seed and the parameter child's id and
    value alone. surelyPastItems: the load already knows the content is past the item bound. */
std::optional<size_t> keepCarried (statetree::Element& root, std::optional<size_t> parameterIndex, bool surelyPastItems);
} // namespace quelm::carried
