// Private to modules/file: the removal of unfinished outputs when a signal
// ends the process.
#ifndef TALIVO_MODULES_FILE_SIGNAL_CLEANUP_H
#define TALIVO_MODULES_FILE_SIGNAL_CLEANUP_H

#include <string>

namespace talivo {

// Prepares the removal of the temporary file `name` on SIGINT, SIGTERM, SIGHUP
// and SIGPIPE and returns the slot that holds it (-1 when every slot is in
// use: the file is then not removed on a signal).  The names are removed
// once InstallRemovalOnSignals has run.
int PrepareRemovalOnSignal(const std::string& name);

// Installs the handlers (once), for the signals whose action is still the
// default one.
void InstallRemovalOnSignals();

// The temporary file of the slot is gone or in place: a signal no longer
// removes it.  -1 is ignored.
void CancelRemovalOnSignal(int slot);

}  // namespace talivo

#endif  // TALIVO_MODULES_FILE_SIGNAL_CLEANUP_H
