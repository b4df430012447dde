// The editor: every change of a file's chunks gathered, then written in one
// atomic replacement that keeps every other byte of the file as it was.
#include "file/file.h"
#include "metadata/metadata.h"

#include <algorithm>
#include <new>

namespace zan {
namespace {

constexpr size_t kCopyBlock = 1 << 20;

// A run of the copy: a chunk of the original (from, to: its header up to the
// next chunk, pad byte included) or a new chunk (bytes, header included).
struct Piece {
    uint32_t id;
    int64_t from, to;
    std::string bytes;
    // Of a chunk of the original: whether the walk reads it, or the chunk
    // in front of it, past its size, and whether its size runs past the end
    // of the file.
    bool readPast = false, followsReadPast = false, runsPastTheFile = false;
    bool isNew() const { return from < 0; }
    int64_t length() const { return isNew() ? static_cast<int64_t>(bytes.size()) : to - from; }
};

uint32_t idOf(const char id[4]) { return loadWord32<true>(reinterpret_cast<const unsigned char *>(id)); }

bool printableId(const char id[4]) {
    return std::all_of(id, id + 4, [](char c) { return c >= 0x20 && c <= 0x7E; });
}

// The IDs the editor never writes: the copy's sound is the original's.
bool rebuiltId(uint32_t id) { return id == kCommId || id == kSsndId || id == kFverId || id == kFormId; }

std::string newChunk(uint32_t id, const std::string &body) {
    std::string bytes(8, '\0');
    storeWord32<true>(reinterpret_cast<unsigned char *>(&bytes[0]), id);
    storeWord32<true>(reinterpret_cast<unsigned char *>(&bytes[4]), static_cast<uint32_t>(body.size()));
    bytes += body;
    if (body.size() & 1) bytes.push_back('\0');
    return bytes;
}

// Text as a chunk body: its UTF-8, with a zero byte inside the size where
// the text is odd, so that every chunk written is of even size.
std::string textBody(const char *utf8) {
    std::string body(utf8);
    if (body.size() & 1) body.push_back('\0');
    return body;
}

bool readAll(const ByteSource &source, void *destination, int64_t length, int64_t position) {
    return readSource(source, destination, length, position) == length;
}

int64_t declaredEnd(const ChunkPlace &c) { return c.start + 8 + int64_t{c.size} + (c.size & 1); }

// Whether the walk reads the chunk into what follows it: its fields take more
// bytes than its size gives (COMM's 18, SSND's offset and block size, INST's
// values), or its markers run past its size. What it reads then changes with
// what follows.
bool readsPastItsEnd(const ChunkPlace &c) {
    uint32_t fields = 0;
    if (c.id == kCommId) fields = kCommBodySize;
    if (c.id == kSsndId || c.id == kInstId) fields = 8;
    return c.id != kFormId && (c.size < fields || c.end > declaredEnd(c));
}

}  // namespace
}  // namespace zan

using namespace zan;

struct zanEditor {
    std::string path;
    UniqueFile original;
    ByteSource source;
    uint32_t formType;
    std::unique_ptr<KELsampleInfo> info;
    std::vector<Piece> pieces;
    std::vector<Piece> originals;  // the pieces as the file holds them
    int64_t trailStart;  // the bytes behind FORM's end, kept behind it

    // The first piece the predicate takes, and every one after it, removed;
    // returns where the first stood, or -1.
    template <typename Match>
    int64_t removeAll(Match match) {
        const auto first = std::find_if(pieces.begin(), pieces.end(), match);
        if (first == pieces.end()) return -1;
        const int64_t at = first - pieces.begin();
        pieces.erase(std::remove_if(pieces.begin(), pieces.end(), match), pieces.end());
        return at;
    }

    // Right behind the COMM chunk the walk took (the record keeps positions
    // cut to 32 bits), or where placeFor puts a new chunk where that COMM
    // lies behind FORM's end.
    int64_t behindComm() const {
        const uint32_t taken = static_cast<uint32_t>(info->commChunkOffset);
        const auto comm = std::find_if(pieces.begin(), pieces.end(), [taken](const Piece &p) {
            return !p.isNew() && p.id == kCommId && static_cast<uint32_t>(p.from) == taken;
        });
        return comm == pieces.end() ? placeFor(kCommId) : comm - pieces.begin() + 1;
    }

