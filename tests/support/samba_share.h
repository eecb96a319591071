// A network share as other machines' clips reach it: a private Samba server
// on 127.0.0.1 (its own smb.conf, state folders and log, never another
// interface) with one guest share, mounted on this machine with the kernel's
// cifs client where the kernel has one and through FUSE with smbnetfs where
// it has not. Files written into ServerSide() land on the share as another
// machine's would: this machine's client is not told. Needs root (as in CI)
// and the packages samba and cifs-utils or smbnetfs; where nothing mounts,
// Mounted() is false and Refusal() says why. Unmounted and stopped at the end.
#pragma once

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <thread>

#include "tempdir.h"

namespace testsupport {

class SambaShare {
 public:
  SambaShare() {
#ifdef _WIN32
    refusal_ = "the Samba server and its clients are Linux programs";
#else
    if (::geteuid() != 0) {
      refusal_ = "starting smbd and mounting its share need root";
      return;
    }
    if (!fs::exists("/usr/sbin/smbd")) {
      refusal_ = "smbd is not installed (package samba)";
      return;
    }
    for (const char* folder : {"state", "lock", "pid", "private", "cache", "ncalrpc", "log", "share", "mnt"})
      fs::create_directories(dir_ / folder);
    fs::permissions(dir_ / "share", fs::perms::all);
    port_ = PortFree(445) ? 445 : 4450;
    if (!StartServer()) return;
    if (MountCifs()) return;
    if (MountSmbnetfs()) return;
    refusal_ = "neither mount -t cifs (" + Output("mount.log") + ") nor smbnetfs (" + Output("smbnetfs.log") +
               ") mounted the share";
#endif
  }
  ~SambaShare() {
#ifndef _WIN32
    if (!client_.empty()) Shell("umount '" + mountPoint_.string() + "' || umount -l '" + mountPoint_.string() + "'");
    if (server_ > 0) {
      ::kill(server_, SIGTERM);
      ::waitpid(server_, nullptr, 0);
    }
#endif
  }
  SambaShare(const SambaShare&) = delete;
  SambaShare& operator=(const SambaShare&) = delete;

  bool Mounted() const { return !client_.empty(); }
  const std::string& Refusal() const { return refusal_; }
  // "cifs" or "smbnetfs": the client that mounted it.
  const std::string& Client() const { return client_; }
  // The share's own folder on the server's side.
  fs::path ServerSide() const { return dir_ / "share"; }
  // The share as this machine's client shows it.
  const fs::path& path() const { return share_; }

 private:
#ifndef _WIN32
  static bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

  std::string Output(const char* name) const {
    std::string text = ReadFile(dir_ / name);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text.size() > 300 ? text.substr(text.size() - 300) : text;
  }

  static bool PortFree(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return free;
  }

  static bool Answers(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool answers = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return answers;
  }

  static bool WaitFor(const std::function<bool()>& ready) {
    for (int k = 0; k < 150; ++k) {
      if (ready()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return ready();
  }

  bool StartServer() {
    const std::string d = dir_.path().string();
    WriteFile(dir_ / "smb.conf",
              "[global]\n"
              "interfaces = lo 127.0.0.1\n"
              "bind interfaces only = yes\n"
              "smb ports = " +
                  std::to_string(port_) +
                  "\n"
                  "disable netbios = yes\n"
                  "server role = standalone server\n"
                  "server min protocol = SMB2\n"
                  "state directory = " +
                  d +
                  "/state\n"
                  "lock directory = " +
                  d +
                  "/lock\n"
                  "pid directory = " +
                  d +
                  "/pid\n"
                  "private dir = " +
                  d +
                  "/private\n"
                  "cache directory = " +
                  d +
                  "/cache\n"
                  "ncalrpc dir = " +
                  d +
                  "/ncalrpc\n"
                  "passdb backend = tdbsam:" +
                  d +
                  "/private/passdb.tdb\n"
                  "log file = " +
                  d +
                  "/log/smbd.log\n"
                  "map to guest = Bad User\n"
                  "load printers = no\n"
                  "printcap name = /dev/null\n"
                  "disable spoolss = yes\n"
                  "[clips]\n"
                  "path = " +
                  d +
                  "/share\n"
                  "guest ok = yes\n"
                  "read only = no\n"
                  "force user = root\n");
    // A session of its own: smbd ends its whole process group as it stops.
    FILE* started = ::popen(("setsid smbd --foreground --no-process-group -s '" + d + "/smb.conf' >'" + d +
                             "/smbd.out' 2>&1 </dev/null & echo $!")
                                .c_str(),
                            "r");
    int pid = 0;
    if (started) {
      if (std::fscanf(started, "%d", &pid) != 1) pid = 0;
      ::pclose(started);
    }
    server_ = pid;
    if (server_ <= 0 || !WaitFor([&] { return Answers(port_); })) {
      refusal_ = "smbd did not answer on 127.0.0.1:" + std::to_string(port_) + ": " + Output("smbd.out");
      return false;
    }
    return true;
  }

  bool MountCifs() {
    mountPoint_ = share_ = dir_ / "mnt";
    // No attribute cache: a listing shows what the server holds now.
    if (!Shell("mount -t cifs //127.0.0.1/clips '" + mountPoint_.string() + "' -o guest,port=" + std::to_string(port_) +
               ",vers=3.0,actimeo=0 >'" + (dir_ / "mount.log").string() + "' 2>&1"))
      return false;
    client_ = "cifs";
    return true;
  }

  bool MountSmbnetfs() {
    if (!fs::exists("/usr/bin/smbnetfs")) {
      WriteFile(dir_ / "smbnetfs.log", "smbnetfs is not installed (package smbnetfs)");
      return false;
    }
    // smbnetfs and its libsmbclient read their settings below HOME: a home of its own.
    const fs::path home = dir_ / "home";
    WriteFile(home / ".smb" / "smb.conf", "[global]\nsmb ports = " + std::to_string(port_) +
                                              "\nclient min protocol = SMB2\ndisable netbios = yes\n");
    WriteFile(home / ".smb" / "smbnetfs.conf", "auth \"guest\" \"\"\nsmb_query_browsers false\n");
    WriteFile(home / ".smb" / "smbnetfs.auth", "");
    WriteFile(home / ".smb" / "smbnetfs.host", "");
    for (const char* name : {"smb.conf", "smbnetfs.conf", "smbnetfs.auth", "smbnetfs.host"})
      fs::permissions(home / ".smb" / name, fs::perms::owner_read | fs::perms::owner_write);
    mountPoint_ = dir_ / "mnt";
    if (!Shell("HOME='" + home.string() + "' smbnetfs '" + mountPoint_.string() + "' -o log_file='" +
               (dir_ / "smbnetfs.log").string() + "' >>'" + (dir_ / "smbnetfs.log").string() + "' 2>&1"))
      return false;
    client_ = "smbnetfs";
    share_ = mountPoint_ / "127.0.0.1" / "clips";
    std::error_code ec;
    if (WaitFor([&] { return fs::is_directory(share_, ec); })) return true;
    Shell("umount -l '" + mountPoint_.string() + "'");
    client_.clear();
    return false;
  }

  pid_t server_ = 0;
  int port_ = 445;
#endif
  TempDir dir_;
  fs::path mountPoint_, share_;
  std::string client_, refusal_;
};

}  // namespace testsupport
