// The embedded art table: its order, identifiers and lookup, the pixel format of every
// picture as the bytes travel in the program, and what the manifest files hold (how the kit
// reads a manifest is tested with the kit).

#include "QVArt.h"

#include <juce_graphics/juce_graphics.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace
{
    // Holds a name and its 1x size; the 2x and 3x files must be this size times the density.
    struct Picture { const char* name; int width, height; };

    // The 38 pictures and their 1x sizes.
    const std::vector<Picture> pictures {
        { "ashFall", 50, 156 },  { "ashHeap", 65, 47 },   { "box0", 384, 181 },   { "box20", 384, 181 },
        { "box40", 384, 181 },   { "box60", 384, 181 },   { "box80", 384, 181 },  { "box100", 384, 181 },
        { "haze", 576, 428 },    { "knob", 50, 49 },      { "knobBody", 64, 65 }, { "label", 73, 24 },
        { "lamp", 21, 22 },      { "lampLit", 19, 18 },   { "lampRays", 37, 28 }, { "lidL", 44, 26 },
        { "lidL20", 44, 31 },    { "lidL40", 48, 27 },    { "lidL60", 51, 64 },   { "lidL80", 68, 79 },
        { "lidL100", 55, 69 },   { "lidR", 38, 26 },      { "lidR20", 47, 29 },   { "lidR40", 42, 28 },
        { "lidR60", 51, 64 },    { "lidR80", 66, 75 },    { "lidR100", 58, 68 },  { "logo", 44, 44 },
        { "meterCover", 36, 14 }, { "mothBody", 17, 14 }, { "mothLegs", 23, 11 }, { "mothWings", 29, 28 },
        { "needle", 31, 18 },    { "panel", 560, 420 },   { "plume", 244, 217 },  { "puff", 384, 181 },
        { "screw0", 23, 13 },    { "screw1", 18, 17 },
    };

    // Holds the four numbers of one art.json layout entry. For pictures, v[2] and v[3] are the
    // width and height; single values such as angles and counts use only v[0].
    struct LayoutEntry { const char* name; double v[4]; };

    // The scene geometry, in stored order.
    const std::vector<LayoutEntry> layout {
        { "content", { 0, 0, 560, 420 } },
        { "needle", { 265, 75, 31, 18 } },
        { "meterCover", { 268, 88, 36, 14 } },
        { "needlePivot", { 292.956, 91.851, 0, 0 } },
        { "needleAngle", { -61.23, 0, 0, 0 } },
        { "meterFace", { 263.66, 54.82, 44.862, 44.862 } },
        { "box", { 35, 104, 384, 181 } },
        { "knobBody", { 75, 170, 64, 65 } },
        { "knob", { 83, 177, 50, 49 } },
        { "knobPivot", { 107.901, 201.492, 0, 0 } },
        { "knobHit", { 85.276, 178.867, 45.249, 45.249 } },
        { "knobAngle", { 15.02, 0, 0, 0 } },
        { "label", { 71, 151, 73, 24 } },
        { "lamp", { 97, 134, 21, 22 } },
        { "lampCentre", { 107.127, 144.641, 0, 0 } },
        { "lampLit", { 98, 136, 19, 18 } },
        { "lampRays", { 88, 129, 37, 28 } },
        { "puffCheekL", { 183.702, 168.232, 88.95, 73.481 } },
        { "puffCheekR", { 328.729, 156.63, 77.348, 81.215 } },
        { "puffKeep0", { 204.972, 143.094, 146.961, 35.58 } },
        { "puffKeep1", { 276.519, 170.166, 36.74, 30.939 } },
        { "puffKeep2", { 272.652, 206.906, 50.276, 27.072 } },
        { "puffKeep3", { 301.657, 210.773, 48.343, 27.072 } },
        { "eyeL0", { 221.305, 159.053, 31.534, 17.584 } },
        { "eyeL20", { 216.356, 155.805, 36.79, 27.175 } },
        { "eyeL40", { 224.309, 149.669, 40.994, 23.978 } },
        { "eyeL60", { 219.47, 127.418, 48.352, 60.744 } },
        { "eyeL80", { 214.155, 110.866, 65.171, 79.926 } },
        { "eyeL100", { 218.141, 128.862, 52.557, 67.138 } },
        { "eyeR0", { 305.724, 161.657, 22.032, 13.923 } },
        { "eyeR20", { 298.235, 152.762, 38.557, 24.751 } },
        { "eyeR40", { 295.856, 150.442, 36.354, 24.751 } },
        { "eyeR60", { 294.438, 126.851, 48.471, 61.878 } },
        { "eyeR80", { 292.141, 110.608, 63.894, 77.348 } },
        { "eyeR100", { 300.415, 129.945, 55.081, 64.972 } },
        { "lidL20", { 213, 154, 44, 31 } },
        { "lidR20", { 294, 151, 47, 29 } },
        { "lidL40", { 221, 148, 48, 27 } },
        { "lidR40", { 293, 149, 42, 28 } },
        { "lidL60", { 218, 126, 51, 64 } },
        { "lidR60", { 293, 126, 51, 64 } },
        { "lidL80", { 213, 113, 68, 79 } },
        { "lidR80", { 291, 115, 66, 75 } },
        { "lidL100", { 217, 128, 55, 69 } },
        { "lidR100", { 299, 129, 58, 68 } },
        { "tip0", { 330.431, 243.066, 0, 0 } },
        { "tip20", { 335.901, 223.215, 0, 0 } },
        { "tip40", { 335.339, 224.734, 0, 0 } },
        { "tip60", { 336.489, 235.703, 0, 0 } },
        { "tip80", { 346.904, 225.984, 0, 0 } },
        { "tip100", { 328.234, 238.611, 0, 0 } },
        { "tipDrawn", { 337.431, 226.166, 0, 0 } },
        { "cigarettes", { 300.884, 200.331, 56.851, 62.652 } },
        { "plume", { 314, 36, 244, 217 } },
        { "plumeRoot", { 311.326, 210.773, 0, 0 } },
        { "haze", { -8, -4, 576, 428 } },
        { "ashFall", { 323, 233, 50, 156 } },
        { "ashHeap", { 353, 366, 65, 47 } },
        { "screw0", { 392, 136, 23, 13 } },
        { "screwFloor0", { 410.718, 402.983, -14.0, 0 } },
        { "screw1", { 398, 245, 18, 17 } },
        { "screwFloor1", { 447.845, 411.492, -30.0, 0 } },
        { "screwCount", { 2, 0, 0, 0 } },
        { "mothWings", { 315, 381, 29, 28 } },
        { "mothBody", { 302, 385, 17, 14 } },
        { "mothLegs", { 297, 394, 23, 11 } },
        { "mothWingRoot", { 316.354, 391.381, 0, 0 } },
        { "mothLegRoot", { 310.552, 395.249, 0, 0 } },
        { "moth", { 294.309, 377.845, 52.21, 34.033 } },
        { "logo", { 510, 370, 44, 44 } },
    };

    // 10 digits, 4 symbols, a space and 26 letters make the 41 characters.
    const char* const glyphOrder = "0123456789.-+% ABCDEFGHIJKLMNOPQRSTUVWXYZ";

    std::string identifierOf (std::string fileName)
    {
        fileName.erase (std::remove (fileName.begin(), fileName.end(), '@'), fileName.end());
        std::replace (fileName.begin(), fileName.end(), '.', '_');
        return fileName;
    }

    std::string pngName (const std::string& art, int density)
    {
        return art + "@" + std::to_string (density) + "x.png";
    }

    // File names in table order: the product's files in byte order, then the kit's five.
    std::vector<std::string> expectedFileNames()
    {
        // 37 pictures other than logo at three densities give 111 files, plus art.json makes 112,
        // sorted. The kit's five follow, for 117 in all, which puts charset_json at index 112 and
        // logo3x_png at 116.
        std::vector<std::string> product { "art.json" };
        for (const auto& p : pictures)
            if (std::string (p.name) != "logo")
                for (int d = 1; d <= 3; ++d)
                    product.push_back (pngName (p.name, d));

        std::sort (product.begin(), product.end());

        for (const char* kit : { "charset.json", "common.json", "logo@1x.png", "logo@2x.png", "logo@3x.png" })
            product.push_back (kit);

        return product;
    }

    // Each character is sign-extended, so bytes above 0x7f count as negative, and the unsigned
    // arithmetic wraps modulo 2^32. For example, "ab" gives 31·97 + 98 = 3105.
    uint32_t lookupHash (const std::string& identifier)
    {
        uint32_t h = 0;
        for (char c : identifier)
            h = 31u * h + (uint32_t) (int32_t) (signed char) c;
        return h;
    }

    // This is the reflected CRC-32 that PNG chunks carry. The mask 0u - (c & 1u) is all ones when
    // the low bit is set and zero otherwise, so the polynomial is applied without a branch.
    uint32_t crc32 (const uint8_t* data, size_t size)
    {
        uint32_t c = 0xffffffffu;
        for (size_t i = 0; i < size; ++i)
        {
            c ^= data[i];
            for (int k = 0; k < 8; ++k)
                c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
        }
        return ~c;
    }

    // PNG stores its lengths, sizes and CRCs most significant byte first.
    uint32_t bigEndian (const uint8_t* p)
    {
        return (uint32_t (p[0]) << 24) | (uint32_t (p[1]) << 16) | (uint32_t (p[2]) << 8) | uint32_t (p[3]);
    }

    // valid is set only when every chunk passed and the data ends exactly at the last chunk. The
    // -1 fields mean no 13-byte IHDR was seen. chunks keeps the file order.
    struct PngHeader
    {
        bool valid = false;
        std::string problem;
        uint32_t width = 0, height = 0;
        int bitDepth = -1, colourType = -1, interlace = -1;
        std::vector<std::string> chunks;
    };

    // Walks the chunks of a PNG held in memory, checking every length and CRC.
    PngHeader readPng (const char* bytes, int size)
    {
        PngHeader h;
        const auto* p = reinterpret_cast<const uint8_t*> (bytes);
        static const uint8_t signature[8] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };

        if (p == nullptr || size < 8 || std::memcmp (p, signature, 8) != 0)
        {
            h.problem = "no PNG signature";
            return h;
        }

        size_t pos = 8;
        // Each chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC: 12 bytes plus
        // its length.
        while (pos + 12 <= (size_t) size)
        {
            const uint32_t length = bigEndian (p + pos);
            // A chunk claiming more data than remains fails before its CRC is read.
            if (pos + 12 + length > (size_t) size)
            {
                h.problem = "chunk runs past the end";
                return h;
            }

            const std::string type (reinterpret_cast<const char*> (p + pos + 4), 4);
            // The CRC covers the type and the data, not the length.
            if (crc32 (p + pos + 4, 4 + length) != bigEndian (p + pos + 8 + length))
            {
                h.problem = "bad CRC in " + type;
                return h;
            }

            if (type == "IHDR" && length == 13)
            {
                // IHDR data is width, height, bit depth, colour type, compression, filter and
                // interlace; compression and filter (d[10], d[11]) are not read.
                const auto* d = p + pos + 8;
                h.width = bigEndian (d);
                h.height = bigEndian (d + 4);
                h.bitDepth = d[8];
                h.colourType = d[9];
                h.interlace = d[12];
            }

            h.chunks.push_back (type);
            pos += 12 + length;
        }

        // Leftover bytes too few to form a chunk make the file invalid.
        if (pos != (size_t) size)
            h.problem = "bytes after the last chunk";
        else
            h.valid = true;

        return h;
    }

    // IHDR, then one or more IDAT, then IEND: nothing else.
    bool onlyCriticalChunks (const std::vector<std::string>& chunks)
    {
        // At least three chunks are needed: IHDR first, IEND last and one or more IDAT between
        // them.
        if (chunks.size() < 3 || chunks.front() != "IHDR" || chunks.back() != "IEND")
            return false;

        return std::all_of (chunks.begin() + 1, chunks.end() - 1, [] (const std::string& c) { return c == "IDAT"; });
    }

    // An unknown identifier gives a void var. The explicit size bounds the text, so the parse does
    // not depend on the trailing zero.
    juce::var parseResource (const char* identifier)
    {
        int size = 0;
        const char* data = QVArt::getNamedResource (identifier, size);
        if (data == nullptr)
            return {};
        return juce::JSON::parse (juce::String::fromUTF8 (data, size));
    }

    // Anything that is not an object yields void, so chained lookups on a missing part give void
    // rather than failing.
    juce::var member (const juce::var& v, const char* name)
    {
        return v.getDynamicObject() != nullptr ? v.getDynamicObject()->getProperty (name) : juce::var();
    }

    // Names come in the order the object holds them; the tests compare that order with the order
    // of the file's members.
    std::vector<std::string> memberNames (const juce::var& v)
    {
        std::vector<std::string> names;
        if (auto* o = v.getDynamicObject())
            for (const auto& p : o->getProperties())
                names.push_back (p.name.toString().toStdString());
        return names;
    }
}