    // Where a new chunk of id goes: an ID3 tag behind everything, any other
    // in front of SSND.
    int64_t placeFor(uint32_t id) const {
        if (id == kId3Id || id == kLowerId3Id) return static_cast<int64_t>(pieces.size());
        const auto ssnd = std::find_if(pieces.begin(), pieces.end(), [](const Piece &p) { return p.id == kSsndId; });
        return ssnd - pieces.begin();
    }

    void insert(int64_t at, uint32_t id, const std::string &body) { insertChunk(at, id, newChunk(id, body)); }

    void insertChunk(int64_t at, uint32_t id, std::string bytes) {
        if (at < 0) at = placeFor(id);
        pieces.insert(pieces.begin() + at, Piece{id, -1, -1, std::move(bytes)});
    }

    // The first four bytes of a piece's body, or 0.
    uint32_t signatureOf(const Piece &p) const {
        unsigned char bytes[4] = {};
        if (p.isNew()) {
            if (p.bytes.size() < 12) return 0;
            std::memcpy(bytes, p.bytes.data() + 8, 4);
        } else if (p.to - p.from < 12 || !readAll(source, bytes, 4, p.from + 8)) {
            return 0;
        }
        return loadWord32<true>(bytes);
    }
};

namespace zan {
namespace {

int32_t startEditor(const char *path, bool readOnlyRefused, FileJudge judge, std::unique_ptr<zanEditor> *opened) {
    auto editor = std::make_unique<zanEditor>();
    editor->path = path;
    bool writable;
    const int32_t open = openToRewrite(path, &editor->original, &writable);
    if (open != 0) return open;
    if (readOnlyRefused && !writable) return zanErrCannotWrite;
    if (!descriptorSource(fileno(editor->original.get()), &editor->source)) return zanErrCannotRead;
    editor->info = std::make_unique<KELsampleInfo>();
    std::vector<ChunkPlace> chunks;
    const int32_t scanned = scanAiffOrAifcChunks(editor->original.get(), editor->info.get(), &chunks);
    if (scanned != 0) return scanned;
    editor->formType = leadingFormType(editor->original.get());
    if (editor->formType != kAiffType && editor->formType != kAifcType) return zanErrNotAiff;
    const int32_t judged = judge(*editor->info, editor->formType);
    if (judged != 0) return judged;

    // A tagger's tag behind FORM's end stays behind it, with whatever
    // follows it. Other chunks the walk meets there are chunks of the file, as
    // the readers take them, which the copy's FORM covers.
    const int64_t length = editor->source.length;
    bool failed = false;
    editor->trailStart = tagBehindForm(editor->source, chunks, &failed) > 0
                             ? 8 + int64_t{chunks[0].size} + (chunks[0].size & 1)
                             : length;
    if (failed) return zanErrCannotRead;
    // Every header the walk read becomes a piece, a FORM header further on
    // too: the copy keeps every byte the edit does not change.
    for (size_t i = 1; i < chunks.size(); ++i) {
        const ChunkPlace &c = chunks[i];
        if (c.start >= editor->trailStart) continue;
        const int64_t next = i + 1 < chunks.size() ? std::min(chunks[i + 1].start, editor->trailStart)
                                                   : editor->trailStart;
        Piece piece{c.id, c.start, std::max(next, c.start), {}};
        piece.readPast = readsPastItsEnd(c);
        piece.followsReadPast = readsPastItsEnd(chunks[i - 1]);
        piece.runsPastTheFile = c.id != kFormId && declaredEnd(c) > length;
        editor->pieces.push_back(std::move(piece));
    }
    editor->originals = editor->pieces;
    *opened = std::move(editor);
    return 0;
}

// Where a piece landed in the copy. (A type of the library's own: a vector
// of int64_t would be instantiated with the standard library's visibility
// and exported.)
struct Place {
    int64_t at;
};

// Writes piece after piece into copy, and where each one landed into
// places.
int32_t writeCopy(const zanEditor &e, FILE *copy, std::vector<Place> *places) {
    const UniqueBuffer block = allocateBuffer(kCopyBlock);
    if (!block) return zanErrCannotWrite;
    int64_t formLength = 4;
    for (const Piece &p : e.pieces) formLength += p.length();
    unsigned char form[12];
    storeWord32<true>(form, kFormId);
    storeWord32<true>(form + 4, static_cast<uint32_t>(formLength));
    storeWord32<true>(form + 8, e.formType);
    if (std::fwrite(form, 1, sizeof form, copy) != sizeof form) return zanErrCannotWrite;
    int64_t at = 12;
    const auto copySpan = [&](int64_t from, int64_t to) {
        for (int64_t done = from; done < to;) {
            const size_t n = static_cast<size_t>(std::min<int64_t>(to - done, kCopyBlock));
            if (!readAll(e.source, block.get(), static_cast<int64_t>(n), done) ||
                std::fwrite(block.get(), 1, n, copy) != n)
                return false;
            done += static_cast<int64_t>(n);
        }
        return true;
    };
    for (const Piece &p : e.pieces) {
        places->push_back(Place{at});
        const bool written = p.isNew() ? std::fwrite(p.bytes.data(), 1, p.bytes.size(), copy) == p.bytes.size()
                                       : copySpan(p.from, p.to);
        if (!written) return zanErrCannotWrite;
        at += p.length();
    }
    if (!copySpan(e.trailStart, e.source.length)) return zanErrCannotWrite;
    return std::fflush(copy) == 0 ? 0 : zanErrCannotWrite;
}

// The length of the sound data; 0 where the walk found none (an empty SSND
// records no end).
int64_t soundBytes(const KELsampleInfo &info) {
    return std::max<int64_t>(0, info.soundDataEnd - info.soundDataOffset);
}

// Whether the copy holds every piece where it was written, byte for byte,
// and its walk finds each of them there, the original's sound format and
// the original's sound data.
bool readsAsPlanned(const zanEditor &e, FILE *copy, const std::vector<Place> &places) {
    ByteSource written;
    if (!descriptorSource(fileno(copy), &written)) return false;
    const auto after = std::make_unique<KELsampleInfo>();
    std::vector<ChunkPlace> chunks;
    if (scanAiffOrAifcChunks(copy, after.get(), &chunks) != 0 || leadingFormType(copy) != e.formType) return false;
    const KELsampleInfo &before = *e.info;
    if (after->numberOfChannels != before.numberOfChannels || after->numberOfFrames != before.numberOfFrames ||
        after->wordlength != before.wordlength ||
        std::memcmp(after->sampleRateBytes, before.sampleRateBytes, kExtendedSize) != 0 ||
        after->aifcFound != before.aifcFound || after->commChunkSize != before.commChunkSize ||
        after->compressionType != before.compressionType ||
        soundBytes(*after) != soundBytes(before) ||
        int64_t{after->soundDataOffset} - after->ssndChunkOffset !=
            int64_t{before.soundDataOffset} - before.ssndChunkOffset)
        return false;
    const UniqueBuffer block = allocateBuffer(2 * kCopyBlock);
    if (!block) return false;
    unsigned char *mine = block.get(), *theirs = block.get() + kCopyBlock;
    size_t next = 0;  // the copy's chunks are met in the pieces' order
    for (size_t i = 0; i < e.pieces.size(); ++i) {
        const Piece &p = e.pieces[i];
        while (next < chunks.size() && chunks[next].start < places[i].at) ++next;
        if (next == chunks.size() || chunks[next].start != places[i].at || chunks[next].id != p.id) return false;
        for (int64_t done = 0; done < p.length();) {
            const int64_t n = std::min<int64_t>(p.length() - done, kCopyBlock);
            const unsigned char *expected = mine;
            if (p.isNew())
                expected = reinterpret_cast<const unsigned char *>(p.bytes.data()) + done;
            else if (!readAll(e.source, mine, n, p.from + done))
                return false;
            if (!readAll(written, theirs, n, places[i].at + done) ||
                std::memcmp(expected, theirs, static_cast<size_t>(n)) != 0)
                return false;
            done += n;
        }
    }
    return true;
}

// Whether the walk of the copy reads every chunk it keeps as the walk of the
// original read it. It would not where a chunk left out, or the chunk in
// front of it, is read past its size (fields or markers would come from
// other bytes, and the bytes the walk passed over with the chunk would go
// or come back), or where a new chunk follows one read past its size or
// running past the end of the file (the walk would read the new chunk into
// it, or pass over it).
bool walksAlike(const zanEditor &e) {
    auto kept = e.pieces.begin();  // the original's pieces keep their order
    for (const Piece &o : e.originals) {
        kept = std::find_if(kept, e.pieces.end(), [](const Piece &p) { return !p.isNew(); });
        if (kept != e.pieces.end() && kept->from == o.from)
            ++kept;
        else if (o.readPast || o.followsReadPast)
            return false;
    }
    for (size_t i = 1; i < e.pieces.size(); ++i) {
        const Piece &before = e.pieces[i - 1];
        if (e.pieces[i].isNew() && !before.isNew() && (before.readPast || before.runsPastTheFile)) return false;
    }
    return true;
}

int32_t commit(zanEditor &e) {
    if (!walksAlike(e)) return zanErrCannotWrite;
    int64_t length = 12 + (e.source.length - e.trailStart);
    for (const Piece &p : e.pieces) length += p.length();
    if (length - 8 > static_cast<int64_t>(UINT32_MAX)) return zanErrCannotWrite;
    return replaceFile(e.path.c_str(), e.original.get(), [&](FILE *copy) {
        std::vector<Place> places;
        const int32_t written = writeCopy(e, copy, &places);
        if (written != 0) return written;
        return readsAsPlanned(e, copy, places) ? 0 : zanErrCannotWrite;
    });
}

// 0 where a chunk of id and body may be written, else zanErrArgument.
int32_t checkChunk(const zanEditor *editor, const char id[4], const void *body, uint32_t size) {
    if (editor == nullptr || id == nullptr || !printableId(id) || rebuiltId(idOf(id)) ||
        (body == nullptr && size > 0) || size > UINT32_MAX - 1)
        return zanErrArgument;
    return idOf(id) == kApplId && size < 4 ? zanErrArgument : 0;
}

template <typename Call>
int32_t guarded(Call call) {
    try {
        return static_cast<int32_t>(call());
    } catch (const std::bad_alloc &) {
        return zanErrOutOfMemory;
    }
}

}  // namespace

int32_t openEditor(const char *path, bool readOnlyRefused, FileJudge judge, zanEditor **editor) {
    std::unique_ptr<zanEditor> opened;
    const int32_t started = guarded([&] { return startEditor(path, readOnlyRefused, judge, &opened); });
    *editor = opened.release();
    return started;
}

}  // namespace zan

