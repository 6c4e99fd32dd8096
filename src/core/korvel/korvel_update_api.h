#pragma once

#include "core/korvel/korvel_update.h"

#include <QCoroTask>
#include <QList>
#include <QUrl>

// The client of the maker's update catalogue.
class KorvelUpdateAPI final {
public:
    KorvelUpdateAPI() = delete;

    // The updates offered for a model, platform and installation type, in the catalogue's order.
    // A status other than 200 fails with "Exception: [<url>] server returned <status>"; a body that is
    // not a JSON array of update objects fails as a whole.
    static QCoro::Task<QList<KorvelUpdate>> getAvailableUpdates(QString minerName, QString platform,
                                                                QString installationType);

    // The catalogue query's URL on the update host.
    static QUrl catalogueUrl(const QString &minerName, const QString &platform, const QString &installationType);
    // Form encoding: letters, digits and "-._~" kept, space as "+", every other UTF-8 byte as %XX.
    static QByteArray formEncode(const QString &text);
};
