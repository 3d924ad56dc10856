#pragma once

#include <QString>

namespace tw {

// Positions in the option flag string stored under "Options".
enum OptionPosition {
    OptConfirm = 0,
    OptAutostart = 1,
    OptFullPaths = 2,
    OptNoAnimation = 3,
    OptSyncAtStart = 4,
    OptWriteHistory = 5,
    OptDeleteInSlave = 6,
    // A digit: how many files of a pair may move to or from a server at a
    // time; "0" (what older configurations hold) or anything else gives the
    // default, "1" one file after another.
    OptTransfers = 7,
    // A file deleted on one side since the last run is deleted on the other
    // (to the trash) instead of being copied back. Off in configurations
    // written before pairs kept a record of their runs.
    OptDeletionsFollow = 8,
    // When both copies changed since the last run, the newer replaces the
    // older (kept as a previous version) instead of both being kept. Only
    // with previous versions on.
    OptConflictNewerWins = 9,
};

inline constexpr int DefaultTransfers = 4;
int TransferLimit(const QString& options);
// options with the transfer digit set (1 to 9).
QString WithTransferLimit(const QString& options, int transfers);

inline constexpr int OptionCount = 10;

// The stored share of a folder (in percent, 1 to 100) that deletions following
// the other side may take in one run before the run asks; 50 when the
// setting is missing or not such a number.
inline const char* const DeletionLimitKey = "DeletionLimit";
inline constexpr int DefaultDeletionLimit = 50;
int DeletionLimit(const QString& stored);

// Whether the window synchronizes a pair as soon as its files change, stored
// as "1" or "0"; a configuration from before watching (no such key) and any
// other value read as off.
inline const char* const WatchChangesKey = "WatchChanges";
bool WatchChangesOn(const QString& stored);

// Positions 0 to 3 count as on for any character but "0", positions 4 to 6 only
// for "1". A position past the end of a short string counts as off.
bool IsOptionOn(const QString& options, int position);

// Returns options with position set to "1" or "0". A short string is first
// filled with "0" up to ten characters; other positions keep their characters.
QString WithOption(const QString& options, int position, bool on);

class PowerClass;

// Stores value under key like every other setting (a key line, then its value
// line), adding both at the end of the configuration when it does not hold the
// key yet; an older configuration gains the key only once it is set. Throws
// FileError as PowerClass::WriteSetting does.
void StoreSetting(PowerClass& config, const QString& key, const QString& value);

} // namespace tw
