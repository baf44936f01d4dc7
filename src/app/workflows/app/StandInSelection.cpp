// Stand-ins of the selection and view commands.

#include "app/state/AppState.h"

#include "platform/DebugLog.h"

#include <algorithm>
#include <cctype>

namespace derodedo {



}  // namespace derodedo
