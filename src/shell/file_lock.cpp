/*
 * Holds an exclusive flock through an open descriptor that lives as long as the object.
 */
#include "shell/file_lock.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "shell/errors.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace vintrel {

FileLock::FileLock(const fs::path& guarded)
{
    const fs::path lock_path = fs::path(guarded).concat(".lock");
    const auto fail = [&lock_path](int code) {
        throw SystemError("Не удалось заблокировать файл " + lock_path.string() + ": " + std::strerror(code));
    };
    if (lock_path.has_parent_path()) {
        // A failure here needs no report of its own, because the open below then fails and throws.
        std::error_code ignored;
        fs::create_directories(lock_path.parent_path(), ignored);
    }
    // O_NOFOLLOW makes the open fail when the lock file's name is a symbolic link, and O_CLOEXEC
    // closes the descriptor in programs started by exec.
    m_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_fd < 0) {
        fail(errno);
    }
    while (::flock(m_fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            // The destructor does not run when a constructor throws, so the descriptor is closed
            // here; errno is saved first because close() may change it.
            const int code = errno;
            ::close(m_fd);
            fail(code);
        }
    }
}

FileLock::~FileLock()
{
    // Closing the descriptor releases the lock.
    ::close(m_fd);
}

} // namespace vintrel
