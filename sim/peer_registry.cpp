#include "sim/peer_registry.h"

#include "sim/balluff_head_sim.h"
#include "sim/bilz_station_sim.h"
#include "sim/blohm_control_sim.h"
#include "sim/heidenhain_control.h"
#include "sim/heidenhain_lsv2_files.h"
#include "sim/lsv2_control.h"
#include "sim/lsv2_magazine_control.h"
#include "sim/okuma_lsv2_control.h"
#include "sim/partner_3964r.h"
#include "sim/tape_controls.h"

namespace tavo::sim {
namespace {

constexpr PeerRow kPeers[] = {
    {"heidenhain", &RunHeidenhain},
    // A 3964R partner shares the machine's line and time-out.
    {"3964r", &Run3964R},
    {"balluff", &RunBalluffHead},
    {"bilz", &RunBilzStation},
    {"blohm", &RunBlohmControl},
    {"lsv2", &RunLsv2Control},
    {"hhlsv2", &RunHeidenhainLsv2Files},
    {"okuma", &RunOkumaControl},
    {"lsv2mag", &RunLsv2Magazine},
    // The tape-reader variants share one control that reads its kind from
    // the command.
    {"echo", &RunTapeControl},
    {"dc2", &RunTapeControl},
    {"hybrid", &RunTapeControl},
    {"raskin", &RunTapeControl},
};

}  // namespace

std::span<const PeerRow> Peers() {
  return kPeers;
}

const PeerRow* FindPeer(std::string_view command) {
  for (const PeerRow& row : kPeers)
    if (row.command == command) return &row;
  return nullptr;
}

}  // namespace tavo::sim
