#pragma once

class QFile;

// What was written to a file is on the disk, not only in the system's cache, once sync returns true:
// a record kept so survives a crash or a cut of power right after.
class FileSync final {
public:
    FileSync() = delete;

    // The file must be open; its buffered bytes are flushed first.
    static bool sync(QFile &file);
};
