// The names of the levelling refusals. The line repairs themselves live in
// files of their own (stripes, local lines, scratch path, crossing line,
// line hold-back).

#include "repair/matching/LineRepair.h"

namespace derodedo::Inpainter {

const char* lineRefusalName(LineRefusal refusal) {
    switch (refusal) {
        case LineRefusal::gouge: return "gouge";
        case LineRefusal::edge: return "edge";
        case LineRefusal::faint: return "faint";
    }
    return "nil";
}

}  // namespace derodedo::Inpainter
