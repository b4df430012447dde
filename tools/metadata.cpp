// zanther chunks, text and chunk: the chunks of a file and the texts they
// hold, read and edited through the library's editor.
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "cli.h"
#include "zanther.h"

namespace {

struct TextFact {
    zanTextInfo info;
    std::string text;
};

std::vector<TextFact> readTexts(const zanFile *file)
{
    std::vector<TextFact> texts;
    for (int32_t i = 0; i < zanFileTextCount(file); ++i) {
        TextFact t;
        // The first call passes no buffer and yields the length alone. One byte more is then
        // reserved for a terminator, and resize() takes it off again; going by length keeps a zero
        // byte inside the text.
        const int32_t length = zanFileText(file, i, &t.info, nullptr, 0);
        t.text.assign(static_cast<size_t>(length) + 1, '\0');
        zanFileText(file, i, &t.info, &t.text[0], length + 1);
        t.text.resize(static_cast<size_t>(length));
        texts.push_back(t);
    }
    return texts;
}

const char *kindName(int32_t kind)
{
    static const char *const names[] = {"", "name", "author", "copyright", "annotation", "comment", "id3"};
    // The names are indexed by kind: 1 gives "name" and 6 "id3", with the empty entry at 0 keeping
    // the numbers aligned. Other kinds give an empty name instead of a read outside the array.
    return kind >= 1 && kind <= 6 ? names[kind] : "";
}

// A chunk ID from the command line: one to four printable characters, blanks
// added at the end ("ID3" is "ID3 ").
std::string chunkId(const std::string &word)
{
    // Signatures go through here as well as IDs. "(c)" becomes "(c) ", and four characters stay as
    // they are.
    if (word.empty() || word.size() > 4)
        throw UsageError("a chunk ID has one to four characters: '" + word + "'");
    return word + std::string(4 - word.size(), ' ');
}

// The first chunk of the ID (an APPL: of the signature too), or -1.
int32_t findChunk(zanFile *file, const std::string &id, const std::string &signature)
{
    for (int32_t i = 0; i < zanFileChunkCount(file); ++i) {
        zanChunk chunk;
        zanFileChunk(file, i, &chunk);
        if (id != chunk.id)
            continue;
        char head[4] = {};
        // An empty signature accepts the first chunk with the ID. Otherwise the first four body
        // bytes must match, and a chunk that does not yield four is passed over.
        if (signature.empty() || (zanReadChunk(file, i, head, 0, 4) == 4 && std::string(head, 4) == signature))
            return i;
    }
    return -1;
}

// An editor of path, committed by commit(), cancelled otherwise.
class Edit {
public:
    explicit Edit(const std::string &path) : path_(path)
    {
        int32_t result = 0;
        editor_ = zanEdit(path.c_str(), &result);
        // When this throws, the constructor has not finished, so the destructor does not run and
        // no cancel is called.
        if (editor_ == nullptr)
            failWithResult(path, result);
    }
    // Runs on each way out of the owner's scope, so an exception before commit() drops the pending
    // changes. After commit() it passes a null pointer.
    ~Edit() { zanEditCancel(editor_); }
    // Two copies would each end the same editor, so copying is ruled out.
    Edit(const Edit &) = delete;
    Edit &operator=(const Edit &) = delete;
    zanEditor *get() const { return editor_; }
    void check(int32_t result) const
    {
        // Negative results are errors. Zero passes, so a caller to whom 0 means "nothing found"
        // has to test for it, as runChunk() does.
        if (result < 0)
            failWithResult(path_, result);
    }
    void commit()
    {
        zanEditor *editor = editor_;
        // The pointer is cleared before the result is checked: if check() throws, the destructor
        // must not cancel an editor that zanEditCommit() was already given. From here on get()
        // returns null.
        editor_ = nullptr;
        check(zanEditCommit(editor));
    }

private:
    std::string path_;
    zanEditor *editor_;
};

void runChunks(const std::vector<std::string> &words)
{
    const Arguments args(words, {}, {"--json"});
    const InputFile input(args.file());
    const OpenedFile file(input);
    std::vector<zanChunk> chunks(static_cast<size_t>(zanFileChunkCount(file.get())));
    for (size_t i = 0; i < chunks.size(); ++i)
        zanFileChunk(file.get(), static_cast<int32_t>(i), &chunks[i]);
    if (!args.has("--json")) {
        for (const zanChunk &c : chunks) {
            std::printf("%s  offset %lld  size %u", printableAscii(std::string(c.id, 4)).c_str(),
                        static_cast<long long>(c.offset), c.size);
            // A chunk of size 1000 of which the file holds 600 bytes reads "size 1000  (600
            // present)".
            if (c.bodyBytes < c.size)
                std::printf("  (%u present)", c.bodyBytes);
            std::printf("\n");
        }
        return;
    }
    std::string json = "{\"file\": " + jsonString(input.operand()) + ", \"chunks\": [";
    for (size_t i = 0; i < chunks.size(); ++i) {
        const zanChunk &c = chunks[i];
        // The ID is taken as exactly four bytes, so blanks at its end stay in the JSON.
        json += std::string(i ? ", " : "") + "{\"id\": " + jsonString(std::string(c.id, 4)) +
            ", \"offset\": " + std::to_string(c.offset) + ", \"size\": " + std::to_string(c.size) +
            ", \"present\": " + std::to_string(c.bodyBytes) + "}";
    }
    std::printf("%s]}\n", json.c_str());
}

// A comment "[MARKER:]TEXT": the marker ID where the text starts with digits
// and a colon.
zanComment parseComment(const std::string &word, uint32_t now)
{
    zanComment comment = {now, 0, nullptr};
    const size_t colon = word.find(':');
    // The first character that is not a digit must be the colon itself. "12:verse" is marker 12
    // with "verse"; "Take 2: slow", ":x" and "123456:x" do not qualify and stay whole as text.
    const bool marked = colon != std::string::npos && colon > 0 && colon <= 5 &&
        word.find_first_not_of("0123456789") == colon;
    if (marked) {
        // At most five digits get here, so stol() cannot overflow; 99999 still parses and is then
        // refused by the range. 0 is refused too, since that value stands for no marker.
        const long id = std::stol(word.substr(0, colon));
        if (id < 1 || id > 32767)
            throw UsageError("a comment's marker ID is 1 to 32767: '" + word + "'");
        comment.marker = static_cast<int16_t>(id);
    }
    // The pointer leads into word and is no copy, so the caller's string has to live until the
    // comments are handed over. runText() passes strings held in options, which it no longer
    // changes by then.
    comment.text = word.c_str() + (marked ? colon + 1 : 0);
    return comment;
}

void runText(const std::vector<std::string> &words)
{
    // Repeated options add up, so the words are taken here rather than by
    // Arguments (which keeps the last value of each).
    std::string path;
    std::vector<std::pair<std::string, std::string>> options;
    bool clear = false;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string &w = words[i];
        if (w == "--clear") {
            clear = true;
        } else if (w == "--name" || w == "--author" || w == "--copyright" || w == "--annotation" ||
                   w == "--comment") {
            // The next word is the value whatever it looks like, so a text may begin with a dash.
            if (i + 1 == words.size())
                throw UsageError(w + " needs a value");
            options.push_back({w, words[++i]});
        } else if (!w.empty() && w[0] == '-' && w != "-") {
            throw UsageError("unknown option '" + w + "'");
        } else if (path.empty()) {
            path = w;
        } else {
            throw UsageError("one FILE only");
        }
    }
    if (path.empty())
        throw UsageError("no FILE");
    // Checked before the editor is opened, so a call that changes nothing does not rewrite the
    // file.
    if (options.empty() && !clear)
        throw UsageError("nothing to change: give --name, --author, --copyright, --annotation, --comment or --clear");

