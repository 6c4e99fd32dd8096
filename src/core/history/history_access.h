#pragma once

// How a program opens the update history.
enum class HistoryAccess {
    // Records into it: creates, migrates, or sets aside a damaged or foreign file as it must.
    Write,
    // Only reads: an absent file is an empty history, and nothing on disk changes.
    Read,
};