extern "C" {

zanEditor *zanEdit(const char *path, int32_t *result) {
    zanEditor *editor = nullptr;
    const auto asOpened = [](const KELsampleInfo &info, uint32_t) {
        SoundFormat format;
        return judgeSoundFormat(info, &format);
    };
    const int32_t started = path ? openEditor(path, true, asOpened, &editor) : zanErrCannotRead;
    if (result) *result = started;
    return editor;
}

int32_t zanEditSetText(zanEditor *editor, int32_t kind, const char *utf8) {
    const uint32_t id = textChunkId(kind);
    if (editor == nullptr || id == 0 || (utf8 && std::strlen(utf8) > UINT32_MAX - 1)) return zanErrArgument;
    return guarded([&] {
        const int64_t at = editor->removeAll([id](const Piece &p) { return p.id == id; });
        if (utf8) editor->insert(at, id, textBody(utf8));
        return 0;
    });
}

int32_t zanEditAddAnnotation(zanEditor *editor, const char *utf8) {
    if (editor == nullptr || utf8 == nullptr || std::strlen(utf8) > UINT32_MAX - 1) return zanErrArgument;
    return guarded([&] {
        const auto &pieces = editor->pieces;
        const auto last = std::find_if(pieces.rbegin(), pieces.rend(), [](const Piece &p) { return p.id == kAnnoId; });
        editor->insert(last == pieces.rend() ? -1 : pieces.rend() - last, kAnnoId, textBody(utf8));
        return 0;
    });
}

int32_t zanEditSetComments(zanEditor *editor, const zanComment *comments, int32_t count) {
    if (editor == nullptr || count < 0 || count > 0xFFFF || (comments == nullptr && count > 0)) return zanErrArgument;
    for (int32_t i = 0; i < count; ++i)
        if (comments[i].text == nullptr || std::strlen(comments[i].text) > 0xFFFF) return zanErrArgument;
    return guarded([&] {
        std::string body(2, '\0');
        storeWord16<true>(reinterpret_cast<unsigned char *>(&body[0]), static_cast<uint16_t>(count));
        for (int32_t i = 0; i < count; ++i) {
            const zanComment &c = comments[i];
            const size_t length = std::strlen(c.text);
            unsigned char header[8];
            storeWord32<true>(header, c.timestamp);
            storeWord16<true>(header + 4, static_cast<uint16_t>(c.marker));
            storeWord16<true>(header + 6, static_cast<uint16_t>(length));
            body.append(reinterpret_cast<const char *>(header), sizeof header).append(c.text, length);
            if (length & 1) body.push_back('\0');
        }
        if (body.size() > UINT32_MAX) return int32_t{zanErrArgument};
        const int64_t at = editor->removeAll([](const Piece &p) { return p.id == kComtId; });
        if (count > 0) editor->insert(at, kComtId, body);
        return 0;
    });
}

int32_t zanEditSetInstrument(zanEditor *editor, const zanInstrument *instrument, const zanMarker *markers,
                             int32_t markerCount) {
    if (editor == nullptr) return zanErrArgument;
    return guarded([&] {
        std::string inst, mark;
        const int32_t built =
            instrumentChunks(instrument, markers, markerCount, editor->info->numberOfFrames, &inst, &mark);
        if (built != 0) return built;
        editor->removeAll([](const Piece &p) { return p.id == kInstId || p.id == kMarkId; });
        const int64_t at = editor->behindComm();
        if (!mark.empty()) editor->insertChunk(at, kMarkId, std::move(mark));
        if (!inst.empty()) editor->insertChunk(at, kInstId, std::move(inst));
        return 0;
    });
}

int32_t zanEditPutChunk(zanEditor *editor, const char id[4], const void *body, uint32_t size) {
    const int32_t checked = checkChunk(editor, id, body, size);
    if (checked != 0) return checked;
    const uint32_t chunkId = idOf(id);
    return guarded([&] {
        const std::string bytes(static_cast<const char *>(body), size);
        const uint32_t signature = chunkId == kApplId ? loadWord32<true>(reinterpret_cast<const unsigned char *>(bytes.data())) : 0;
        const bool tag = chunkId == kId3Id || chunkId == kLowerId3Id;
        const int64_t at = editor->removeAll([&](const Piece &p) {
            if (tag) return p.id == kId3Id || p.id == kLowerId3Id;
            return p.id == chunkId && (chunkId != kApplId || editor->signatureOf(p) == signature);
        });
        editor->insert(at, chunkId, bytes);
        return 0;
    });
}

int32_t zanEditAddChunk(zanEditor *editor, const char id[4], const void *body, uint32_t size) {
    const int32_t checked = checkChunk(editor, id, body, size);
    if (checked != 0) return checked;
    const uint32_t chunkId = idOf(id);
    return guarded([&] {
        const auto &pieces = editor->pieces;
        const auto last = std::find_if(pieces.rbegin(), pieces.rend(), [&](const Piece &p) { return p.id == chunkId; });
        editor->insert(last == pieces.rend() ? -1 : pieces.rend() - last, chunkId,
                       std::string(static_cast<const char *>(body), size));
        return 0;
    });
}

int32_t zanEditRemoveChunk(zanEditor *editor, const char id[4]) {
    if (editor == nullptr || id == nullptr || !printableId(id) || rebuiltId(idOf(id))) return zanErrArgument;
    const uint32_t chunkId = idOf(id);
    const bool tag = chunkId == kId3Id || chunkId == kLowerId3Id;
    const size_t before = editor->pieces.size();
    editor->removeAll([&](const Piece &p) { return tag ? p.id == kId3Id || p.id == kLowerId3Id : p.id == chunkId; });
    return static_cast<int32_t>(before - editor->pieces.size());
}

int32_t zanEditRemoveApplChunk(zanEditor *editor, const char signature[4]) {
    if (editor == nullptr || signature == nullptr) return zanErrArgument;
    const uint32_t wanted = idOf(signature);
    const size_t before = editor->pieces.size();
    editor->removeAll([&](const Piece &p) { return p.id == kApplId && editor->signatureOf(p) == wanted; });
    return static_cast<int32_t>(before - editor->pieces.size());
}

int32_t zanEditCommit(zanEditor *editor) {
    if (editor == nullptr) return zanErrArgument;
    const std::unique_ptr<zanEditor> owned(editor);
    return guarded([&] { return commit(*owned); });
}

void zanEditCancel(zanEditor *editor) { delete editor; }

}  // extern "C"
