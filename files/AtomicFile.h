// Replacing a file without ever leaving it half written.
//
// The new contents go to a temporary file in the same folder as the target (so that the final
// rename stays on one file system and is atomic), are flushed to the disk, and only then renamed
// over the target. Until commit() succeeds the target is untouched; if anything fails, or the
// object goes away without a commit, the temporary file is removed and the old file is exactly as
// it was. A target that is a symbolic link is followed, so the link keeps pointing at the new file.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace kw {

class AtomicFile {
public:
    AtomicFile() = default;
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Creates the temporary file beside `path`. False when it cannot be created.
    bool open(const std::string& path);
    // Appends bytes; false on any write error (a full disk, a size limit).
    bool write(std::span<const std::uint8_t> bytes);
    // Overwrites bytes already written, at `offset` from the start (a length field patched last).
    bool writeAt(std::uint64_t offset, std::span<const std::uint8_t> bytes);
    // Flushes the file to disk, gives it the target's permissions (or the usual ones for a new
    // file), and renames it over the target. False if any step fails; the target is then as it
    // was.
    bool commit();
    // Removes the temporary file; the target stays as it was.
    void abandon();

    // What failed and why, in words ("write failed: No space left on device").
    const std::string& error() const { return m_error; }
    // Only the system's reason ("No space left on device"), for a user who needs to act on it.
    const std::string& reason() const { return m_reason; }

private:
    bool fail(const char* what);

    int m_fd = -1;
    bool m_failed = false;
    std::string m_target;
    std::string m_temp;
    std::string m_error;
    std::string m_reason;
};

} // namespace kw
