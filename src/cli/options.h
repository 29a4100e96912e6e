#pragma once

// The command line's options, each made once; a function each, so that
// tables in other files never copy one before it exists.

#include <QCommandLineOption>

namespace brennholt::cli {

const QCommandLineOption &lanOpt();
const QCommandLineOption &usbOpt();
const QCommandLineOption &retriesOpt();
const QCommandLineOption &quietOpt();
const QCommandLineOption &logOpt();
const QCommandLineOption &jsonOpt();
const QCommandLineOption &supportedOpt();
const QCommandLineOption &forceOpt();
const QCommandLineOption &allOpt();
const QCommandLineOption &waitOpt();
const QCommandLineOption &inventoryOpt();
const QCommandLineOption &jobsOpt();
const QCommandLineOption &keepOpt();
const QCommandLineOption &threadsOpt();
const QCommandLineOption &fleetJsonOpt();
const QCommandLineOption &ifChangedOpt();
const QCommandLineOption &maxAgeOpt();
const QCommandLineOption &metricsOpt();
const QCommandLineOption &htmlOpt();
const QCommandLineOption &noFilterOpt();
const QCommandLineOption &simulateOpt();
const QCommandLineOption &noLockOpt();
const QCommandLineOption &backupDirOpt();
const QCommandLineOption &wipeBackupDirOpt();
const QCommandLineOption &noBackupOpt();
const QCommandLineOption &noVerifyOpt();
const QCommandLineOption &ignoreRecordOpt();
const QCommandLineOption &yesOpt();
const QCommandLineOption &fileOpt();
const QCommandLineOption &typeOpt();
const QCommandLineOption &sha256Opt();
const QCommandLineOption &toOpt();
const QCommandLineOption &sizeOpt();
const QCommandLineOption &likeOpt();
const QCommandLineOption &convertOpt();
const QCommandLineOption &rawOpt();
const QCommandLineOption &waitBackOpt();
// For the tests: every pause and time-out shortened; not in the help.
const QCommandLineOption &fastTimingOpt();

} // namespace brennholt::cli