TEST (ArtTable, ListsEveryFileOnceInTableOrder)
{
    const auto files = expectedFileNames();
    ASSERT_EQ (files.size(), 117u);
    ASSERT_EQ (QVArt::namedResourceListSize, 117);

    // The table itself is in byte order, which puts "@" after the digits.
    const auto at = [] (const char* name)
    {
        // This is a linear search by file name. A missing name fails the check and returns the
        // list size.
        int index = 0;
        while (index < QVArt::namedResourceListSize && std::string (QVArt::originalFilenames[index]) != name)
            ++index;
        EXPECT_LT (index, QVArt::namedResourceListSize) << name;
        return index;
    };
    EXPECT_LT (at ("box100@1x.png"), at ("box20@1x.png"));
    EXPECT_LT (at ("lidL80@3x.png"), at ("lidL@1x.png"));

    for (size_t i = 0; i < files.size(); ++i)
    {
        SCOPED_TRACE (files[i]);
        EXPECT_STREQ (QVArt::originalFilenames[i], files[i].c_str());
        EXPECT_STREQ (QVArt::namedResourceList[i], identifierOf (files[i]).c_str());
    }

    EXPECT_STREQ (QVArt::namedResourceList[0], "art_json");
    EXPECT_STREQ (QVArt::namedResourceList[112], "charset_json");
    EXPECT_STREQ (QVArt::namedResourceList[116], "logo3x_png");
}

