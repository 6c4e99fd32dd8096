/*
 * Merges a partial change into the status; success and error are independent, so setting one never
 * clears the other.
 */
#include "core/miner/miner_status.h"

void MinerStatus::set(bool hasProgress, const MinerStatusChange &change) {
    m_hasProgress = hasProgress;
    if (change.progress)
        m_progress = *change.progress;
    if (change.hasSuccess)
        m_hasSuccess = *change.hasSuccess;
    if (change.hasError)
        m_hasError = *change.hasError;
}
