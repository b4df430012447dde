#include "metadata/metadata_files.h"

#include <cstring>

namespace zantest {

Bytes operator+(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes bytesOf(const std::string &text) { return Bytes(text.begin(), text.end()); }

Bytes chunkOf(const char *id, const Bytes &body) {
    AiffBuilder b;
    b.chunk(id, static_cast<uint32_t>(body.size())).bytes(body);
    if (body.size() & 1) b.pad();
    return b.data();
}

Bytes comtBody(const std::vector<Comment> &comments) {
    AiffBuilder b;
    b.be16(static_cast<uint16_t>(comments.size()));
    for (const Comment &c : comments) {
        b.be32(c.timestamp).be16(static_cast<uint16_t>(c.marker)).be16(static_cast<uint16_t>(c.text.size()));
        b.bytes(bytesOf(c.text));
        if (c.text.size() & 1) b.pad();
    }
    return b.data();
}

Bytes markBody(const std::vector<std::pair<int16_t, uint32_t>> &markers) {
    AiffBuilder b;
    b.be16(static_cast<uint16_t>(markers.size()));
    for (const auto &m : markers) {
        const std::string name = "m" + std::to_string(m.first);
        b.be16(static_cast<uint16_t>(m.first)).be32(m.second).bytes({static_cast<unsigned char>(name.size())});
        b.bytes(bytesOf(name));
        if ((name.size() + 1) & 1) b.pad();
    }
    return b.data();
}

namespace {

void syncsafe(Bytes *out, uint32_t v) {
    for (int shift = 21; shift >= 0; shift -= 7) out->push_back(static_cast<unsigned char>(v >> shift & 0x7F));
}

}  // namespace

Bytes id3Frame(int version, const char *id, int encoding, const Bytes &payload) {
    Bytes frame(id, id + (version == 2 ? 3 : 4));
    const uint32_t size = static_cast<uint32_t>(payload.size() + 1);
    if (version == 2) {
        frame.insert(frame.end(), {static_cast<unsigned char>(size >> 16), static_cast<unsigned char>(size >> 8),
                                   static_cast<unsigned char>(size)});
    } else if (version == 3) {
        frame.insert(frame.end(), {static_cast<unsigned char>(size >> 24), static_cast<unsigned char>(size >> 16),
                                   static_cast<unsigned char>(size >> 8), static_cast<unsigned char>(size)});
    } else {
        syncsafe(&frame, size);
    }
    if (version > 2) frame.insert(frame.end(), {0, 0});
    frame.push_back(static_cast<unsigned char>(encoding));
    return frame + payload;
}

Bytes id3Tag(int version, const Bytes &frames) {
    Bytes tag = {'I', 'D', '3', static_cast<unsigned char>(version), 0, 0};
    syncsafe(&tag, static_cast<uint32_t>(frames.size()));
    return tag + frames;
}

Bytes fileWith(const Layout &layout, const Bytes &before, const Bytes &after, const Bytes &trailing) {
    AiffBuilder b;
    if (layout.compression) {
        b.form(0, "AIFC").chunk("FVER", 4).be32(0xA2805140);
        b.commAifc(layout.channels, layout.frames, layout.compression[0] == 'f' ? 32 : 16, kRate44100,
                   layout.compression, "");
    } else {
        b.form(0).comm(layout.channels, layout.frames, 16, kRate44100);
    }
    b.bytes(before);
    const int bytesPerSample = layout.compression && layout.compression[0] == 'f' ? 4 : 2;
    const uint32_t soundBytes = layout.frames * static_cast<uint32_t>(layout.channels * bytesPerSample);
    b.chunk("SSND", 8 + soundBytes).be32(0).be32(0);
    for (uint32_t i = 0; i < soundBytes; ++i) b.bytes({static_cast<unsigned char>(i * 7 + 1)});
    b.bytes(after);
    b.patchBe32(4, static_cast<uint32_t>(b.size() - 8));
    b.bytes(trailing);
    return b.data();
}

}  // namespace zantest
