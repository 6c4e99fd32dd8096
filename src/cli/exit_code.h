#pragma once

// The program's exit codes, which scripts rely on.
namespace ExitCode {
// Everything asked succeeded.
inline constexpr int Success = 0;
// A miner failed, nothing matched, or a scan or a save failed.
inline constexpr int Failure = 1;
// A usage error or bad input; nothing was done.
inline constexpr int Usage = 2;
// A staged rollout halted before its next wave (a canary failed, a miner did not come back, or too
// many failed): the miners after it were left as they were.
inline constexpr int RolloutHalted = 3;
// Ended by Ctrl-C (128 + SIGINT, as shells report it).
inline constexpr int Interrupted = 130;
} // namespace ExitCode
