/*
 * Converts between the plain elements a state is read into and the framework's ValueTree, in both
 * directions. treeOf turns each attribute into a property, decoding a "base64:" attribute into a
 * memory block when its value decodes, and stores a leaf's text under a key no attribute can
 * carry. elementOf reverses this, re-encoding memory blocks with the prefix and bringing the text
 * back. keepFirstOfEachTreeName must run before treeOf, which takes the tree names to be unique
 * already.
 */
#include "StateTree.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

namespace quelm::statetree
{
namespace
{
    // No XML name holds '#', so no loaded state can set this property as an attribute.
    const juce::Identifier textKey { "#text" };

    juce::String stringOf (const std::string& s)
    {
        return juce::String::fromUTF8 (s.data(), (int) s.size());
    }
} // namespace

const Attribute* treeAttribute (const Element& element, std::string_view name)
{
    for (const auto& attribute : element.attributes)
        if (treeName (attribute.first) == name)
            return &attribute;
    return nullptr;
}

void keepFirstOfEachTreeName (Element& element)
{
    // Judged before anything moves: the names seen are views into the attributes.
    std::unordered_set<std::string_view> seen;
    // first[i] tells whether attribute i is the first of its tree name; for example, attributes a,
    // base64:a, b give true, false, true.
    std::vector<bool> first;
    first.reserve (element.attributes.size());
    for (const auto& attribute : element.attributes)
        first.push_back (seen.insert (treeName (attribute.first)).second);

    size_t i = 0;
    auto& attributes = element.attributes;
    // The counter i steps through the flags as remove_if tests each attribute, so every flag is
    // matched to the attribute it was judged for.
    attributes.erase (std::remove_if (attributes.begin(), attributes.end(), [&] (const auto&) { return ! first[i++]; }),
                      attributes.end());
}

juce::ValueTree treeOf (const Element& element)
{
    // Each property is a new one, so setting it is no search.
    juce::ValueTree tree (stringOf (element.tag));
    for (const auto& [name, value] : element.attributes)
    {
        juce::MemoryBlock block;
        // A base64 attribute whose value fails to decode stays a string property under its full
        // prefixed name, so elementOf writes it back unchanged.
        if (treeName (name) != name && block.fromBase64Encoding (stringOf (value)))
            tree.setProperty (stringOf (name).substring ((int) binaryPrefix.size()), block, nullptr);
        else
            tree.setProperty (stringOf (name), stringOf (value), nullptr);
    }
    if (! element.text.empty())
        tree.setProperty (textKey, stringOf (element.text), nullptr);

    for (const auto& child : element.children)
        tree.appendChild (treeOf (child), nullptr);
    return tree;
}

Element elementOf (const juce::ValueTree& tree)
{
    Element element;
    element.tag = tree.getType().toString().toStdString();
    element.attributes.reserve ((size_t) tree.getNumProperties());
    for (int i = 0; i < tree.getNumProperties(); ++i)
    {
        const auto name = tree.getPropertyName (i);
        const auto& value = tree.getProperty (name);
        // The text key cannot come from an attribute, so this property is always a leaf's text
        // that treeOf stored.
        if (name == textKey)
            element.text = value.toString().toStdString();
        else if (const auto* block = value.getBinaryData())
            element.attributes.emplace_back (std::string (binaryPrefix) + name.toString().toStdString(), block->toBase64Encoding().toStdString());
        else
            element.attributes.emplace_back (name.toString().toStdString(), value.toString().toStdString());
    }

    for (const auto& child : tree)
        element.children.push_back (elementOf (child));

    // The framework's writer cannot write text followed by an element.
    if (! element.children.empty())
        element.text.clear();
    return element;
}
} // namespace quelm::statetree
