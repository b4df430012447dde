// A rename that fails on request.
//
// The test program's own rename passes every call to the system; while a
// RenameFailure is alive it refuses each with EIO instead, so a test can
// reach the last step of a replacement and see it fail there.
#ifndef ZANTHER_TEST_FAILING_RENAME_H
#define ZANTHER_TEST_FAILING_RENAME_H

namespace zantest {

class RenameFailure {
public:
    RenameFailure();
    ~RenameFailure();
    RenameFailure(const RenameFailure &) = delete;
    RenameFailure &operator=(const RenameFailure &) = delete;

    // Renames refused so far.
    int refused() const;
};

}  // namespace zantest

#endif
