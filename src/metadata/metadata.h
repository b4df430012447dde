// Metadata: the chunks around the sound and the texts they hold.
#ifndef ZANTHER_METADATA_H
#define ZANTHER_METADATA_H

#include "container/container.h"
#include "instrument/instrument.h"

#include <string>
#include <vector>

namespace zan {

constexpr uint32_t kNameId = 0x4E414D45;       // "NAME"
constexpr uint32_t kAuthId = 0x41555448;       // "AUTH"
constexpr uint32_t kCopyrightId = 0x28632920;  // "(c) "
constexpr uint32_t kAnnoId = 0x414E4E4F;       // "ANNO"
constexpr uint32_t kComtId = 0x434F4D54;       // "COMT"
constexpr uint32_t kFverId = 0x46564552;       // "FVER"
constexpr uint32_t kId3Id = 0x49443320;        // "ID3 "
constexpr uint32_t kLowerId3Id = 0x69643320;   // "id3 "

// What an open file keeps of its metadata: the bounds below keep a hostile
// file from making the handle large.
constexpr size_t kMaxChunks = 65536;           // chunks listed
constexpr size_t kMaxTexts = 4096;             // texts kept
constexpr uint32_t kMaxTextBytes = 1 << 20;    // bytes of one text chunk, COMT or ID3 frame read
constexpr uint32_t kMaxTagBytes = 16 << 20;    // bytes of one ID3 tag read

struct Text {
    zanTextInfo info;
    std::string utf8;
};

// The chunks as the walk listed them, FORM headers left out; texts hold
// nothing of a file without any.
struct Metadata {
    std::vector<ChunkPlace> chunks;
    std::vector<Text> texts;
    int64_t tagOffset = 0;  // an ID3 tag behind FORM's end: where it starts
    int64_t tagBytes = 0;   // and its bytes the file holds (0: none)
};

// Chunk c of a file of length bytes, as zanFileChunk gives it.
zanChunk publicChunk(const ChunkPlace &c, int64_t length);

// The chunk ID of a text kind that has chunks of its own (NAME, AUTH, (c) ,
// ANNO), else 0.
uint32_t textChunkId(int32_t kind);

// bytes as UTF-8: as they are where all of them are valid UTF-8 (*macRoman
// false), else each byte read as a Mac OS Roman character (*macRoman true).
std::string textFromBytes(const std::string &bytes, bool *macRoman);

// utf8 into destination, which holds size bytes (at least one): as much of
// it as size - 1 bytes hold, cut at a character's start so that what is
// copied stays UTF-8, and a terminating zero.
void copyUtf8(const std::string &utf8, char *destination, size_t size);

// Latin-1 bytes, or UTF-16 (big-endian without a byte order mark), as UTF-8.
std::string latin1ToUtf8(const std::string &bytes);
std::string utf16ToUtf8(const std::string &bytes, bool bigEndian);

// How a caller of openEditor judges the file: 0 where it takes the walked
// file of the form type at byte 0 (AIFF or AIFC), else the code it refuses
// it with.
using FileJudge = int32_t (*)(const KELsampleInfo &info, uint32_t formType);

// An editor of the file at path into *editor, as zanEdit makes it, but for
// its judgement of the file, and for the refusal of a file the caller may
// not write, which is left to the commit unless readOnlyRefused. Returns 0,
// or zanEdit's codes in its order, with judge's in place of zanOpen's
// (*editor null).
int32_t openEditor(const char *path, bool readOnlyRefused, FileJudge judge, zanEditor **editor);

// The length of the ID3 tag a tagger appended at the end of the FORM the
// walk's chunks (FORM's own first) begin with, or 0 where none starts there.
int64_t tagBehindForm(const ByteSource &source, const std::vector<ChunkPlace> &chunks, bool *failed);

// The metadata of the file source holds, whose walk listed chunks (FORM
// headers included), with the markers the handle keeps, into *out. False
// where a read of the source fails. Throws std::bad_alloc.
bool readMetadata(const ByteSource &source, std::vector<ChunkPlace> chunks, const InstrumentData &instrument,
                  Metadata *out);

// The text frames and COMM frames of the ID3v2 tag in tag (its header
// first), appended to texts as of chunk; nothing where tag holds none.
void readId3Texts(const std::string &tag, int32_t chunk, std::vector<Text> *texts);

// The length of the ID3v2 tag (its header and footer included) that starts
// at bytes, which holds available bytes, or 0 where none starts there.
int64_t id3TagLength(const unsigned char *bytes, int64_t available);

// Whether the header of a tag that id3TagLength takes sets only flags its
// version defines.
bool id3FlagsDefined(const unsigned char *bytes);

}  // namespace zan

#endif
