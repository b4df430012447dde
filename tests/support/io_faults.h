// Write faults for tests of the writers' failure paths.
//
// This test program's own fwrite, pwrite and fclose pass every call to the C
// library. While a WriteFaults is alive, the nth write (fwrite or pwrite)
// from then on writes nothing and reports failure, and, if asked, the next
// fclose closes the stream and then reports failure. Failures that a disk seldom gives on
// demand (a header rewrite that does not go out, a close that loses data)
// become repeatable this way. One at a time, on one thread.
#ifndef ZANTHER_TEST_IO_FAULTS_H
#define ZANTHER_TEST_IO_FAULTS_H

namespace zantest {

class WriteFaults {
public:
    // failWriteOn: the write to refuse (1: the next one), 0 for none.
    WriteFaults(int failWriteOn, bool failClose);
    ~WriteFaults();
    WriteFaults(const WriteFaults &) = delete;
    WriteFaults &operator=(const WriteFaults &) = delete;

    bool writeRefused() const;
    bool closeRefused() const;
};

}  // namespace zantest

#endif
