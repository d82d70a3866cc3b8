// The thread limit of the searches of whole training sets.  The searches run
// on one thread for now; the limit is kept so that programs can set it.
#include <talivo/cb.h>

namespace talivo {

namespace {
int callerLimit = 0;
}  // namespace

void ApplyThreadEnvironment() {}

void SetThreadLimit(int n) { callerLimit = n < 0 ? 0 : n; }

int ThreadLimit() { return 1; }

}  // namespace talivo