    Edit edit(path);
    // Clearing comes first wherever --clear stood among the words, so the texts given in the same
    // call survive it. A null text or list removes what the file has.
    if (clear) {
        for (int32_t kind : {zanTextName, zanTextAuthor, zanTextCopyright, zanTextAnnotation})
            edit.check(zanEditSetText(edit.get(), kind, nullptr));
        edit.check(zanEditSetComments(edit.get(), nullptr, 0));
    }
    // The 66 years from 1904 to 1970 have 17 leap days: (66 * 365 + 17) * 86400 = 24107 * 86400 =
    // 2082844800. The time is taken once, so all comments of a call carry the same stamp.
    const uint32_t now = static_cast<uint32_t>(std::time(nullptr) + 2082844800);  // seconds since 1904
    std::vector<zanComment> comments;
    bool annotated = false;
    for (const auto &[option, value] : options) {
        if (option == "--name")
            edit.check(zanEditSetText(edit.get(), zanTextName, value.c_str()));
        else if (option == "--author")
            edit.check(zanEditSetText(edit.get(), zanTextAuthor, value.c_str()));
        else if (option == "--copyright")
            edit.check(zanEditSetText(edit.get(), zanTextCopyright, value.c_str()));
        else if (option == "--annotation" && !annotated)
            edit.check(zanEditSetText(edit.get(), zanTextAnnotation, value.c_str()));
        else if (option == "--annotation")
            edit.check(zanEditAddAnnotation(edit.get(), value.c_str()));
        else
            comments.push_back(parseComment(value, now));
        // Set after the tests above, so the first --annotation replaces the stored ones and later
        // ones add to it: given a and then b, a is set and b is added.
        annotated = annotated || option == "--annotation";
    }
    // Handed over in one call, because zanEditSetComments() replaces the whole list and a call for
    // each would leave just the last. Without --comment the stored comments stay, unless --clear
    // removed them.
    if (!comments.empty())
        edit.check(zanEditSetComments(edit.get(), comments.data(), static_cast<int32_t>(comments.size())));
    // The file is replaced only here, so an error further up, such as a bad marker ID in
    // parseComment(), leaves it as it was.
    edit.commit();
}

