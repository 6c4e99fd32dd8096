#pragma once

#include <QtGlobal>

#include <chrono>

// The bounds every HTTP exchange of the program is held to, in one place. A device on the local
// network, or the maker's host, that has not answered within them is not going to.
namespace HttpLimits {

// The whole answer, headers and body, of the information, login, catalogue and version requests.
inline constexpr std::chrono::milliseconds AnswerDeadline{15000};
// Image downloads and uploads: no byte moved in either direction for this long.
inline constexpr std::chrono::milliseconds TransferStall{30000};
// Image downloads and uploads: fewer bytes than this a second, averaged over the window, end the
// transfer. A host that sends a byte now and then never trips the stall rule, and every miner of a
// model waits on its one download.
inline constexpr qint64 MinTransferBytesPerSecond = 1024;
inline constexpr std::chrono::milliseconds MinTransferSpeedWindow{60000};
// The largest answer read into memory whole (probe page, information, login, catalogue, version).
inline constexpr qint64 MaxAnswerBytes = qint64{1024} * 1024;

struct SpeedFloor {
    qint64 bytesPerSecond = MinTransferBytesPerSecond;
    std::chrono::milliseconds window = MinTransferSpeedWindow;
};

struct Values {
    std::chrono::milliseconds answerDeadline = AnswerDeadline;
    std::chrono::milliseconds transferStall = TransferStall;
    qint64 maxAnswerBytes = MaxAnswerBytes;
    SpeedFloor speedFloor;
};

// The limits in force: the values above, unless a test has shortened them to see a silent or
// crawling peer time out in a moment.
Values &current();

} // namespace HttpLimits