// Every identifier must hash to a distinct value, find a distinct non-empty blob, and map back to
// its own file name.
TEST (ArtTable, IdentifiersHashApartAndFindTheirOwnBytes)
{
    std::set<uint32_t> hashes;
    std::set<const char*> blobs;

    for (int i = 0; i < QVArt::namedResourceListSize; ++i)
    {
        const std::string id = QVArt::namedResourceList[i];
        SCOPED_TRACE (id);
        hashes.insert (lookupHash (id));

        int size = -1;
        const char* data = QVArt::getNamedResource (id.c_str(), size);
        ASSERT_NE (data, nullptr);
        EXPECT_GT (size, 0);
        blobs.insert (data);

        // Stored form: the bytes are followed by zeros the size leaves out.
        const bool isJson = id.size() > 5 && id.compare (id.size() - 5, 5, "_json") == 0;
        // The stored bytes are followed by zeros that the size leaves out: one zero for JSON,
        // which holds no zero of its own, and at least two for PNG.
        EXPECT_EQ (data[size], 0);
        if (! isJson)
            EXPECT_EQ (data[size + 1], 0);
        else
            EXPECT_EQ (std::strlen (data), (size_t) size);

        EXPECT_STREQ (QVArt::getNamedResourceOriginalFilename (id.c_str()), QVArt::originalFilenames[i]);
    }

    EXPECT_EQ (hashes.size(), 117u);
    EXPECT_EQ (blobs.size(), 117u);

    int size = 0;
    // A lookup returns the same pointer as the array with that name.
    EXPECT_EQ (QVArt::getNamedResource ("knob1x_png", size), QVArt::knob1x_png);
    EXPECT_EQ (QVArt::getNamedResource ("art_json", size), QVArt::art_json);
    EXPECT_STREQ (QVArt::getNamedResourceOriginalFilename ("lidR2x_png"), "lidR@2x.png");
}

