#pragma once

// States a hostile project file or a careless host could hand the plug-in, with what each must
// leave behind. The processor's tests and the LV2 and CLAP hosts' tests run this one table, so
// every form is held to the same rows. Large states are made here rather than stored.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../support/StateText.h"
#include "../support/Deadline.h"

#include <gtest/gtest.h>

namespace hostile
{
/** The state every row is loaded over. */
inline const std::string knownXml = "<STATE noiseSeed=\"4242\" partLevelDb=\"-20\" partSeconds=\"3\" partMatchDb=\"1\">"
                                    "<PARAM id=\"squeeze\" value=\"63\"/></STATE>";
inline const std::string knownSeed = "4242";
constexpr float knownSqueeze = 63.0f;

/** A saved state stays this small after any row, besides the unknown content it keeps. */
constexpr size_t savedStateLimit = 1024;

/** The largest state text taken (1 MiB with the container's 9 bytes) and the most unknown content
    a save carries, as written. */
constexpr size_t largestStateText = (1u << 20) - 9;
constexpr size_t unknownContentLimit = 128 * 1024;

/** A row's seed that is drawn, not read: the save holds some unsigned decimal number. */
inline const std::string drawnSeed = "drawn";

struct Row
{
    std::string name;
    std::string xml;
    bool taken;                        // false: refused, the known settings stay
    float squeeze;
    std::string seed;
    std::vector<std::string> saved;    // texts the next save holds
    std::vector<std::string> notSaved; // texts it no longer holds
    bool keepsUnknown = false;         // the save carries the row's unknown content, and its size
};

inline Row taken (std::string name, std::string xml, float squeeze, std::string seed,
                  std::vector<std::string> saved, std::vector<std::string> notSaved = {})
{
    return { std::move (name), std::move (xml), true, squeeze, std::move (seed), std::move (saved), std::move (notSaved) };
}

inline Row keeping (std::string name, std::string xml, float squeeze, std::string seed, std::vector<std::string> saved,
                    std::vector<std::string> notSaved = {})
{
    return { std::move (name), std::move (xml), true, squeeze, std::move (seed), std::move (saved), std::move (notSaved), true };
}

inline Row refused (std::string name, std::string xml)
{
    return { std::move (name), std::move (xml), false, knownSqueeze, knownSeed, {}, {} };
}

inline std::string repeated (const std::string& text, size_t count)
{
    std::string s;
    s.reserve (text.size() * count);
    for (size_t i = 0; i < count; ++i)
        s += text;
    return s;
}

inline std::string withSqueeze (const std::string& seed, const std::string& squeeze, const std::string& rootExtra = {},
                                 const std::string& childrenExtra = {})
{
    return "<STATE noiseSeed=\"" + seed + "\"" + rootExtra + "><PARAM id=\"squeeze\" value=\"" + squeeze + "\"/>"
           + childrenExtra + "</STATE>";
}

inline std::string nested (const std::string& seed, int levels)
{
    return "<STATE noiseSeed=\"" + seed + "\"><PARAM id=\"squeeze\" value=\"21\"/>" + repeated ("<a>", (size_t) levels - 1)
           + repeated ("</a>", (size_t) levels - 1) + "</STATE>";
}

/** Nested as nested() is, each level's values holding end tags and self-closing marks, escaped
    as the framework's writer escapes them. */
inline std::string nestedWithEndTagsInValues (const std::string& seed, int levels)
{
    return "<STATE noiseSeed=\"" + seed + "\"><PARAM id=\"squeeze\" value=\"21\"/>"
           + repeated ("<a v=\"&lt;/a&gt; /&gt; it's\" w=\"/&gt;\">", (size_t) levels - 1) + repeated ("</a>", (size_t) levels - 1) + "</STATE>";
}

inline std::string distinctAttributes (size_t count)
{
    std::string s;
    for (size_t i = 0; i < count; ++i)
        s += " a" + std::to_string (i) + "=\"1\"";
    return s;
}

/** Attributes in pairs the tree takes as one name: a plain one and a binary one of each name. */
inline std::string attributePairs (size_t count)
{
    std::string s;
    for (size_t i = 0; i < count; ++i)
        s += " a" + std::to_string (i) + "=\"1\" base64:a" + std::to_string (i) + "=\"0.\"";
    return s;
}

/** An unknown attribute "future" long enough that the state's unknown content, written without
    the system's own settings as <STATE future="..."/>, is exactly this many bytes. */
inline std::string futureValueFor (size_t unknownBytes)
{
    const std::string bare = "<STATE future=\"\"/>";
    return std::string (unknownBytes - bare.size(), 'f');
}

/** The text make(n) gives for the n that makes it exactly the largest state text taken; make's
    text grows by one byte for each one n grows. */
inline std::string ofLargestSize (const std::function<std::string (size_t)>& make)
{
    return make (largestStateText - make (0).size());
}

/** A leaf of this many bytes of text under the root, so that the state's unknown content, written
    without the system's own settings as <STATE><X>...</X></STATE>, is exactly unknownBytes. */
inline std::string leafWithTextFor (size_t unknownBytes)
{
    const std::string bare = "<STATE><X></X></STATE>";
    return "<X>" + std::string (unknownBytes - bare.size(), 't') + "</X>";
}

/** The rows. The bounds they probe are the processor's: 64 levels, 1 MiB, 8,192 attributes on
    one element, and unknown content kept while it is at most 4,096 attributes and elements (the
    root among them, a leaf's text part of its element) and 128 KiB as written. The system's own
    state is about 200 bytes and nests two levels. */
inline std::vector<Row> rows()
{
    const std::string longValue (17000, 'f');
    const auto atBound = futureValueFor (128 * 1024), pastBound = futureValueFor (128 * 1024 + 1);
    const auto binary = lv2test::encodeMemoryBlockText ({ 'a', 'b', 'c' });

    return {
        // Numbers that are not numbers, or that the framework's reader cannot take.
        taken ("squeeze nan loads as the default", withSqueeze ("11", "nan"), 40.0f, "11", { "value=\"40.0\"" }),
        taken ("squeeze NaN loads as the default", withSqueeze ("12", "NaN"), 40.0f, "12", { "value=\"40.0\"" }),
        taken ("squeeze -nan loads as the default", withSqueeze ("13", "-nan"), 40.0f, "13", { "value=\"40.0\"" }),
        taken ("a second PARAM holding nan", withSqueeze ("14", "70", {}, "<PARAM id=\"squeeze\" value=\"nan\"/>"), 40.0f, "14", { "value=\"40.0\"" }),
        taken ("squeeze inf is clamped", withSqueeze ("15", "inf"), 100.0f, "15", { "value=\"100.0\"" }),
        taken ("squeeze -inf is clamped", withSqueeze ("16", "-inf"), 0.0f, "16", { "value=\"0.0\"" }),
        taken ("squeeze abc loads as the default", withSqueeze ("41", "abc"), 40.0f, "41", { "value=\"40.0\"" }, { "abc" }),
        taken ("an empty squeeze loads as the default", withSqueeze ("42", ""), 40.0f, "42", { "value=\"40.0\"" }),
        taken ("squeeze 0x20 loads as the default", withSqueeze ("43", "0x20"), 40.0f, "43", { "value=\"40.0\"" }, { "0x20" }),
        taken ("squeeze 50abc loads as the default", withSqueeze ("44", "50abc"), 40.0f, "44", { "value=\"40.0\"" }, { "50abc" }),
        taken ("a squeeze past the range saves as the value taken, though nothing moved",
               withSqueeze ("45", "100", {}, "<PARAM id=\"squeeze\" value=\"150\"/>"), 100.0f, "45", { "value=\"100.0\"" }, { "150" }),
        taken ("squeeze 1e9999999999 clamps like infinity", withSqueeze ("46", "1e9999999999"), 100.0f, "46", { "value=\"100.0\"" }, { "e9999" }),
        taken ("squeeze -1e9999999999 clamps like -infinity", withSqueeze ("47", "-1e9999999999"), 0.0f, "47", { "value=\"0.0\"" }, { "e9999" }),
        taken ("squeeze 1e-9999999999 is 0", withSqueeze ("48", "1e-9999999999"), 0.0f, "48", { "value=\"0.0\"" }, { "e-9999" }),
        taken ("squeeze 0e9999999999 is 0", withSqueeze ("49", "0e9999999999"), 0.0f, "49", { "value=\"0.0\"" }, { "e9999" }),
        taken ("seed abc saves as the 0 it reads as", withSqueeze ("abc", "51"), 51.0f, "0", { "value=\"51\"" }),
        taken ("seed 1e30 saves as the 1 it reads as", withSqueeze ("1e30", "52"), 52.0f, "1", { "value=\"52\"" }),
        taken ("seed 0042 saves as 42", withSqueeze ("0042", "53"), 53.0f, "42", { "value=\"53\"" }),
        taken ("seed -1 saves as 2^64 - 1", withSqueeze ("-1", "54"), 54.0f, "18446744073709551615", { "value=\"54\"" }),
        taken ("part level nan and match inf", withSqueeze ("17", "50", " partLevelDb=\"nan\" partSeconds=\"2\" partMatchDb=\"inf\""), 50.0f, "17", { "value=\"50\"" }),
        taken ("part seconds inf", withSqueeze ("18", "51", " partLevelDb=\"-10\" partSeconds=\"inf\" partMatchDb=\"-inf\""), 51.0f, "18", { "partSeconds=\"10.0\"" }),
        taken ("part seconds 1e9999999999 count as the most there are",
               withSqueeze ("55", "55", " partLevelDb=\"-10\" partSeconds=\"1e9999999999\" partMatchDb=\"2\""), 55.0f, "55",
               { "partLevelDb=\"-10.0\" partSeconds=\"10.0\" partMatchDb=\"2.0\"" }),
        taken ("part level 1e9999999999 drops the part", withSqueeze ("56", "56", " partLevelDb=\"1e9999999999\" partSeconds=\"2\""), 56.0f, "56",
               { "value=\"56\"" }, { "e9999" }),
        keeping ("a huge exponent in an unknown value is carried, never read", withSqueeze ("57", "57", " future=\"1e9999999999\""), 57.0f, "57",
                 { "future=\"1e9999999999\"" }),

        // Binary attributes, which the tree decodes as memory-block text.
        refused ("a binary attribute with a negative count", withSqueeze ("61", "61", " base64:blob=\"-1.abc\"")),
        refused ("a binary attribute with a count above INT_MAX", withSqueeze ("62", "62", " base64:blob=\"3000000000.abc\"")),
        refused ("a binary attribute with a count past the largest state", withSqueeze ("63", "63", " base64:blob=\"2000000." + std::string (2700000, 'A') + "\"")),
        refused ("a binary attribute with a count its characters cannot hold", withSqueeze ("64", "64", " base64:blob=\"1000.abc\"")),
        keeping ("a binary attribute is judged by its value, references read", withSqueeze ("65", "65", " base64:blob=\"&#51;.abcd\""), 65.0f, "65",
                 { "base64:blob=\"3.abcd\"" }),
        keeping ("a binary attribute is held as the bytes it stands for", withSqueeze ("66", "66", " base64:blob=\"3.abcdXYZ\""), 66.0f, "66",
                 { "base64:blob=\"3.abcd\"" }),
        refused ("a binary attribute after a vertical tab", withSqueeze ("76", "76", " base64:blob=\v\"-1.abc\"")),
        refused ("a binary attribute after a form feed", withSqueeze ("77", "77", " base64:blob=\f\"-1.abc\"")),
        // Look-alikes that must load again once saved.
        keeping ("a name that only contains base64: is no binary attribute", withSqueeze ("78", "78", " xbase64:v=\"1.AA\xc3\xa9\""), 78.0f, "78",
                 { "xbase64:v=\"1.AA&#233;\"" }),
        keeping ("a value holding base64: in apostrophes", withSqueeze ("79", "79", " note=\"base64:a='1x'\""), 79.0f, "79",
                 { "note=\"base64:a='1x'\"" }),
        keeping ("a plain and a binary attribute of one name are one to the tree: the first is kept",
                 withSqueeze ("139", "39", " a=\"1\" base64:a=\"0.\" b=\"2\" base64:b=\"0.\" base64:c=\"0.\" c=\"3\" d=\"4\" base64:d=\"0.\""),
                 39.0f, "139", { "noiseSeed=\"139\" a=\"1\" b=\"2\" base64:c=\"0.\" d=\"4\" part" }),
        taken ("a squeeze stored as a memory block loads as the default",
               "<STATE noiseSeed=\"80\"><PARAM id=\"squeeze\" base64:value=\"" + binary + "\"/></STATE>", 40.0f, "80", { "value=\"40.0\"" }, { "base64" }),
        refused ("a binary attribute in a child", withSqueeze ("66", "66", {}, "<EXTRA base64:blob=\"3000000000.abc\"/>")),
        keeping ("a sound binary attribute is carried", withSqueeze ("67", "67", " base64:blob=\"" + binary + "\""), 67.0f, "67",
                 { "base64:blob=\"" + binary + "\"" }),

        // Size and shape.
        refused ("27,000 levels deep", nested ("19", 27000)),
        taken ("64 levels deep, the deepest taken", nested ("20", 64), 21.0f, "20", { "<a><a><a>" }),
        refused ("65 levels deep", nested ("21", 65)),
        refused ("65 levels deep, end tags in their values", nestedWithEndTagsInValues ("68", 65)),
        keeping ("64 levels deep, end tags in their values", nestedWithEndTagsInValues ("69", 64), 21.0f, "69",
                 { "<a v=\"&lt;/a&gt; /&gt; it's\" w=\"/&gt;\">" }),
        // The framework's writer never leaves these unescaped, and the reader's tags would not end
        // where a plain scan sees them end.
        refused ("an end tag inside a value", withSqueeze ("71", "71", {}, "<a v=\"</a>\"><a><a/></a></a>")),
        keeping ("a self-closing mark inside a value", withSqueeze ("72", "72", {}, "<a v=\"/>\"></a>"), 72.0f, "72", { "<a v=\"/&gt;\"/>" }),
        keeping ("a value in apostrophes", withSqueeze ("73", "73", {}, "<a v='x'/>"), 73.0f, "73", { "<a v=\"x\"/>" }),
        refused ("an attribute without quotes over 70 levels",
                 "<STATE noiseSeed=\"74\"><PARAM id=\x02squeeze\" value=\"21\"/>" + repeated ("<a>", 70) + repeated ("</a>", 70) + "</STATE>"),
        refused ("a tag without an end", withSqueeze ("75", "75", {}, "<a")),
        taken ("an instruction before text", withSqueeze ("22", "5", {}, "<?x?>text"), 5.0f, "22", { "value=\"5\"" }, { "text", "<?" }),
        // XML's own rules for quotes, white space and markup.
        taken ("white space around the equals sign", "<STATE noiseSeed = \t\"81\"><PARAM id=\"squeeze\"\r\nvalue=\n\"81\"/></STATE>", 81.0f, "81", { "value=\"81\"" }),
        refused ("an unquoted value on the root", "<STATE noiseSeed=5><PARAM id=\"squeeze\" value=\"82\"/></STATE>"),
        refused ("an unquoted value on the parameter", "<STATE noiseSeed=\"83\"><PARAM id=\"squeeze\" value=75/></STATE>"),
        taken ("values in apostrophes", "<STATE noiseSeed='84'><PARAM id='squeeze' value='84'/></STATE>", 84.0f, "84", { "value=\"84\"" }),
        taken ("a comment in front", "<!-- my kit -->" + withSqueeze ("85", "85"), 85.0f, "85", { "value=\"85\"" }, { "kit" }),
        taken ("a declaration in front", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + withSqueeze ("86", "86"), 86.0f, "86", { "value=\"86\"" }),
        taken ("a declaration naming another encoding is read as UTF-8", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"
               + withSqueeze ("87", "87", " note=\"\xc3\xa9\""), 87.0f, "87", { "note=\"&#233;\"" }),
        taken ("CDATA inside the state", withSqueeze ("88", "88", {}, "<![CDATA[<x>]]>"), 88.0f, "88", { "value=\"88\"" }, { "CDATA" }),
        refused ("a document type with entities", "<!DOCTYPE STATE [<!ENTITY s \"89\">]><STATE noiseSeed=\"&s;\"><PARAM id=\"squeeze\" value=\"89\"/></STATE>"),
        refused ("a document type alone", "<!DOCTYPE STATE>" + withSqueeze ("90", "90")),
        refused ("a control character in a value", withSqueeze ("91", "91", " note=\"a&#1;b\"")),
        refused ("text after the root", withSqueeze ("92", "92") + "<STATE/>"),
        refused ("100,000 distinct attributes (1.1 MB)", withSqueeze ("23", "5", distinctAttributes (100000))),
        refused ("60,000 distinct attributes on one element", withSqueeze ("24", "25", distinctAttributes (60000))),
        taken ("8,192 attributes, the most on one element, on each of ten are not saved again",
               withSqueeze ("24", "25", {}, repeated ("<x" + distinctAttributes (8192) + "/>", 10)), 25.0f, "24", { "value=\"25\"" }, { " a0=" }),
        refused ("8,193 attributes on one element", withSqueeze ("34", "34", {}, "<x" + distinctAttributes (8193) + "/>")),
        refused ("a repeated attribute", withSqueeze ("25", "26", " noiseSeed=\"99\"")),
        refused ("a 16 MB junk attribute", withSqueeze ("26", "5", " junk=\"" + std::string (16 << 20, 'j') + "\"")),
        taken ("a 500 KB junk attribute is not saved again", withSqueeze ("27", "27", " junk=\"" + std::string (500 << 10, 'j') + "\""), 27.0f, "27",
               { "value=\"27\"" }, { "junk" }),
        taken ("200,000 unknown children are not saved again", withSqueeze ("28", "28", {}, repeated ("<x/>", 200000)), 28.0f, "28",
               { "value=\"28\"" }, { "<x/>" }),

        // Unknown content, carried into later saves up to the bounds.
        keeping ("small unknown content is kept", withSqueeze ("29", "29", " future=\"yes\"", "<EXTRA id=\"keep\"/>"), 29.0f, "29",
                 { "future=\"yes\"", "<EXTRA id=\"keep\"/>" }),
        keeping ("a 17 KB unknown value and a child are kept", withSqueeze ("31", "31", " future=\"" + longValue + "\"", "<EXTRA id=\"keep\"/>"), 31.0f, "31",
                 { "future=\"" + longValue + "\"", "<EXTRA id=\"keep\"/>" }),
        keeping ("an unknown value of 128 KiB as written is kept", withSqueeze ("40", "40", " future=\"" + atBound + "\""), 40.0f, "40",
                 { "future=\"" + atBound + "\"" }),
        taken ("an unknown value one byte longer is not saved again", withSqueeze ("40", "40", " future=\"" + pastBound + "\""), 40.0f, "40",
               { "value=\"40" }, { "future" }),
        taken ("an unknown value of 50 KB that escapes to 150 KB is not saved again",
               withSqueeze ("39", "39", " future=\"" + repeated ("\xc3\xa9", 25000) + "\""), 39.0f, "39", { "value=\"39\"" }, { "future" }),
        keeping ("4,096 unknown attributes and elements are kept", withSqueeze ("32", "32", distinctAttributes (4094), "<EXTRA/>"), 32.0f, "32",
                 { " a4093=\"1\"", "<EXTRA/>" }),
        taken ("4,097 are not saved again", withSqueeze ("33", "33", distinctAttributes (4095), "<EXTRA/>"), 33.0f, "33", { "value=\"33\"" },
               { " a0=", "EXTRA" }),
        keeping ("4,095 unknown children beside the root are kept", withSqueeze ("145", "45", {}, repeated ("<x/>", 4095)), 45.0f, "145",
                 { "<x/><x/></STATE>" }),
        taken ("4,096 are not saved again", withSqueeze ("146", "46", {}, repeated ("<x/>", 4096)), 46.0f, "146", { "value=\"46\"" }, { "<x/>" }),
        keeping ("4,094 elements inside the parameter's child are kept",
                 "<STATE noiseSeed=\"147\"><PARAM id=\"squeeze\" value=\"47\">" + repeated ("<y/>", 4094) + "</PARAM></STATE>", 47.0f, "147",
                 { "<y/><y/></PARAM>" }),
        taken ("4,095 are not saved again", "<STATE noiseSeed=\"148\"><PARAM id=\"squeeze\" value=\"48\">" + repeated ("<y/>", 4095) + "</PARAM></STATE>",
               48.0f, "148", { "<PARAM id=\"squeeze\" value=\"48\"/>" }, { "<y/>" }),
        keeping ("the parameter's child counts each name the tree reads once",
                 "<STATE noiseSeed=\"149\"><PARAM id=\"squeeze\" value=\"49\"" + attributePairs (2100) + "/></STATE>", 49.0f, "149",
                 { " a2099=\"1\"/>" }, { "base64:a" }),
        keeping ("children with the id sc are neither counted nor carried",
                 withSqueeze ("150", "50", distinctAttributes (4094), "<EXTRA/>" + repeated ("<X id=\"sc\"/>", 3000) + "<X id=\"sc\">"
                                                                   + repeated ("<y/>", 5000) + "</X>"),
                 50.0f, "150", { " a4093=\"1\"", "<EXTRA/>" }, { "\"sc\"", "<y/>" }),
        taken ("content past the bound, then a later copy of the parameter's child: that copy sets the value",
               withSqueeze ("151", "10", " future=\"x\"", repeated ("<x/>", 5000) + "<PARAM id=\"squeeze\" value=\"51\"/>"), 51.0f, "151",
               { "<PARAM id=\"squeeze\" value=\"51\"/></STATE>" }, { "<x/>", "value=\"10\"", "future" }),
        keeping ("a copy of the parameter's child past the bound, then a small one: the small one and the rest are carried in place",
                 "<STATE noiseSeed=\"152\"><PARAM id=\"squeeze\" value=\"10\">" + repeated ("<y/>", 5000)
                     + "</PARAM><FIRST/><PARAM id=\"squeeze\" value=\"52\"><Z/></PARAM><LAST/></STATE>",
                 52.0f, "152", { "<FIRST/><PARAM id=\"squeeze\" value=\"52\"><Z/></PARAM><LAST/></STATE>" }, { "<y/>", "value=\"10\"" }),

        // A newer version's text, carried whole: it counts with its element and by its bytes.
        keeping ("a leaf's text is carried", withSqueeze ("111", "11", {}, "<FUTURE mode=\"x\">hello world</FUTURE>"), 11.0f, "111",
                 { "<FUTURE mode=\"x\">hello world</FUTURE>" }),
        keeping ("a leaf's CDATA is carried as its text", withSqueeze ("112", "12", {}, "<FUTURE><![CDATA[a<b> & c]]></FUTURE>"), 12.0f, "112",
                 { "<FUTURE>a&lt;b&gt; &amp; c</FUTURE>" }),
        keeping ("a carriage return in a leaf's text saves as the line feed it reads back as",
                 withSqueeze ("113", "13", {}, "<FUTURE>a&#13;b</FUTURE>"), 13.0f, "113", { "<FUTURE>a\nb</FUTURE>" }),
        keeping ("a carriage return and line feed in a leaf's text save as one line feed",
                 withSqueeze ("120", "20", {}, "<FUTURE>a&#13;&#10;b&#13;&#13;c</FUTURE>"), 20.0f, "120", { "<FUTURE>a\nb\n\nc</FUTURE>" }),
        keeping ("the parameter's child keeps its text", "<STATE noiseSeed=\"114\"><PARAM id=\"squeeze\" value=\"14\">later</PARAM></STATE>",
                 14.0f, "114", { "<PARAM id=\"squeeze\" value=\"14\">later</PARAM>" }),
        keeping ("4,096 unknown items with a leaf's text are kept", withSqueeze ("115", "15", distinctAttributes (4094), "<EXTRA>words</EXTRA>"),
                 15.0f, "115", { "<EXTRA>words</EXTRA>" }),
        taken ("4,097 with a leaf's text are not saved again", withSqueeze ("116", "16", distinctAttributes (4095), "<EXTRA>words</EXTRA>"),
               16.0f, "116", { "value=\"16\"" }, { "words" }),
        keeping ("a leaf's text of 128 KiB as written is kept", withSqueeze ("117", "17", {}, leafWithTextFor (128 * 1024)), 17.0f, "117",
                 { "<X>ttt" }),
        taken ("a leaf's text one byte longer is not saved again", withSqueeze ("118", "18", {}, leafWithTextFor (128 * 1024 + 1)), 18.0f, "118",
               { "value=\"18\"" }, { "<X>" }),
        keeping ("text on the root is neither saved nor counted", "<STATE noiseSeed=\"119\" future=\"yes\">" + std::string (200000, 'r') + "</STATE>",
                 40.0f, "119", { "future=\"yes\"", "value=\"40.0\"" }),

        // States at and near the largest taken, whose save must load again: what the system
        // writes of them is its own settings, short whatever the text they came in.
        taken ("22,000 copies of the parameter's child: one is saved", withSqueeze ("121", "0.05", {}, repeated ("<PARAM id=\"squeeze\" value=\"0.05\"/>", 21999)),
               0.1f, "121", { "<PARAM id=\"squeeze\" value=\"0.1000000014901161\"/></STATE>" }),
        taken ("1 MiB of copies of the parameter's child, the last read", ofLargestSize ([] (size_t n)
               {
                   const std::string copy = "<PARAM id=\"squeeze\" value=\"70\"/>";
                   return withSqueeze ("122", "70", {}, repeated (copy, n / copy.size()) + std::string (n % copy.size(), ' ')
                                                        + "<PARAM id=\"squeeze\" value=\"22\"/>");
               }),
               22.0f, "122", { "value=\"22\"" }, { "value=\"70\"" }),
        taken ("1 MiB with the seed -1", ofLargestSize ([] (size_t n) { return withSqueeze ("-1", "23", " fill=\"" + std::string (n, 'f') + "\""); }),
               23.0f, "18446744073709551615", { "value=\"23\"" }, { "fill" }),
        taken ("1 MiB without a seed", ofLargestSize ([] (size_t n)
               { return "<STATE fill=\"" + std::string (n, 'f') + "\"><PARAM id=\"squeeze\" value=\"30\"/></STATE>"; }),
               30.0f, drawnSeed, { "value=\"30\"" }, { "fill" }),
        taken ("a seed of 1 MiB of digits", ofLargestSize ([] (size_t n) { return withSqueeze (std::string (n, '0') + "124", "24"); }),
               24.0f, "124", { "value=\"24\"" }),
        taken ("a squeeze of 1 MiB of digits", ofLargestSize ([] (size_t n) { return withSqueeze ("125", "25." + std::string (n, '0')); }),
               25.0f, "125", { "value=\"25.0\"" }),
        taken ("part values of 1 MiB of digits", ofLargestSize ([] (size_t n)
               { return withSqueeze ("126", "26", " partLevelDb=\"-18.1" + std::string (n / 3, '0') + "\" partSeconds=\"2." + std::string (n / 3, '0')
                                                  + "\" partMatchDb=\"1.5" + std::string (n - 2 * (n / 3), '0') + "\""); }),
               26.0f, "126", { "partLevelDb=\"-18.10000038146973\" partSeconds=\"2.0\" partMatchDb=\"1.5\"" }),
        taken ("the parameter's child under a 1 MiB name", ofLargestSize ([] (size_t n)
               { return "<STATE noiseSeed=\"127\"><P" + std::string (n, 'p') + " id=\"squeeze\" value=\"27\"/></STATE>"; }),
               27.0f, "127", { "<PARAM id=\"squeeze\" value=\"27\"/>" }, { "pp" }),
        keeping ("1 MiB with 128 KiB of unknown content, the rest a seed's digits", ofLargestSize ([] (size_t n)
                 { return withSqueeze (std::string (n, '0') + "128", "28", " future=\"" + futureValueFor (128 * 1024) + "\""); }),
                 28.0f, "128", { "future=\"fff" }),
        keeping ("1 MiB with 4,096 unknown items, the rest a squeeze's digits", ofLargestSize ([] (size_t n)
                 { return withSqueeze ("129", "29." + std::string (n, '0'), distinctAttributes (4094), "<EXTRA/>"); }),
                 29.0f, "129", { " a4093=\"1\"", "<EXTRA/>", "value=\"29.0\"" }),

        // Numbers take ASCII white space alone, whatever the process's locale: U+3000, U+2003
        // and U+00A0 are no space around a number.
        taken ("a squeeze after U+3000 is not one number", withSqueeze ("131", "\xe3\x80\x80" "50"), 40.0f, "131", { "value=\"40.0\"" }),
        taken ("a squeeze before U+2003 is not one number", withSqueeze ("132", "50\xe2\x80\x83"), 40.0f, "132", { "value=\"40.0\"" }),
        taken ("a squeeze after U+00A0 is not one number", withSqueeze ("133", "\xc2\xa0" "50"), 40.0f, "133", { "value=\"40.0\"" }),
        taken ("a squeeze in ASCII white space is one", withSqueeze ("134", "&#9; 50&#13;&#10;"), 50.0f, "134", { "value=\"&#9; 50&#13;&#10;\"" }),
        taken ("a seed after U+3000 reads as 0", withSqueeze ("\xe3\x80\x80" "5", "35"), 35.0f, "0", { "value=\"35\"" }),
        taken ("part seconds after U+3000 restore nothing", withSqueeze ("136", "36", " partLevelDb=\"-10\" partSeconds=\"\xe3\x80\x80" "5\""),
               36.0f, "136", { "partLevelDb=\"-20.0\" partSeconds=\"3.0\" partMatchDb=\"1.0\"" }),
        taken ("a part level after U+2003 reads as 0", withSqueeze ("137", "37", " partLevelDb=\"\xe2\x80\x83-10\" partSeconds=\"5\""),
               37.0f, "137", { "partLevelDb=\"0.0\" partSeconds=\"5.0\"" }),
        taken ("a part match after U+3000 reads as 0", withSqueeze ("138", "38", " partLevelDb=\"-10\" partSeconds=\"5\" partMatchDb=\"\xe3\x80\x80" "2\""),
               38.0f, "138", { "partLevelDb=\"-10.0\" partSeconds=\"5.0\" partMatchDb=\"0.0\"" }),
        // A part value is the number its text starts with, whatever follows.
        taken ("part values before U+3000 are read", withSqueeze ("140", "40", " partLevelDb=\"-10\xe3\x80\x80\" partSeconds=\"5\xe3\x80\x80\" partMatchDb=\"2\xe3\x80\x80\""),
               40.0f, "140", { "partLevelDb=\"-10.0\" partSeconds=\"5.0\" partMatchDb=\"2.0\"" }),
        taken ("part values with trailing letters read their leading number",
               withSqueeze ("141", "41", " partLevelDb=\"-10abc\" partSeconds=\"1abc\" partMatchDb=\"2x\""), 41.0f, "141",
               { "partLevelDb=\"-10.0\" partSeconds=\"1.0\" partMatchDb=\"2.0\"" }),
    };
}

/** A plain state of the same size: one long attribute, which every reader takes in linear time. */
inline std::string plainOfSize (size_t bytes)
{
    const std::string head = "<STATE noiseSeed=\"1\" pad=\"", tail = "\"/>";
    return head + std::string (bytes > head.size() + tail.size() ? bytes - head.size() - tail.size() : 0, 'p') + tail;
}

/** True when the text holds "nan" or "inf" in any case. */
inline bool hasNonFiniteText (std::string text)
{
    std::transform (text.begin(), text.end(), text.begin(), [] (unsigned char c) { return (char) std::tolower (c); });
    return text.find ("nan") != std::string::npos || text.find ("inf") != std::string::npos;
}
/** One plug-in instance in one of its forms (the processor itself, LV2 or CLAP) as the table
    drives it. */
class Form
{
public:
    virtual ~Form() = default;

