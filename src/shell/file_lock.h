#pragma once

#include <filesystem>

namespace vintrel {

// An exclusive advisory lock (flock) on the file `<guarded>.lock` beside a data file,
// held from construction to destruction. It serialises a load-change-save of that data
// file between threads and between processes (the window and the command line), so no
// writer saves over a change it has not read. Readers need no lock: every file is
// replaced by rename, so a reader sees either the old or the new content.
//
// The lock file is created when missing (with its folder) and never removed: removing
// it would let two writers hold locks on two different files of the same name.
// Not reentrant: a thread that already holds the lock of a file must not take it again.
class FileLock
{
public:
    // Blocks until the lock is held. Throws SystemError when the lock file cannot be
    // created or locked.
    explicit FileLock(const std::filesystem::path& guarded);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int m_fd = -1;
};

} // namespace vintrel