TEST (ArtTable, LookupOfUnknownIdentifiersGivesNothing)
{
    // The file-name form, a change of case, a shortened name, an unknown density, a trailing extra
    // and null all miss. size starts at 123 to show a miss resets it to 0.
    for (const char* id : { (const char*) nullptr, "", "knob@1x.png", "KNOB1X_PNG", "knob1x_pn", "knob4x_png", "logo1x_png_" })
    {
        SCOPED_TRACE (id == nullptr ? "null" : id);
        int size = 123;
        EXPECT_EQ (QVArt::getNamedResource (id, size), nullptr);
        EXPECT_EQ (size, 0);
    }

    EXPECT_EQ (QVArt::getNamedResourceOriginalFilename ("knob@1x.png"), nullptr);
    EXPECT_EQ (QVArt::getNamedResourceOriginalFilename ("lidR2x_PNG"), nullptr);
}

// Every picture at each density must be a valid 8-bit, non-interlaced PNG with only IHDR, IDAT and
// IEND chunks. Colour type 6, truecolour with alpha, is expected for all but panel, which uses
// type 2, truecolour without alpha.
TEST (ArtTable, EveryPictureHasItsSizeAndPlainFormatAtEachDensity)
{
    ASSERT_EQ (pictures.size(), 38u);

    for (const auto& pic : pictures)
    {
        for (int d = 1; d <= 3; ++d)
        {
            const auto id = identifierOf (pngName (pic.name, d));
            SCOPED_TRACE (id);
            int size = 0;
            const char* data = QVArt::getNamedResource (id.c_str(), size);
            ASSERT_NE (data, nullptr);

            const auto png = readPng (data, size);
            ASSERT_TRUE (png.valid) << png.problem;
            EXPECT_EQ (png.width, (uint32_t) (pic.width * d));
            EXPECT_EQ (png.height, (uint32_t) (pic.height * d));
            EXPECT_EQ (png.bitDepth, 8);
            EXPECT_EQ (png.colourType, std::string (pic.name) == "panel" ? 2 : 6);
            EXPECT_EQ (png.interlace, 0);
            // On failure, the message lists the chunk names in file order.
            EXPECT_TRUE (onlyCriticalChunks (png.chunks)) << juce::StringArray ([&] {
                juce::StringArray s;
                for (auto& c : png.chunks) s.add (c);
                return s; }()).joinIntoString (" ");

            // The framework must be able to decode what it embeds.
            const auto image = juce::ImageFileFormat::loadFrom (data, (size_t) size);
            ASSERT_TRUE (image.isValid());
            EXPECT_EQ (image.getWidth(), pic.width * d);
            EXPECT_EQ (image.getHeight(), pic.height * d);
        }
    }
}