    /** Loads the state made of this XML; whether it was taken, where the form says. */
    virtual std::optional<bool> load (const std::string& xml) = 0;

    /** The XML of the state the instance saves now. */
    virtual std::string savedXml() = 0;

    /** The squeeze the instance holds, 0..100, as it reports it to a host. */
    virtual float squeeze() = 0;

    /** Runs a few blocks of drums through the instance; false if any output is not finite. */
    virtual bool outputStaysFinite() = 0;
};

/** Runs every row over the known state in a new instance made by newForm: each leaves the
    settings it says (a refused row the known state's save exactly), a save that holds and lacks
    what it says, is small and free of "nan" and "inf" and loads again to the same settings and
    the same text, and finite output. A row that spins fails at its deadline; what loads cost is
    measured by the state bench, not here. */
inline void expectEveryRowHolds (const std::function<std::unique_ptr<Form>()>& newForm)
{
    // What a user would lose, as one text; the save comes first, before any audio runs.
    const auto settingsOf = [] (Form& form)
    {
        const auto xml = form.savedXml();
        std::string s = std::to_string (form.squeeze());
        for (auto* key : { "noiseSeed", "partLevelDb", "partSeconds", "partMatchDb" })
            s += " " + lv2test::rootAttribute (xml, key).value_or ("-");
        return std::pair { s, xml };
    };

    // What the known state alone saves: a refused row leaves exactly this.
    const auto knownSave = [&]
    {
        auto form = newForm();
        form->load (knownXml);
        return form->savedXml();
    }();

    for (const auto& row : rows())
    {
        SCOPED_TRACE (row.name);
        // A reader that spins on a row fails in a minute (and a second for each 100 KB of the row,
        // for slow sanitized builds), not at the runner's time limit.
        const testsupport::Deadline deadline (std::chrono::seconds (60 + row.xml.size() / 100000), "the row \"" + row.name + "\"");
        auto form = newForm();

        EXPECT_NE (form->load (knownXml), std::optional<bool> (false));
        const std::optional<bool> taken = form->load (row.xml);
        if (taken.has_value())
        {
            EXPECT_EQ (*taken, row.taken) << "the load says whether the state was taken";
        }

        const auto [settings, xml] = settingsOf (*form);
        EXPECT_NEAR (form->squeeze(), row.squeeze, 1.0e-4);
        if (row.seed == drawnSeed)
        {
            const auto seed = lv2test::rootAttribute (xml, "noiseSeed").value_or ("");
            EXPECT_TRUE (! seed.empty() && seed.find_first_not_of ("0123456789") == std::string::npos) << seed;
        }
        else
        {
            EXPECT_EQ (lv2test::rootAttribute (xml, "noiseSeed"), row.seed);
        }
        EXPECT_LE (xml.size(), (row.keepsUnknown ? std::min (row.xml.size(), unknownContentLimit) : 0) + savedStateLimit);
        EXPECT_FALSE (hasNonFiniteText (xml));
        for (const auto& text : row.saved)
            EXPECT_NE (xml.find (text), std::string::npos) << "the save holds " << text.substr (0, 40);
        for (const auto& text : row.notSaved)
            EXPECT_EQ (xml.find (text), std::string::npos) << "the save lacks " << text;

        if (! row.taken)
        {
            EXPECT_EQ (xml, knownSave) << "a refused state leaves the save as it was";
        }

        auto again = newForm();
        EXPECT_NE (again->load (xml), std::optional<bool> (false));
        const auto [settingsAgain, xmlAgain] = settingsOf (*again);
        EXPECT_EQ (settingsAgain, settings) << "what it saved loads again to the same settings";
        EXPECT_EQ (xmlAgain, xml) << "and saves the same text";

        EXPECT_TRUE (form->outputStaysFinite());
    }
}
} // namespace hostile
