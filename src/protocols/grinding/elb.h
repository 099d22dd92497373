#pragma once
// An ELB grinding machine on 3964R: the results of a measurement report
// file go to the machine as a start telegram (stage and side), one
// telegram of five values per measurement and an end telegram (material),
// each acknowledged by the machine. A send comes from the operator or,
// with AutoSend, whenever the report file changes.

#include <chrono>
#include <string>

#include "protocols/grinding/grinding_channel.h"

namespace tavo {

class ElbChannel : public GrindingChannel {
 public:
  ElbChannel(int machine, ChannelLinks links);

  const std::string& ReportFile() const { return fileName_; }

 protected:
  void Execute() override;

 private:
  bool SendReport();
  // Sends the data part as one telegram and waits for the acknowledgement.
  bool SendValues(const std::string& data);
  bool ReceiveAck();
  // Moves the measurement files of the measuring station into the
  // directories of their stages.
  void SortMeasurementFiles();
  std::chrono::system_clock::time_point ReportTime() const;

  std::string fileName_;
  int side_ = 0;
  bool autoSend_ = false;
  int sendCounter_ = 0;
  std::chrono::system_clock::time_point fileTime_{};
};

}  // namespace tavo
