#include "machine_records.h"

namespace tavo {

std::atomic<std::uint8_t> RemoteStartMachine{0};

void MesgType::ClearRequests() {
  sendRequest = fetchRequest = deleteRequest = toolDataRequest = magazineRequest = false;
  unloadPocket = 0;
  unloadTool = 0;
  requestText.clear();
  requestByte = 0;
  sendProgramName.clear();
  startProgramName.clear();
  requestNumber = 0;
  resultCode = kResultPending;
}

void MesgType::ReleaseExtras() {
  messageBuffer.reset();
  magazine.reset();
  presetterBuffer.reset();
  chipBuffer.reset();
}

std::array<MesgType, kMaxMachines + 1>& MachineRecords() {
  static std::array<MesgType, kMaxMachines + 1> records;
  return records;
}

}  // namespace tavo
