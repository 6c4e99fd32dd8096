#pragma once

// Raises the process's soft limit of open files towards its hard limit, so a large scan is bounded
// by the scanner's own limit rather than by the platform's small default. Returns the soft limit in
// force afterwards, or -1 where the platform has no such limit.
long raiseOpenFileLimit();
