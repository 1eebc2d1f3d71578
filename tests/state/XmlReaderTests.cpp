// The strict reader every outside XML text goes through: what it builds, and what it refuses.

#include "processor/XmlReader.h"
#include "processor/XmlWriter.h"

#include <gtest/gtest.h>

namespace
{
    // The framework's elements for a plain tree, a leaf's text as its one text child.
    std::unique_ptr<juce::XmlElement> frameworkElement (const quelm::XmlReader::Element& plain)
    {
        auto element = std::make_unique<juce::XmlElement> (juce::String::fromUTF8 (plain.tag.data(), (int) plain.tag.size()));
        for (const auto& [name, value] : plain.attributes)
            element->setAttribute (juce::String::fromUTF8 (name.data(), (int) name.size()),
                                   juce::String::fromUTF8 (value.data(), (int) value.size()));
        for (auto child = plain.children.rbegin(); child != plain.children.rend(); ++child)
            element->prependChildElement (frameworkElement (*child).release()); // appending would search
        if (plain.children.empty() && ! plain.text.empty())
            element->addTextElement (juce::String::fromUTF8 (plain.text.data(), (int) plain.text.size()));
        return element;
    }

    // What was built, as the framework's one-line writer writes it; "refused" for nothing.
    std::string built (const std::string& text, quelm::XmlReader::Limits limits = {})
    {
        juce::String why;
        const auto root = quelm::XmlReader::read (text, limits, &why);
        if (! root.has_value())
        {
            EXPECT_TRUE (why.isNotEmpty()) << text << ": a refusal says why";
            return "refused";
        }
        const auto written = frameworkElement (*root)->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()).toStdString();

        // The plain tree writes the same bytes without building anything.
        std::string plain;
        quelm::XmlWriter::writeOneLine (plain, *root);
        EXPECT_EQ (plain, written) << text;
        return written;
    }

    std::string nestedElements (int levels)
    {
        std::string s;
        for (int i = 0; i < levels; ++i)
            s += "<a>";
        for (int i = 0; i < levels; ++i)
            s += "</a>";
        return s;
    }

    // Elements and attributes of this many distinct names in all, the root's included.
    std::string distinctNames (int count)
    {
        std::string s = "<a>";
        for (int i = 1; i < count; i += 2)
            s += i + 1 < count ? "<e" + std::to_string (i) + " n" + std::to_string (i) + "=\"\"/>" : "<e" + std::to_string (i) + "/>";
        return s + "</a>";
    }

    std::string withAttributes (int count)
    {
        std::string s = "<a";
        for (int i = 0; i < count; ++i)
            s += " n" + std::to_string (i) + "=\"\"";
        return s + "/>";
    }
}

