/*
 * Builds the engine, moving the caller's factory into its member.
 */
#include "hotfolder/HotFolderEngine.h"

namespace derodedo {

HotFolderEngine::HotFolderEngine(MakeEngines makeEngines) : makeEngines(std::move(makeEngines)) {}

}  // namespace derodedo
