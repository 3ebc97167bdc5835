// Bringing the package's databases up and down around a program that reads
// the repository: the version and log databases under the repository folder
// on the configured volume, and the user database beside them.
#pragma once

// Opens the databases unless the repository is being moved or upgraded.
// Returns 0 or -1 (logged).
[[nodiscard]] int StartDatabases();

// Closes them in order: user database, version database, log. -1 (closing
// nothing) while the repository is being moved or upgraded.
int StopDatabases();
