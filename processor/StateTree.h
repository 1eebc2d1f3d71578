#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include "XmlReader.h"

#include <string>
#include <string_view>
#include <utility>

namespace quelm::statetree
{
/** The plain elements a state is read into, and the parameter tree they become, as the
    framework's own conversion (ValueTree::fromXml and createXml) would make them, without its
    element's walk along the attributes before each one it adds. */
using Element = XmlReader::Element;
using Attribute = std::pair<std::string, std::string>;

/** An attribute named "base64:x" is the tree's property x, held as a memory block. */
inline constexpr std::string_view binaryPrefix = "base64:";

/** The name of the property an attribute becomes. */
constexpr std::string_view treeName (std::string_view attributeName) noexcept
{
    return attributeName.substr (0, binaryPrefix.size()) == binaryPrefix ? attributeName.substr (binaryPrefix.size()) : attributeName;
}

/** The attribute the tree reads for a property: the first of that tree name, or null. */
const Attribute* treeAttribute (const Element& element, std::string_view name);

/** Keeps the first attribute of each tree name, the one the tree reads: "a" and "base64:a" are
    one name to it, and it would save both. */
void keepFirstOfEachTreeName (Element& element);

/** The tree of the element; its attributes' tree names must be unique by now. A leaf's text
    rides along as a property that no attribute can set. */
juce::ValueTree treeOf (const Element& element);

/** The tree as plain elements, for the one-line writer: the text property becomes the element's
    text again, never on an element with children. */
Element elementOf (const juce::ValueTree& tree);
} // namespace quelm::statetree
