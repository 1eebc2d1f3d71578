#pragma once

#include "StateGuard.h"
#include "StateTree.h"

#include <cstddef>
#include <optional>

/** What a load carries into later saves of the settings the system does not know: all of them
    while they are within the unknown-content bounds (stateguard::maxUnknownItems and
    maxUnknownBytes), none of them beyond. What the system writes itself (the seed; the parameter
    child's id and value, and the child itself when it holds nothing else) is not counted, so that
    a save, which adds or rewrites only those, measures as the state it came from and loads again
    the same. */
namespace quelm::carried
{
/** The most items of the system's own a state holds: the seed, and the parameter child with its
    id and value. */
inline constexpr int maxOwnItems = 4;

/** The most items (elements and attributes) a save carries. A load that meets more in one piece
    of a state (the root's other children, or what the parameter's child holds) knows that the
    unknown content is past its bound, and need build no more of that piece. */
inline constexpr int mostItemsCarried = stateguard::maxUnknownItems + maxOwnItems;

/** Leaves in a loaded root what the next save carries, and says where the parameter child is
    then. The root comes without its part values, its own text, the children with the id "sc" and
    the parameter child's copies before the last (at parameterIndex). Within the bounds all is
    kept, tidied so that it saves as it loads; otherwise the seed and the parameter child's id and
    value alone. surelyPastItems: the load already knows the content is past the item bound. */
std::optional<size_t> keepCarried (statetree::Element& root, std::optional<size_t> parameterIndex, bool surelyPastItems);
} // namespace quelm::carried
