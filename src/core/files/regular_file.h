#pragma once

#include <QFile>
#include <QString>

#include <optional>

// Our data files (the update history, the image cache's files, the event-log file) are opened only
// when they are plain files. A symbolic link or junction placed under one of our names would make us
// write into whatever it points at; a FIFO would hang the program on open; a device or folder is
// never ours.
class RegularFile final {
public:
    RegularFile() = delete;

    // What stands at path when it is neither a regular file nor absent ("a symbolic link", "a named
    // pipe (FIFO)", "a folder", ...); nothing when the path may be used. Links are not followed.
    static std::optional<QString> whatElse(const QString &path);

    // Opens file (its name already set) with mode, creating it when the mode writes and it is absent,
    // only when what is opened is a regular file reached without following a link. Never waits on a
    // FIFO. On refusal or failure returns false and sets error to a text naming the reason, not the path.
    static bool open(QFile &file, QIODevice::OpenMode mode, QString &error);
};