void runChunk(const std::vector<std::string> &words)
{
    const Arguments args(words, {"--signature"});
    const std::vector<std::string> &operands = args.operands();
    if (operands.size() != 3 || (operands[0] != "get" && operands[0] != "put" && operands[0] != "remove"))
        throw UsageError("give get, put or remove, then FILE and ID");
    const std::string &action = operands[0], &path = operands[1];
    const std::string id = chunkId(operands[2]);
    const std::string signature = args.has("--signature") ? chunkId(args.text("--signature")) : "";
    const std::string none = ": no " + printableAscii(id) + " chunk" +
        (signature.empty() ? "" : " of signature " + printableAscii(signature));
    if (action == "get") {
        const InputFile input(path);
        const OpenedFile file(input);
        const int32_t index = findChunk(file.get(), id, signature);
        if (index < 0)
            throw Failure(input.name() + none);
        zanChunk chunk;
        zanFileChunk(file.get(), index, &chunk);
        std::vector<char> block(1 << 20);
        // Copies the bytes present, which may be fewer than the size declared, in blocks of at
        // most 1 << 20 = 1048576 bytes. done moves by what was read, so short reads do no harm,
        // and an empty body writes nothing.
        for (uint32_t done = 0; done < chunk.bodyBytes;) {
            const int32_t got = zanReadChunk(file.get(), index, block.data(), done, static_cast<uint32_t>(block.size()));
            // A read of 0 before the end counts as an error, since the loop would not advance.
            // failWithResult() must not return here, as got is used as a size below.
            if (got <= 0)
                failWithResult(input.name(), got < 0 ? got : zanErrCannotRead);
            if (std::fwrite(block.data(), 1, static_cast<size_t>(got), stdout) != static_cast<size_t>(got))
                throw Failure("cannot write to standard output");
            done += static_cast<uint32_t>(got);
        }
        return;
    }
    if (!signature.empty() && action == "put")
        throw UsageError("--signature belongs to chunk get and remove (put takes it from DATA)");
    // zanEditRemoveApplChunk() gets the signature and no ID, so another ID is refused rather than
    // ignored.
    if (!signature.empty() && id != "APPL")
        throw UsageError("chunk remove --signature removes APPL chunks");
    // Opened before standard input is read, so a file that cannot be edited is reported without
    // waiting for data.
    Edit edit(path);
    if (action == "put") {
        const std::vector<char> data = readStandardInput();
        const int32_t put = zanEditPutChunk(edit.get(), id.c_str(), data.data(), static_cast<uint32_t>(data.size()));
        // Tested before check(), to give this refusal its own words; other negative results take
        // the common way.
        if (put == zanErrArgument)
            throw UsageError("the tool does not write a " + printableAscii(id) + " chunk" +
                             (id == "APPL" ? " of fewer than four bytes" : ""));
        edit.check(put);
    } else {
        const int32_t removed = signature.empty() ? zanEditRemoveChunk(edit.get(), id.c_str())
                                                  : zanEditRemoveApplChunk(edit.get(), signature.c_str());
        if (removed == zanErrArgument)
            throw UsageError("the tool does not remove a " + printableAscii(id) + " chunk");
        edit.check(removed);
        // Zero means that no chunk matched. The throw skips commit(), and the destructor of edit
        // then cancels, so the file is not rewritten.
        if (removed == 0)
            throw Failure(path + none);
    }
    edit.commit();
}

}  // namespace

