#include "files/AtomicFile.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kw {
namespace {

std::string folderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The file a save really replaces: the target of a symbolic link, so that saving through a link
// updates the linked file instead of replacing the link with a plain file.
std::string resolveTarget(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char resolved[PATH_MAX];
        if (::realpath(path.c_str(), resolved)) {
            return resolved;
        }
    }
    return path;
}

// Makes the rename itself durable: a crash after commit() must not bring the old file back.
void syncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

std::atomic<unsigned> g_tempCounter{0};

} // namespace

AtomicFile::~AtomicFile() {
    abandon();
}

bool AtomicFile::fail(const char* what) {
    m_failed = true;
    m_reason = std::strerror(errno);
    m_error = std::string(what) + ": " + m_reason;
    return false;
}

bool AtomicFile::open(const std::string& path) {
    abandon();
    m_failed = false;
    m_error.clear();
    m_reason.clear();
    if (path.empty()) {
        errno = ENOENT;
        return fail("no file name");
    }
    m_target = resolveTarget(path);
    const std::string base = m_target.substr(m_target.find_last_of('/') + 1);
    const std::string prefix = folderOf(m_target) + "/." + base + ".tmp-";
    // O_EXCL with names of our own, rather than mkstemp, so that the new file gets the usual
    // permissions through the umask instead of mkstemp's private 0600.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate =
            prefix + std::to_string(::getpid()) + "-" + std::to_string(g_tempCounter.fetch_add(1));
        m_fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (m_fd >= 0) {
            m_temp = candidate;
            return true;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    return fail("cannot create a file beside the target");
}

bool AtomicFile::write(std::span<const std::uint8_t> bytes) {
    if (m_fd < 0 || m_failed) {
        return false;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail("write failed");
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool AtomicFile::writeAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    if (m_fd < 0 || m_failed) {
        return false;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(m_fd, bytes.data() + done, bytes.size() - done,
                                   static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail("write failed");
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool AtomicFile::commit() {
    if (m_fd < 0 || m_failed) {
        abandon();
        return false;
    }
    struct stat old {};
    if (::stat(m_target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        // Keep the permissions the user gave the old file.
        ::fchmod(m_fd, old.st_mode & 07777);
    }
    if (::fsync(m_fd) != 0) {
        fail("flushing to disk failed");
        abandon();
        return false;
    }
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0) {
        fail("closing failed");
        abandon();
        return false;
    }
    if (::rename(m_temp.c_str(), m_target.c_str()) != 0) {
        fail("cannot replace the file");
        abandon();
        return false;
    }
    m_temp.clear();
    syncFolder(folderOf(m_target));
    return true;
}

void AtomicFile::abandon() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_temp.empty()) {
        ::unlink(m_temp.c_str());
        m_temp.clear();
    }
}

} // namespace kw
