#pragma once
// The baud-rate detection window of a machine: the rates to try and the test
// conditions, Start, Stopp and Avslutt. The detection runs on a thread of
// its own while the window stays responsive; the machine's row shows the
// phase, the rate and the byte count, the console the bytes (red when a line
// error came with them). After a detected rate was stopped, the operator is
// asked which settings to write into the port's section. The machine's
// channel must be stopped while the window is open (the window's caller
// does that), so the port is free.

#include <QDialog>
#include <atomic>
#include <memory>
#include <thread>

#include "engine/baud_detection.h"

class QComboBox;
class QGroupBox;
class QPushButton;

namespace tavo {

class QtUiThread;
class Server;

class BaudDialog : public QDialog {
 public:
  BaudDialog(Server& server, QtUiThread& ui, int machine, QWidget* parent = nullptr);
  ~BaudDialog() override;

  const std::string& Port() const { return port_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

 private:
  void Start();
  void Finished(const BaudDetection::Result& result, const BaudDetection::Options& options);
  void SetRunning(bool running);
  BaudDetection::Options ReadOptions() const;

  Server& server_;
  QtUiThread& ui_;
  int machine_;
  std::string port_;
  QComboBox* min_ = nullptr;
  QComboBox* max_ = nullptr;
  QComboBox* bits_ = nullptr;
  QComboBox* stopBits_ = nullptr;
  QPushButton* start_ = nullptr;
  QPushButton* stop_ = nullptr;
  QPushButton* close_ = nullptr;
  std::atomic<bool> stopRequested_{false};
  std::thread worker_;
  // Cleared when the window goes, so posted updates that come late do nothing.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tavo
