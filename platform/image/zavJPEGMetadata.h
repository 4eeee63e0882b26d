#pragma once
// Carrying a picture's metadata over to a JPEG made from its pixels: from a JPEG
// the EXIF tags (orientation set to 1 and pixel dimensions to the new picture's,
// since the pixels were turned upright; the thumbnail left out, since it shows
// the old pixels), the XMP packet with its extension (the part of a packet over
// 64 KB, in segments of its own; its orientation and sizes set as the EXIF's, and
// what it says of a gain map, which the new picture does not carry, left out), the
// Photoshop resources with their IPTC datasets (byte for byte, but for a
// thumbnail) and the ICC colour profile; from a PNG its EXIF (eXIf chunk, treated
// as a JPEG's) and its ICC colour profile. And the EXIF of one picture put into a
// JPEG in place of its own, nothing else of it changed.
//
// Each block is read on its own: one that cannot be read (an EXIF that is no
// TIFF data, malformed XMP, damaged IPTC or Photoshop resources, a profile cut
// short or missing a part) is left out and the rest kept, and what was left out is
// said in a note, one clause a block ("the EXIF was not kept: ..."; "the colour
// profile was not kept: ..."). A profile is kept only when Little CMS opens it and
// it describes the pixels' colour space (see checkColourProfile). Every block is
// written by one road, whoever writes it: the zav-filter and zav-edit outputs and
// the app's saves alike.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// The blocks of metadata a JPEG may carry, as bits.
enum MetadataBlock : unsigned {
    kExifMetadata = 1,
    kXmpMetadata = 2,
    kIptcMetadata = 4,  // the Photoshop resources, the IPTC datasets among them
    kColourProfileMetadata = 8,
    kAllMetadata = 15,
};

// The metadata of a picture (JPEG or PNG data) that JPEGs made from its pixels keep,
// read block by block (see above), with what could not be read of each block.
class PictureMetadata {
public:
    PictureMetadata();
    ~PictureMetadata();
    PictureMetadata(const PictureMetadata& other);
    PictureMetadata& operator=(const PictureMetadata& other);

    // The metadata of JPEG or PNG data; data of any other kind has none.
    static PictureMetadata read(const std::vector<uint8_t>& source);

    // What was left out of these blocks and why, one clause a block ("" for nothing).
    std::string note(unsigned blocks = kAllMetadata) const;
    // Whether it has EXIF tags (read, or begun by setExifText).
    bool hasExif() const;
    // Whether there is an EXIF tag besides the orientation (and the links between its directories).
    bool exifBesidesOrientation() const;
    // Sets an EXIF tag, by exiv2's key ("Exif.Photo.DateTimeOriginal"), from text; an EXIF
    // is begun when there was none. False for a key or text exiv2 does not take.
    bool setExifText(const std::string& key, const std::string& value);
    // The colour profile kept (see readColourProfile); empty for none.
    const std::vector<uint8_t>& colourProfile() const;

    struct Blocks;
    const Blocks& blocks() const { return *m_blocks; }

private:
    std::unique_ptr<Blocks> m_blocks;
};

// A copy of `jpeg` (width x height, upright) carrying the `blocks` of `metadata` in
// place of any of its own: the EXIF and XMP said of the new picture (see above). False,
// with the reason, only when `jpeg` is no JPEG data: what was wrong with the metadata's
// blocks, or could not be written of them, is said in note and never fails the copy.
bool writeJPEGMetadata(const PictureMetadata& metadata, unsigned blocks, const std::vector<uint8_t>& jpeg, int width,
                       int height, std::vector<uint8_t>& out, std::string* error, std::string* note = nullptr);

// writeJPEGMetadata of every block of the metadata of `source` (JPEG or PNG data; a
// source of another kind has none, and gives `jpeg` unchanged).
bool copyJPEGMetadata(const std::vector<uint8_t>& source, const std::vector<uint8_t>& jpeg, int width, int height,
                      std::vector<uint8_t>& out, std::string* error, std::string* note = nullptr);

// A copy of `jpeg` whose EXIF is that of `metadata` instead of its own, and nothing else
// changed: its coded pixels, colour profile, XMP, comment and other segments stay byte
// for byte. It keeps its own orientation (its pixels are stored that way; the one of the
// metadata is not taken) and its size in the pixel-dimension tags; the thumbnail, which
// shows other pixels, is left out. The EXIF is written as writeJPEGMetadata writes it,
// a maker note among its tags. What could not be read of it is said in note. False, with
// the reason, when `jpeg` is no JPEG or the EXIF cannot be written.
bool replaceJPEGExif(const PictureMetadata& metadata, const std::vector<uint8_t>& jpeg, std::vector<uint8_t>& out,
                     std::string* error, std::string* note = nullptr);

// The colour profile of a picture's pixels: readColourProfile, in zavPNGMetadata.h.

}  // namespace platform