// Each picture's 1x size must equal the width and height of its layout rectangle.
TEST (ArtTable, OneArtPixelIsOneDesignPixel)
{
    const auto layoutObject = member (parseResource ("art_json"), "layout");
    ASSERT_NE (layoutObject.getDynamicObject(), nullptr);

    for (const auto& pic : pictures)
    {
        const std::string name = pic.name;
        SCOPED_TRACE (name);
        std::string rectName = name;
        // rfind at position 0 is a prefix test: box0 to box100 and puff share the "box" rectangle,
        // and panel uses "content".
        if (name.rfind ("box", 0) == 0 || name == "puff")
            rectName = "box";
        else if (name == "panel")
            rectName = "content";

        const auto r = member (layoutObject, rectName.c_str());
        if (name == "lidL" || name == "lidR")
        {
            // The generic lids are stretched into the eyes; they have no place of their own.
            EXPECT_TRUE (r.isVoid());
            continue;
        }

        ASSERT_TRUE (r.isArray());
        EXPECT_EQ ((double) r[2], pic.width);
        EXPECT_EQ ((double) r[3], pic.height);
    }
}

// art.json may hold only _comment, design and layout. design is 560 × 420, and the layout names
// appear in the table's order.
TEST (ManifestFiles, ProductManifestHoldsTheSceneGeometryInOrder)
{
    const auto art = parseResource ("art_json");
    ASSERT_NE (art.getDynamicObject(), nullptr);

    for (const auto& name : memberNames (art))
        EXPECT_TRUE (name == "_comment" || name == "design" || name == "layout") << name;

    const auto design = member (art, "design");
    EXPECT_EQ (memberNames (design), (std::vector<std::string> { "width", "height" }));
    EXPECT_EQ ((int) member (design, "width"), 560);
    EXPECT_EQ ((int) member (design, "height"), 420);

    const auto layoutObject = member (art, "layout");
    std::vector<std::string> expectedNames;
    for (const auto& e : layout)
        expectedNames.push_back (e.name);
    ASSERT_EQ (memberNames (layoutObject), expectedNames);

    for (const auto& e : layout)
    {
        SCOPED_TRACE (e.name);
        const auto v = member (layoutObject, e.name);
        ASSERT_TRUE (v.isArray());
        ASSERT_EQ (v.size(), 4);
        for (int i = 0; i < 4; ++i)
        {
            // A number may parse as int, int64 or double. It is compared as a double, and must
            // equal the table's value exactly.
            EXPECT_TRUE (v[i].isInt() || v[i].isDouble() || v[i].isInt64());
            EXPECT_EQ ((double) v[i], e.v[i]);
        }
    }
}

