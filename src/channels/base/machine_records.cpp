/*
 * Resets a machine entry's requests and result code, and drops its per-protocol buffers; other
 * results, such as magazineReady, alarmText or lastTool, stay.
 */
#include "machine_records.h"

namespace tavo {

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
}  // namespace tavo
