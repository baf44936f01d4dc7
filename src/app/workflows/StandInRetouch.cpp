// Stand-ins of the retouch tools.

#include "app/state/AppState.h"

namespace derodedo {

std::string StandInFacet::withRestoreNotice(const DocRef& doc, const std::string& text) {
    auto& s = self();
    if (!doc || !s.restoreNoticeAfterRepair || s.restoreNoticeAfterRepair->id != doc->id) return text;
    std::string notice = s.restoreNoticeAfterRepair->text;
    s.restoreNoticeAfterRepair.reset();
    return text + " \u00B7 " + notice;
}

}  // namespace derodedo