// After _comment is skipped, common.json holds only frames, glyphs and knob, in that order, with
// fixed frame counts, the 41-character glyph order and a knob sweep from -150 to 150 degrees.
TEST (ManifestFiles, KitDefaultsAreExactlyTheSharedValues)
{
    const auto common = parseResource ("common_json");
    ASSERT_NE (common.getDynamicObject(), nullptr);

    std::vector<std::string> top;
    for (const auto& name : memberNames (common))
        if (name != "_comment")
            top.push_back (name);
    EXPECT_EQ (top, (std::vector<std::string> { "frames", "glyphs", "knob" }));

    const auto frames = member (common, "frames");
    EXPECT_EQ (memberNames (frames), (std::vector<std::string> { "toggle", "button", "lamp", "selector" }));
    EXPECT_EQ ((int) member (frames, "toggle"), 2);
    EXPECT_EQ ((int) member (frames, "button"), 2);
    EXPECT_EQ ((int) member (frames, "lamp"), 3);
    EXPECT_EQ ((int) member (frames, "selector"), 3);

    const auto glyphs = member (common, "glyphs");
    EXPECT_EQ (memberNames (glyphs), (std::vector<std::string> { "order" }));
    EXPECT_TRUE (member (glyphs, "order").isString());
    EXPECT_EQ (member (glyphs, "order").toString(), juce::String (glyphOrder));
    EXPECT_EQ (member (glyphs, "order").toString().length(), 41);

    const auto knob = member (common, "knob");
    EXPECT_EQ (memberNames (knob), (std::vector<std::string> { "startDegrees", "endDegrees" }));
    EXPECT_EQ ((double) member (knob, "startDegrees"), -150.0);
    EXPECT_EQ ((double) member (knob, "endDegrees"), 150.0);
}

TEST (ManifestFiles, GlyphBriefDescribesOneSheetOfFortyOneFrames)
{
    // charset.json must describe one sheet piece named glyphs, with one frame per character of
    // glyphOrder: 41 frames.
    const auto sheet = member (parseResource ("charset_json"), "sheet");
    const auto pieces = member (sheet, "pieces");
    ASSERT_TRUE (pieces.isArray());
    ASSERT_EQ (pieces.size(), 1);
    EXPECT_EQ (member (pieces[0], "name").toString(), "glyphs");
    EXPECT_EQ ((int) member (pieces[0], "frames"), 41);
    EXPECT_EQ (member (pieces[0], "characters").toString(), juce::String (glyphOrder));
}