TEST (XmlReader, BuildsWellFormedTextAndRefusesTheRest)
{
    struct Case { std::string text, expected; };
    const Case cases[] = {
        // XML's own forms, all taken.
        { "<a x=\"1\" y='2'/>", "<a x=\"1\" y=\"2\"/>" },
        { "<?xml version=\"1.0\"?>\n<!-- c --><a/><!-- d -->\n", "<a/>" },
        { "<a><?pi data?>text</a>", "<a>text</a>" },
        { "<a><![CDATA[<b>&]]></a>", "<a>&lt;b&gt;&amp;</a>" },
        { "<a x = \t\"&lt;&#233;&#x1F600;\"/>", "<a x=\"&lt;&#233;&#128512;\"/>" },
        { "<a x=\"\tb\nc\"/>", "<a x=\" b c\"/>" },                     // values normalised as XML says
        // Text: a leaf keeps it; beside elements, or white space alone, it goes.
        { "<a> <b>kept</b> dropped <c/>\n</a>", "<a><b>kept</b><c/></a>" },
        { "<a>\n  \t</a>", "<a/>" },
        // Read as UTF-8 whatever the declaration says.
        { "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a x=\"\xc3\xa9\"/>", "<a x=\"&#233;\"/>" },
        // Not well-formed, or not taken.
        { "<a x=1/>", "refused" },
        { "<a x=\v\"1\"/>", "refused" },
        { "<a x=\"1\" x=\"2\"/>", "refused" },
        { "<a x=\"<\"/>", "refused" },
        { "<a x=\"&bogus;\"/>", "refused" },
        { "<a x=\"&#1;\"/>", "refused" },
        { "<a x=\"\xc3\x28\"/>", "refused" },                           // broken UTF-8
        { "<a x=\"\xed\xa0\x80\"/>", "refused" },                       // a surrogate
        { "<a x=\"\xc1\x81\"/>", "refused" },                           // an overlong form
        { "<a>", "refused" },
        { "<a/><b/>", "refused" },
        { "", "refused" },
        { "text", "refused" },
        { "<!DOCTYPE a><a/>", "refused" },
        { "<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>", "refused" },
        { std::string ("<a>\0</a>", 8), "refused" },
        // Characters the framework's writer spells out, in values and in text.
        { "<a x=\"&amp;&quot;&gt;'\\{}~\" y=\"&#13;&#10;&#9;\">&#13;\n\t&quot;'&#127;&#128;\xf4\x8f\xbf\xbf</a>",
          "<a x=\"&amp;&quot;&gt;'\\{}~\" y=\"&#13;&#10;&#9;\">\r\n&#9;&quot;'&#127;&#128;&#1114111;</a>" },
        { "<\xc3\xa9l \xc3\xa9=\"\xe2\x82\xac\"/>", "<\xc3\xa9l \xc3\xa9=\"&#8364;\"/>" }, // names as they are
        // The limits: 64 levels, 8,192 attributes and 16,384 distinct names by default.
        { nestedElements (64), nestedElements (63).insert (63 * 3, "<a/>") },
        { nestedElements (65), "refused" },
        { nestedElements (100000), "refused" },
        { withAttributes (8192), withAttributes (8192) },
        { withAttributes (8193), "refused" },
        { distinctNames (16384), distinctNames (16384) },
        { distinctNames (16385), "refused" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (built (c.text), c.expected) << c.text.substr (0, 60);
}

TEST (XmlReader, EveryAttributeMustPassThePredicateGiven)
{
    quelm::XmlReader::Limits limits;
    limits.acceptAttribute = [] (std::string_view name, std::string_view value) { return name != "bad" || value == "ok"; };

    EXPECT_EQ (built ("<a bad=\"ok\"><b good=\"x\"/></a>", limits), "<a bad=\"ok\"><b good=\"x\"/></a>");
    EXPECT_EQ (built ("<a><b bad=\"no\"/></a>", limits), "refused");
    EXPECT_EQ (built ("<a><b bad=\"&#110;o\"/></a>", limits), "refused"); // judged on the value read
}

TEST (XmlReader, HonoursTheDeclaredEncodingOnlyWhenAsked)
{
    quelm::XmlReader::Limits honour;
    honour.honourDeclaredEncoding = true;

    const std::string latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a x=\"\xe9\"/>";
    EXPECT_EQ (built (latin1, honour), "<a x=\"&#233;\"/>");
    EXPECT_EQ (built (latin1), "refused");

    const std::string utf16 ("\xff\xfe<\0a\0/\0>\0", 10);
    EXPECT_EQ (built (utf16, honour), "<a/>");
    EXPECT_EQ (built ("<?xml version=\"1.0\" encoding=\"KOI8-R\"?><a/>", honour), "refused");
}

TEST (XmlReader, CountsItemsWithALeafsTextAsPartOfItsElement)
{
    const auto root = quelm::XmlReader::read ("<a x=\"1\" y=\"2\"><b>text</b><c z=\"3\"><d/></c></a>", {});
    ASSERT_TRUE (root.has_value());
    EXPECT_EQ (root->countItems (100), 7);
    EXPECT_EQ (root->children[0].text, "text");
    ASSERT_NE (root->findAttribute ("y"), nullptr);
    EXPECT_EQ (*root->findAttribute ("y"), "2");
    EXPECT_EQ (root->findAttribute ("w"), nullptr);

    // Text beside child elements is not kept, not even in the plain tree.
    EXPECT_EQ (quelm::XmlReader::read ("<a>x<b/>y</a>", {})->text, "");
    EXPECT_EQ (quelm::XmlReader::read ("<a>x<b/></a>", {})->text, "");

    // Counting stops once past the limit, whatever the size of the rest.
    EXPECT_GT (root->countItems (3), 3);
    EXPECT_LT (root->countItems (3), 7);
}