void printTexts(const zanFile *file)
{
    const std::vector<TextFact> texts = readTexts(file);
    // Without texts not even the heading is printed, whereas textsJson() still gives an empty
    // list.
    if (texts.empty())
        return;
    std::printf("texts:        %zu\n", texts.size());
    for (const TextFact &t : texts) {
        std::printf("  %s", kindName(t.info.kind));
        // An empty frame and a marker of 0 stand for none, so each part shows up just where the
        // text has it.
        if (t.info.frame[0])
            std::printf(" %s", printableAscii(t.info.frame).c_str());
        if (t.info.marker)
            std::printf(" at marker %d", t.info.marker);
        std::printf(": %s\n", jsonString(t.text).c_str());
    }
}

std::string textsJson(const zanFile *file)
{
    std::string json = "\"texts\": [";
    const std::vector<TextFact> texts = readTexts(file);
    for (size_t i = 0; i < texts.size(); ++i) {
        const TextFact &t = texts[i];
        // chunk and marker need different tests for null: 0 is a usable chunk number and a
        // negative one means none, while for marker 0 itself means none.
        json += std::string(i ? ", " : "") + "{\"kind\": \"" + kindName(t.info.kind) +
            "\", \"text\": " + jsonString(t.text) + ", \"chunk\": " +
            (t.info.chunk < 0 ? std::string("null") : std::to_string(t.info.chunk)) +
            ", \"marker\": " + (t.info.marker ? std::to_string(t.info.marker) : std::string("null")) +
            ", \"frame\": " + (t.info.frame[0] ? jsonString(t.info.frame) : std::string("null")) +
            ", \"macRoman\": " + (t.info.macRoman ? "true" : "false") + "}";
    }
    return json + "]";
}

const Subcommand kChunksCommand = {
    "chunks",
    "usage: zanther chunks FILE [--json]\n",
    "List the chunks of FILE in file order, FORM's own header left out: ID,\n"
    "offset of the header, size as stored, and the body bytes present where the\n"
    "file ends inside the chunk. FILE '-' reads standard input.\n"
    "\n"
    "  --json   print them as one JSON object on one line\n",
    runChunks};

// The help promises what runText() does by its order of steps: --clear first, the first
// --annotation replacing and further ones adding, comments replaced as a whole.
const Subcommand kTextCommand = {
    "text",
    "usage: zanther text FILE [--name T] [--author T] [--copyright T] [--annotation T]...\n"
    "                    [--comment [MARKER:]T]... [--clear]\n",
    "Change the texts of FILE in one atomic replacement; the sound data and\n"
    "every other chunk stay byte for byte. Texts are written as the UTF-8 given.\n"
    "\n"
    "  --name T         the NAME chunk\n"
    "  --author T       the AUTH chunk\n"
    "  --copyright T    the (c) chunk\n"
    "  --annotation T   an ANNO chunk: the first replaces every ANNO, each\n"
    "                   further one adds one\n"
    "  --comment [MARKER:]T\n"
    "                   a comment of the COMT chunk, which the comments given\n"
    "                   replace, at marker ID MARKER where given, stamped now\n"
    "  --clear          first remove every NAME, AUTH, (c), ANNO and COMT\n",
    runText};

// The APPL rule for --signature and its refusal with put are enforced in runChunk(); which IDs may
// be written or removed is decided by the library, through zanErrArgument.
const Subcommand kChunkCommand = {
    "chunk",
    "usage: zanther chunk get FILE ID [--signature S] > DATA\n"
    "       zanther chunk put FILE ID < DATA\n"
    "       zanther chunk remove FILE ID [--signature S]\n",
    "get copies the body of the first chunk ID of FILE to standard output;\n"
    "put replaces every chunk ID (an APPL: of the signature DATA starts with)\n"
    "by one holding DATA, or adds one; remove removes every chunk ID. An ID of\n"
    "fewer than four characters gets blanks at the end (ID3 is \"ID3 \"). COMM,\n"
    "SSND, FVER and FORM are never written or removed. put and remove replace\n"
    "FILE atomically, every other chunk byte for byte.\n"
    "\n"
    "  --signature S    get the APPL chunk of signature S; remove only the APPL\n"
    "                   chunks of signature S\n",
    runChunk};
