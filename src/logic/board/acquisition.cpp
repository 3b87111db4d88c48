/*
 * Gives a kind of defect its name and its place in the order of tellingness. Both are plain
 * lookups without state, and neither fails on a value outside the enumeration.
 */
#include "logic/board/acquisition.h"

namespace acquisition {

const char* defectName(DefectKind kind) {
    switch (kind) {
    case DefectKind::Dead: return "dead";
    case DefectKind::Noisy: return "noisy";
    case DefectKind::PedestalOutlier: return "pedestal_outlier";
    case DefectKind::Spikes: return "spikes";
    case DefectKind::DeadChannel: return "dead_channel";
    case DefectKind::GainOutlier: return "gain_outlier";
    case DefectKind::StuckBit: return "stuck_bit";
    case DefectKind::Timing: return "timing";
    }
    return "unknown";
}

int tellingRank(DefectKind kind) {
    for (int rank = 0; rank < defectKinds; ++rank)
        if (kindsMostTellingFirst[rank] == kind) return rank;
    // A kind missing from the list ranks after all of it, at 8.
    return defectKinds;
}

}  // namespace acquisition
