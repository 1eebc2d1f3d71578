#include "CarriedContent.h"

#include "XmlWriter.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace quelm::carried
{
namespace
{
    using statetree::Attribute;
    using statetree::Element;
    using statetree::treeAttribute;
    using statetree::treeName;

    constexpr std::string_view noiseSeedName = "noiseSeed";

    // The parameter child as every save writes it: nothing but the id and the value.
    bool isBareParameter (const Element& child)
    {
        return child.tag == "PARAM" && child.children.empty() && child.text.empty()
            && child.attributes.size() == (treeAttribute (child, "value") != nullptr ? 2u : 1u);
    }

    // The items of the system's own that the state holds (the part values are gone by then).
    int ownItems (const Element& root, const Element* parameter)
    {
        int items = treeAttribute (root, noiseSeedName) != nullptr ? 1 : 0;
        if (parameter != nullptr)
            items += 1 + (treeAttribute (*parameter, "value") != nullptr ? 1 : 0) + (isBareParameter (*parameter) ? 1 : 0);
        return items;
    }

    // No more than the writer writes for the element: it writes every byte of the tags, names,
    // values and texts, escaped, and a character as a reference (&#233;) takes at least the
    // bytes it took in UTF-8. Counted until the count passes limit.
    size_t bytesAtLeastWritten (const Element& element, size_t limit)
    {
        size_t bytes = element.tag.size() + element.text.size();
        for (auto a = element.attributes.begin(); a != element.attributes.end() && bytes <= limit; ++a)
            bytes += a->first.size() + a->second.size();
        for (auto child = element.children.begin(); child != element.children.end() && bytes <= limit; ++child)
            bytes += bytesAtLeastWritten (*child, limit - bytes);
        return bytes;
    }

    // The bytes the unknown content writes as, or a count past limit when it is surely more
    // (that much is not written out).
    size_t unknownBytes (const Element& root, const Element* parameter, size_t limit)
    {
        const auto bytesOf = [] (const Attribute* attribute)
        {
            return attribute != nullptr ? attribute->first.size() + attribute->second.size() : 0;
        };
        size_t ownBytes = bytesOf (treeAttribute (root, noiseSeedName));
        if (parameter != nullptr)
            ownBytes += bytesOf (treeAttribute (*parameter, "id")) + bytesOf (treeAttribute (*parameter, "value"))
                      + (isBareParameter (*parameter) ? parameter->tag.size() : 0);

        if (bytesAtLeastWritten (root, limit + ownBytes) > limit + ownBytes)
            return limit + 1;

        Element unknown;
        unknown.tag = root.tag;
        for (const auto& attribute : root.attributes)
            if (treeName (attribute.first) != noiseSeedName)
                unknown.attributes.push_back (attribute);

        for (const auto& child : root.children)
        {
            if (&child != parameter)
            {
                unknown.children.push_back (child);
                continue;
            }
            if (isBareParameter (child))
                continue;

            auto rest = child;
            rest.attributes.erase (std::remove_if (rest.attributes.begin(), rest.attributes.end(), [] (const auto& a)
                                                   { return treeName (a.first) == "id" || treeName (a.first) == "value"; }),
                                   rest.attributes.end());
            unknown.children.push_back (std::move (rest));
        }

        std::string written;
        XmlWriter::writeOneLine (written, unknown);
        return written.size();
    }

    // What is kept of a newer version's content saves as it loads: the names the tree reads, and
    // text as a reader takes it back (the writer leaves line breaks raw).
    void tidy (Element& element)
    {
        statetree::keepFirstOfEachTreeName (element);
        XmlWriter::asReadBack (element.text);
        for (auto& child : element.children)
            tidy (child);
    }

    // The seed, and the parameter's own child with its id and value.
    void keepOnlyKnown (Element& root, std::optional<size_t> parameterIndex)
    {
        std::vector<Attribute> attributes;
        if (const auto* seed = treeAttribute (root, noiseSeedName))
            attributes.push_back (*seed);
        root.attributes = std::move (attributes);

        std::vector<Element> children;
        if (parameterIndex.has_value())
        {
            const auto& parameter = root.children[*parameterIndex];
            Element kept;
            kept.tag = "PARAM";
            for (const auto* name : { "id", "value" })
                if (const auto* attribute = treeAttribute (parameter, name))
                    kept.attributes.push_back (*attribute);
            children.push_back (std::move (kept));
        }
        root.children = std::move (children);
    }
} // namespace

std::optional<size_t> keepCarried (Element& root, std::optional<size_t> parameterIndex, bool surelyPastItems)
{
    using stateguard::maxUnknownBytes;

    const auto* parameter = parameterIndex.has_value() ? &root.children[*parameterIndex] : nullptr;
    const int itemLimit = stateguard::maxUnknownItems + ownItems (root, parameter);
    bool keep = ! surelyPastItems && root.countItems (itemLimit) <= itemLimit;
    if (keep)
    {
        tidy (root);
        keep = unknownBytes (root, parameter, (size_t) maxUnknownBytes) <= (size_t) maxUnknownBytes;
    }
    if (keep)
        return parameterIndex;

    keepOnlyKnown (root, parameterIndex);
    return parameterIndex.has_value() ? std::optional<size_t> (0) : std::nullopt;
}
} // namespace quelm::carried
