#include "recorded_request.h"

QByteArray RecordedRequest::header(const QByteArray &name) const {
    for (const auto &[headerName, value] : headers)
        if (headerName.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}
