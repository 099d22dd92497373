#pragma once
// What a benchmark needs to drive the file level of a channel in-process: a
// temporary directory mapped as drive D (D:\NC for programs, D:\TEMP for the
// receive buffer), an ini file, a manual clock (status pauses take no
// time), a headless UI thread and the models the channel reports to. The
// directory and everything in it go with the rig.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "channels/base/channel_links.h"
#include "channels/base/console_model.h"
#include "channels/base/status_grid.h"
#include "core/clock.h"
#include "core/config.h"
#include "core/host_fs.h"
#include "ui/headless/headless_ui_thread.h"

namespace tavo::bench {

inline bool WriteWholeFile(const std::string& path, const std::string& text) {
  std::FILE* f = HostFs::OpenFile(path, "wb");
  if (!f) return false;
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && ok;
}

class ChannelRig {
 public:
  // machineKeys: lines of [Maskin1] after Katalog=D:\NC\.
  explicit ChannelRig(const std::string& machineKeys = "") {
    const char* env = std::getenv("TMPDIR");
    std::string tmp = env && *env == '/' ? env : "/tmp";
    std::string tmpl = tmp + "/tavo-bench-XXXXXX";
    if (!mkdtemp(tmpl.data())) return;
    root_ = tmpl;
    setenv("TAVO_REGISTRY_DIR", (root_ + "/registry").c_str(), 1);
    SetClock(std::make_shared<ManualClock>());
    for (const char* sub : {"/d/NC", "/d/TEMP", "/log", "/registry"})
      if (!HostFs::ForceDirectories(root_ + sub)) return;
    HostFs::SetDriveMap({{"D", root_ + "/d"}});
    Configuration c;
    c.iniFileName = root_ + "/Tavo.ini";
    c.logDir = root_ + "/log/";
    c.dataDir = root_ + "/";
    if (!WriteWholeFile(c.iniFileName,
                        "[Program]\r\nTemp=D:\\TEMP\\\r\n[Maskin1]\r\n"
                        "Katalog=D:\\NC\\\r\n" +
                            machineKeys))
      return;
    SetConf(c);
    loop_ = std::thread([this] { ui_.Run(); });
    links_.ui = &ui_;
    links_.grid = &grid_;
    links_.console = &console_;
    links_.label = &label_;
    ok_ = true;
  }
  ~ChannelRig() {
    if (loop_.joinable()) {
      ui_.Stop();
      loop_.join();
    }
    HostFs::SetDriveMap({});
    SetClock(nullptr);
    if (!root_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(root_, ec);
    }
  }
  ChannelRig(const ChannelRig&) = delete;
  ChannelRig& operator=(const ChannelRig&) = delete;

  bool Ok() const { return ok_; }
  const std::string& Root() const { return root_; }
  // Creates a channel of machine 1 on the UI thread, as the factory does,
  // recording into journal when one is given. Destroy it before the rig.
  template <class Channel>
  std::unique_ptr<Channel> Create(TransferJournal* journal = nullptr) {
    std::unique_ptr<Channel> channel;
    ChannelLinks links = links_;
    links.services.journal = journal;
    if (ok_) ui_.Sync([&] { channel = std::make_unique<Channel>(1, links); });
    return channel;
  }

 private:
  std::string root_;
  HeadlessUiThread ui_;
  std::thread loop_;
  StatusGrid grid_;
  ConsoleModel console_;
  ActiveLabel label_;
  ChannelLinks links_;
  bool ok_ = false;
};

}  // namespace tavo::bench
