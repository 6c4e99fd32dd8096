/*
 * Hands QFile's own buffer to the system first, since the system can commit only the bytes it has
 * received.
 */
#include "core/files/file_sync.h"

#include <QFile>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

bool FileSync::sync(QFile &file) {
    if (!file.isOpen() || !file.flush())
        return false;
    const int handle = file.handle();
    if (handle < 0)
        return false;
#ifdef Q_OS_WIN
    return _commit(handle) == 0;
#else
    return fsync(handle) == 0;
#endif
}
